#!/usr/bin/env python3
"""A purge of 1,000, 10,000 and 32,767 orders with every second one deleted,
in both layouts, beside copying the same file and flushing it (cp, then
sync FILE), measured in turn:
  - the owner's: the record file is the purging user's, renamed over;
  - the shared layout's (the package's sticky directory): the record file
    is operator A's, operator B purges and copies in place by the redo
    step. Needs root to play the two operators; skipped without it.
Each time less one program's start (true), so that the two steps of the
reference cost one start as the purge does. Target: at most 2x (owner's),
1.3x (shared).
  bench/purge_bench.py BUILD_DIR
"""
import os
import shutil
import sys
import tempfile

import interleave
import make_orders

OPERATOR_A, OPERATOR_B, GROUP = 64101, 64102, 64110
SIZES = (1000, 10000, 32767)


def write_orders(path, count):
    with open(path, "wb") as out:
        for i in range(1, count + 1):
            out.write(make_orders.order(i, False, i % 2 == 0, False))


def restorer(original, target, owner=None):
    def restore():
        for leftover in (target, target + ".redo"):
            if os.path.exists(leftover):
                os.unlink(leftover)
        shutil.copyfile(original, target)
        if owner is not None:
            os.chown(target, owner, GROUP)
            os.chmod(target, 0o660)
        fd = os.open(target, os.O_RDONLY)
        os.fsync(fd)
        os.close(fd)
    return restore


def bench(build, work, count, shared):
    tool = f"{build}/tests/tools/wkup_records_tool"
    original = f"{work}/orders-{count}.dat"
    write_orders(original, count)
    owner = f"{work}/owner-{count}"
    os.mkdir(owner)
    cases = [interleave.Case("true", [["true"]]),
             interleave.Case("cp", [["cp", original, f"{work}/copy.dat"]],
                             prepare=lambda: os.path.exists(f"{work}/copy.dat") and os.unlink(f"{work}/copy.dat")),
             interleave.Case("sync", [["sync", f"{work}/copy.dat"]]),
             interleave.Case("owner", [[tool, "purge"]], cwd=owner,
                             prepare=restorer(original, f"{owner}/wkupinfo.dat"))]
    if shared:
        sticky = f"{work}/shared-{count}"
        os.mkdir(sticky)
        os.chown(sticky, 0, GROUP)
        os.chmod(sticky, 0o3775)
        cases.append(interleave.Case("shared", [[tool, "purge"]], cwd=sticky, user=OPERATOR_B, groups=[GROUP],
                                     prepare=restorer(original, f"{sticky}/wkupinfo.dat", OPERATOR_A)))
    rounds = 40 if count <= 10000 else 30
    times = interleave.measure(cases, rounds=rounds, warmup=3)
    floor = times["true"]
    reference = interleave.less(interleave.plus(times["cp"], times["sync"]), floor)
    size = f"{count:,}"
    for layout, label, target in (("owner", "the owner's rename", "<= 2"), ("shared", "shared, copy in place", "<= 1.3")):
        if layout not in times:
            continue
        purge = interleave.less(times[layout], floor)
        interleave.row(f"purge, {size} orders, half deleted, {label}", interleave.ms(purge),
                       f"cp + sync {interleave.ms(reference)}", interleave.ratio(purge, reference), target)
    if not shared:
        print(f"purge, {size} orders, shared layout: skipped (playing two operators needs root)")


def main():
    build = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="purge-bench.")
    try:
        os.chmod(work, 0o755)
        for count in SIZES:
            bench(build, work, count, os.geteuid() == 0)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
