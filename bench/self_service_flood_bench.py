"""The body of self_service_flood_bench.sh, run inside a new network namespace.

The registrar, the answering telephones and the orders' layout are those of
sip_channels_bench.py. The dialer runs with self_service = yes and
channels = 20; its memory (VmRSS) is read when it is idle and every 0.2 s
during the flood.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import sip_channels_bench as sip

BUILD, FLOOD = sys.argv[1], sys.argv[4]
RATE, SECONDS, ORDERS = 100, 30, 100


def rss_kb(pid):
    return int(re.search(r"VmRSS:\s+(\d+) kB", open(f"/proc/{pid}/status").read()).group(1))


def alive(pid):
    try:
        return open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def data_dir(work):
    data = work + "/data"
    os.makedirs(data + "/voice")
    for picture in ("brenvale.ovl", "sorquen2.ovl", "wkupmain.ovl", "wkupinp.ovl"):
        shutil.copy(f"{BUILD}/images/{picture}", data)
    os.symlink(f"{BUILD}/voice/zfax", data + "/voice/zfax")
    open(data + "/config.dat", "w").write(data + "/voice/\r\n")
    with open(data + "/wkupinfo.dat", "wb") as out:
        for n in sip.numbers_for(ORDERS):
            for text, width in ((f"Guest {n}", 30), (n, 14), ("0700", 4), ("1 Main St", 25), ("Springfield", 20),
                                ("IL", 2), ("62701", 10)):
                out.write(text.encode().ljust(width, b" ")[:width])
    open(data + "/voice/zfax.conf", "w").write(
        f"backend = sip\nsip_uri = sip:{{number}}@{sip.REGISTRAR}\naccount = sip:{sip.ACCOUNT}@{sip.REGISTRAR}\n"
        f"registrar = sip:{sip.REGISTRAR}\nauth_user = {sip.LOGIN}\npassword = {sip.PASSWORD}\ninterface = zfx0\n"
        "plays = 1\nretries = 0\nchannels = 20\nlate_minutes = 1440\nself_service = yes\n"
        "self_service_numbers = 55501**\n")
    sip.tone(data + "/voice/WKUP0700.zvd", 1.0)
    return data


def sip_port(pid):
    out = subprocess.run(["ss", "-H", "-u", "-a", "-n", "-p"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if f"pid={pid}," in line:
            match = re.search(re.escape(sip.ZFAX) + r":(\d+)", line)
            if match:
                return match.group(1)
    return ""


def sender(work, index, target, caller):
    return subprocess.Popen(["sipp", target, "-sf", FLOOD, "-s", sip.ACCOUNT, "-key", "caller", caller, "-i",
                             sip.PHONES, "-p", str(5100 + index), "-r", str(RATE), "-m", str(RATE * SECONDS),
                             "-l", "2000", "-nostdin", "-timeout", f"{SECONDS + 30}s"],
                            cwd=work, stdout=open(f"{work}/flood{index}.txt", "w"), stderr=subprocess.STDOUT)


def main():
    sip.network()
    work = tempfile.mkdtemp(prefix="flood-bench.")
    procs, phones, dialer = [], None, None
    try:
        procs.append(sip.start_registrar(work))
        phones = sip.Phones()
        data = data_dir(work)
        dialer = subprocess.Popen([data + "/voice/zfax", "dialer", data], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        while sip.registers(work)[1] < 1:
            time.sleep(0.1)
        time.sleep(3)
        idle = rss_kb(dialer.pid)
        port = sip_port(dialer.pid)
        senders = [sender(work, 0, f"{sip.ZFAX}:{port}", "5550104"),
                   sender(work, 1, f"{sip.REGISTRAR}:5060", "5550200"),
                   sender(work, 2, f"{sip.REGISTRAR}:5060", "5550105")]
        flood_start = time.monotonic()
        peak = idle
        time.sleep(5)
        phones.reset()
        start = time.monotonic()
        subprocess.run([f"{BUILD}/app/wkup", "WKUP0700", "CALL"], cwd=data, stdout=subprocess.DEVNULL, check=True)
        last = float("nan")
        while time.monotonic() - flood_start < SECONDS + 20 and alive(dialer.pid):
            peak = max(peak, rss_kb(dialer.pid))
            if len(phones.answered) >= ORDERS and last != last:
                last = max(phones.answered.values()) - start
            if all(s.poll() is not None for s in senders) and last == last:
                break
            time.sleep(0.2)
        for s in senders:
            try:
                s.wait(30)
            except subprocess.TimeoutExpired:
                s.kill()
        lives = alive(dialer.pid)
        log = open(data + "/calls.log").read()
        answered = log.count(" -- end: answered")
        missed = log.count(" -- end: missed")
        refusals = log.count("by phone: refused")
        print(f"self-service flood, {ORDERS} orders due, channels = 20, 3 senders of {RATE} INVITEs/s for "
              f"{SECONDS} s: {len(phones.answered)} wake-up calls answered (the last {last:.2f} s after the call "
              f"run's start), {answered} logged answered, {missed} missed; the dialer "
              f"{'alive' if lives else 'ended'}; memory idle {idle / 1024:.1f} MB, peak {peak / 1024:.1f} MB "
              f"({peak / idle:.2f}x); calls.log: {refusals} refusal lines, {len(log.splitlines())} lines in all")
        for index in range(3):
            summary = [line.strip() for line in open(f"{work}/flood{index}.txt", errors="replace")
                       if "Successful call" in line or "Failed call" in line]
            print(f"  sender {index}: " + "; ".join(" ".join(line.split()) for line in summary[-2:]))
    finally:
        if dialer and alive(dialer.pid):
            sip.end_dialer(dialer.pid)
        if phones:
            phones.stop = True
        for proc in procs:
            proc.terminate()
        for proc in procs:
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
