#!/usr/bin/env python3
"""The test suite's last test: no process that a test of this build started
is left running.

Every test runs with WKUP_BUILD_DIR=<build dir> in its environment, and so
does every process it starts (servers, dialers, terminals). After the other
tests, this one gives such processes a grace to end on their own, then
names each one still running, ends it (SIGTERM, then SIGKILL) and fails.

    no_process_left.py BUILD_DIR [GRACE_SECONDS]
    no_process_left.py --self-test
"""
import os
import signal
import subprocess
import sys
import time


def marked(build_dir):
    """The pids of processes whose environment names build_dir, with their
    command lines."""
    marker = ("WKUP_BUILD_DIR=" + build_dir).encode()
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                environ = f.read().split(b"\0")
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue  # ended meanwhile, or not ours to read
        if marker in environ and cmdline:
            found[int(entry)] = cmdline
    return found


def end(pids, grace):
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in pids:
            try:
                os.kill(pid, sig)
            except OSError:
                pass
        deadline = time.monotonic() + grace
        while time.monotonic() < deadline and any(os.path.exists(f"/proc/{p}") for p in pids):
            time.sleep(0.1)


def check(build_dir, grace):
    deadline = time.monotonic() + grace
    left = marked(build_dir)
    while left and time.monotonic() < deadline:
        time.sleep(0.2)
        left = marked(build_dir)
    for pid, cmdline in sorted(left.items()):
        print(f"left running by the tests: pid {pid}: {cmdline}")
    end(list(left), 3)
    return 1 if left else 0


def self_test():
    build_dir = "/nonexistent/wkup-self-test-%d" % os.getpid()
    env = dict(os.environ, WKUP_BUILD_DIR=build_dir)
    # A process that ignores SIGTERM, as a server hung in its shutdown does.
    child = subprocess.Popen(["sh", "-c", "trap '' TERM; sleep 60"], env=env)
    time.sleep(0.3)
    found = check(build_dir, 0.5)
    child.wait(timeout=10)
    if found != 1 or child.returncode != -signal.SIGKILL:
        print("the check did not find and end a process left running")
        return 1
    if check(build_dir, 0.1) != 0:
        print("the check found a process where none is left")
        return 1
    return 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    sys.exit(check(sys.argv[1], float(sys.argv[2]) if len(sys.argv) > 2 else 15))
