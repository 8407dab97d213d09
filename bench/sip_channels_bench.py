"""The body of sip_channels_bench.sh, run inside a new network namespace.

Telephones that answer at once (one small UAS here, at PHONES:5090, which
notes when each call's ACK arrives, that is when the caller took the
answer) behind kamailio as registrar and proxy with digest authentication.
A 1 s message played once; SIPp holds each call 1 s too. Measured in turn
(A B A B, min/median):
  - 20 orders due at one minute, channels = 20, through the whole way (call
    run, zfax, spool, dialer and its SIP user agent), beside SIPp placing
    the same 20 calls from the same account through the same registrar to
    the same telephones, all at once;
  - 1,000 orders at one minute, channels = 100, beside SIPp placing the
    same 1,000 calls, at most 100 at once: when the last is answered, the
    dialer's peak memory and CPU time a call, SIPp's;
then the dialer under sustained load: 1,000 orders a minute for
SUSTAINED_MINUTES minutes (10 unless the variable
WKUP_BENCH_SUSTAINED_MINUTES says), one call run a minute, its memory
sampled every second.
"""
import math
import os
import re
import select
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import wave

import interleave

BUILD, REGISTRAR_CFG, SIPP_UAC = sys.argv[1], sys.argv[2], sys.argv[3]
ZFAX, PHONES, REGISTRAR = "10.201.7.1", "10.201.7.2", "10.201.7.3"
ACCOUNT, LOGIN, PASSWORD = "4930123456", "hotel-login", "bench-pw-1"


def run(*argv):
    subprocess.run(argv, check=True)


def network():
    run("ip", "link", "set", "lo", "up")
    run("ip", "link", "add", "zfx0", "type", "veth", "peer", "name", "zfx1")
    run("ip", "addr", "add", ZFAX + "/24", "dev", "zfx0")
    run("ip", "addr", "add", PHONES + "/24", "dev", "zfx1")
    run("ip", "addr", "add", REGISTRAR + "/24", "dev", "zfx1")
    run("ip", "link", "set", "zfx0", "up")
    run("ip", "link", "set", "zfx1", "up")


class Phones:
    """Answers every INVITE at once with PCMU; notes the time of each ACK."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((PHONES, 5090))
        self.answered = {}  # Call-ID -> time.monotonic() of its ACK
        self.replies = {}   # Call-ID -> the 200 OK, for retransmitted INVITEs
        self.stop = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def reset(self):
        self.answered, self.replies = {}, {}

    @staticmethod
    def headers(text, name):
        return [line for line in text.split("\r\n") if line.lower().startswith(name.lower() + ":")]

    def reply(self, text, extra="", body=""):
        lines = ["SIP/2.0 200 OK"] + self.headers(text, "Via") + self.headers(text, "Record-Route")
        lines += self.headers(text, "From")
        to = self.headers(text, "To")[0]
        lines.append(to if ";tag=" in to else to + ";tag=phone")
        lines += self.headers(text, "Call-ID") + self.headers(text, "CSeq")
        if extra:
            lines.append(extra)
        lines.append(f"Content-Length: {len(body)}")
        return ("\r\n".join(lines) + "\r\n\r\n" + body).encode()

    def serve(self):
        while not self.stop:
            ready, _, _ = select.select([self.sock], [], [], 0.1)
            if not ready:
                continue
            data, source = self.sock.recvfrom(65536)
            now = time.monotonic()
            text = data.decode(errors="replace")
            method = text.split(" ", 1)[0]
            call = (self.headers(text, "Call-ID") or [""])[0]
            if method == "INVITE":
                if call not in self.replies:
                    sdp = (f"v=0\r\no=phone 1 1 IN IP4 {PHONES}\r\ns=-\r\nc=IN IP4 {PHONES}\r\nt=0 0\r\n"
                           "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n")
                    self.replies[call] = self.reply(
                        text, f"Contact: <sip:phone@{PHONES}:5090>\r\nContent-Type: application/sdp", sdp)
                self.sock.sendto(self.replies[call], source)
            elif method == "ACK":
                self.answered.setdefault(call, now)
            elif method in ("BYE", "CANCEL", "INFO", "OPTIONS"):
                self.sock.sendto(self.reply(text), source)


def tone(path, seconds):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(8000)
        out.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(i * 2 * math.pi * 440 / 8000)))
                                 for i in range(int(8000 * seconds))))


def start_registrar(work):
    text = open(REGISTRAR_CFG).read()
    modules = next(p for p in ("/usr/lib/x86_64-linux-gnu/kamailio/modules/",
                               "/usr/lib/aarch64-linux-gnu/kamailio/modules/", "/usr/lib/kamailio/modules/")
                   if os.path.exists(p + "registrar.so"))
    for key, value in (("LISTEN_ADDRESS", REGISTRAR), ("PHONE_ADDRESS", PHONES), ("LOGIN_PASSWORD", PASSWORD),
                       ("MODULE_PATH", modules), ("MAX_EXPIRES", "3600")):
        text = text.replace(key, value)
    os.makedirs(work + "/kamailio")
    open(work + "/kamailio/kamailio.cfg", "w").write(text)
    log = open(work + "/kamailio/log.txt", "w")
    proc = subprocess.Popen(["kamailio", "-f", work + "/kamailio/kamailio.cfg", "-DD", "-E", "-Y", work + "/kamailio",
                             "-P", work + "/kamailio/pid"], stdout=log, stderr=subprocess.STDOUT)
    time.sleep(1)
    return proc


def registers(work):
    lines = [line for line in open(work + "/kamailio/log.txt", errors="replace")
             if f"REGISTER from sip:{ACCOUNT}@" in line]
    return len(lines), sum(1 for line in lines if f"authorization [{LOGIN}]" in line)


def numbers_for(count):
    return [f"5559{10000 + i}" for i in range(count)]


def proc_figures(pid):
    """Resident memory now and at its peak (kB), and CPU seconds, of a running process."""
    status = open(f"/proc/{pid}/status").read()
    rss = int(re.search(r"VmRSS:\s+(\d+) kB", status).group(1))
    peak = int(re.search(r"VmHWM:\s+(\d+) kB", status).group(1))
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return rss, peak, cpu


def end_dialer(pid):
    """SIGTERM, then SIGKILL when the dialer has not ended within 10 s."""
    os.kill(pid, signal.SIGTERM)
    for _ in range(100):
        if not os.path.exists(f"/proc/{pid}") or open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[0] == "Z":
            return
        time.sleep(0.1)
    os.kill(pid, signal.SIGKILL)


def running_dialer(data):
    try:
        return int(open(data + "/service/dialer.lock").read().strip() or 0)
    except (OSError, ValueError):
        return 0


class DataDir:
    """A data directory of orders for numbers, due at the minutes 0700 on, count a minute."""

    made = 0

    def __init__(self, work, numbers, minutes, channels):
        DataDir.made += 1
        self.path = f"{work}/data-{DataDir.made}"
        os.makedirs(self.path + "/voice")
        for picture in ("brenvale.ovl", "sorquen2.ovl", "wkupmain.ovl", "wkupinp.ovl"):
            shutil.copy(f"{BUILD}/images/{picture}", self.path)
        os.symlink(f"{BUILD}/voice/zfax", self.path + "/voice/zfax")
        open(self.path + "/config.dat", "w").write(self.path + "/voice/\r\n")
        self.keys = [f"WKUP07{m:02d}" for m in range(minutes)]
        with open(self.path + "/wkupinfo.dat", "wb") as out:
            for key in self.keys:
                for n in numbers:
                    for text, width in ((f"Guest {n}", 30), (n, 14), (key[4:], 4), ("1 Main St", 25),
                                        ("Springfield", 20), ("IL", 2), ("62701", 10)):
                        out.write(text.encode().ljust(width, b" ")[:width])
        open(self.path + "/voice/zfax.conf", "w").write(
            f"backend = sip\nsip_uri = sip:{{number}}@{REGISTRAR}\naccount = sip:{ACCOUNT}@{REGISTRAR}\n"
            f"registrar = sip:{REGISTRAR}\nauth_user = {LOGIN}\npassword = {PASSWORD}\ninterface = zfx0\n"
            f"plays = 1\nretries = 0\nchannels = {channels}\nlate_minutes = 1440\n")
        for key in self.keys:
            tone(f"{self.path}/voice/{key}.zvd", 1.0)

    def call_run(self, key):
        subprocess.run([f"{BUILD}/app/wkup", key, "CALL"], cwd=self.path, stdout=subprocess.DEVNULL, check=True)

    def ended(self):
        try:
            return open(self.path + "/calls.log").read().count(" -- end: answered")
        except OSError:
            return 0


def place(work, phones, count, channels):
    """The call run of count orders due at one minute; figures of the dialer."""
    data = DataDir(work, numbers_for(count), 1, channels)
    phones.reset()
    before = registers(work)
    start = time.monotonic()
    data.call_run(data.keys[0])
    returned = time.monotonic() - start
    while len(phones.answered) < count and time.monotonic() - start < 300:
        time.sleep(0.01)
    answered = dict(phones.answered)
    ended = 0
    while time.monotonic() - start < 360 and (ended := data.ended()) < count:
        time.sleep(0.05)
    after = registers(work)
    peak = cpu = float("nan")
    pid = running_dialer(data.path)
    if pid > 0:
        _, peak, cpu = proc_figures(pid)
        end_dialer(pid)
    last = (max(answered.values()) - start) if len(answered) == count else float("nan")
    return {"returned": returned, "last": last, "answered": len(answered), "ended": ended,
            "registers": after[0] - before[0], "authorized": after[1] - before[1], "peak_kb": peak, "cpu": cpu}


def sipp(work, phones, count, limit):
    """SIPp placing count calls, at most limit at once, through the registrar; when the last was answered,
    SIPp's peak memory (kB) and CPU seconds."""
    scenario = open(SIPP_UAC).read()
    for key, value in (("ACCOUNT", ACCOUNT), ("LOGIN", LOGIN), ("PASSWORD", PASSWORD)):
        scenario = scenario.replace(key, value)
    open(work + "/uac.xml", "w").write(scenario)
    open(work + "/numbers.csv", "w").write("SEQUENTIAL\n" + "".join(f"{n};\n" for n in numbers_for(count)))
    phones.reset()
    usage = work + "/sipp-usage.txt"
    start = time.monotonic()
    # GNU time, when there, for SIPp's own memory and CPU.
    timer = ["/usr/bin/time", "-o", usage, "-f", "%M %U %S"] if os.access("/usr/bin/time", os.X_OK) else []
    proc = subprocess.Popen(timer + ["sipp", f"{REGISTRAR}:5060", "-sf", work + "/uac.xml", "-inf",
                                     work + "/numbers.csv", "-i", ZFAX, "-p", "5062", "-m", str(count), "-l",
                                     str(limit), "-r", str(count), "-rp", "1", "-nostdin", "-timeout", "300s"],
                            cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while len(phones.answered) < count and time.monotonic() - start < 300:
        time.sleep(0.001)
    last = (max(phones.answered.values()) - start) if len(phones.answered) == count else float("nan")
    try:
        proc.wait(30)  # the BYEs
    except subprocess.TimeoutExpired:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    peak = cpu = float("nan")
    if timer and os.path.exists(usage):
        # A SIPp that was ended leaves time's line without figures.
        fields = open(usage).read().split()[-3:]
        if len(fields) == 3 and fields[0].isdigit():
            peak, cpu = int(fields[0]), float(fields[1]) + float(fields[2])
    return {"last": last, "peak_kb": peak, "cpu": cpu}


def sustained(work, phones, minutes):
    """1,000 orders a minute for minutes minutes, one call run a minute: the dialer's memory each second."""
    count = 1000
    data = DataDir(work, numbers_for(count), minutes, 100)
    phones.reset()
    samples, pid, cpu = [], 0, float("nan")
    start = time.monotonic()
    for minute, key in enumerate(data.keys):
        data.call_run(key)
        while time.monotonic() < start + 60 * (minute + 1):
            pid = pid or running_dialer(data.path)
            if pid > 0:
                try:
                    rss, peak, cpu = proc_figures(pid)
                    samples.append((time.monotonic() - start, rss, peak))
                except (OSError, AttributeError):
                    pass
            time.sleep(1)
    ended = data.ended()
    if pid > 0:
        end_dialer(pid)
    return {"samples": samples, "cpu": cpu, "ended": ended, "calls": count * minutes}


def mb(kb):
    return f"{kb / 1024:.1f} MB"


def report_twenty(dialer, reference):
    last = [run["last"] for run in dialer]
    ref = [run["last"] for run in reference]
    interleave.row("sip, 20 orders, channels = 20: last answered after the call run's start", interleave.seconds(last),
                   f"SIPp, the same 20 calls {interleave.seconds(ref)}", interleave.ratio(last, ref), "<= 2.5")
    returned = [run["returned"] for run in dialer]
    interleave.row("sip, 20 orders, channels = 20: the call run returned", interleave.ms(returned, 0), "", "",
                   "< 1000 ms")
    run = dialer[-1]
    interleave.row("sip, registrations for 20 calls", f"{run['authorized']} ({run['registers']} REGISTER)", "", "",
                   "1")
    for number, run in enumerate(dialer):
        if run["answered"] != 20 or run["ended"] != 20:
            print(f"sip, 20 orders, round {number + 1}: {run['answered']} answered, {run['ended']} logged answered")


def report_thousand(dialer, reference):
    last = [run["last"] for run in dialer]
    ref = [run["last"] for run in reference]
    interleave.row("sip, 1,000 orders, channels = 100: last answered after the call run's start",
                   interleave.seconds(last, 2), f"SIPp, at most 100 at once {interleave.seconds(ref, 2)}",
                   interleave.ratio(last, ref), "<= 1.2")
    peak = [run["peak_kb"] for run in dialer]
    ref_peak = [run["peak_kb"] for run in reference]
    interleave.row("sip dialer's peak memory, 1,000 calls in a minute",
                   f"{mb(min(peak))}/{mb(statistics.median(peak))}",
                   f"SIPp {mb(min(ref_peak))}/{mb(statistics.median(ref_peak))}", interleave.ratio(peak, ref_peak),
                   "<= 12 MB")
    cpu = [run["cpu"] / 1000 for run in dialer]
    ref_cpu = [run["cpu"] / 1000 for run in reference]
    interleave.row("sip dialer's CPU a call, 1,000 calls in a minute", interleave.ms(cpu),
                   f"SIPp {interleave.ms(ref_cpu)}", interleave.ratio(cpu, ref_cpu), "<= 1 ms")
    for number, run in enumerate(dialer):
        if run["answered"] != 1000 or run["ended"] != 1000:
            print(f"sip, 1,000 orders, round {number + 1}: {run['answered']} answered, {run['ended']} logged answered")


def report_sustained(result, minutes):
    samples = result["samples"]
    if not samples:
        print("sip, sustained load: no dialer was seen")
        return
    at = {}
    for seconds_in, rss, _ in samples:
        at[int(seconds_in // 60) + 1] = rss  # the last sample of each minute
    shown = ", ".join(f"minute {m}: {mb(at[m])}" for m in sorted(at) if m in (1, 2, 5, minutes))
    interleave.row(f"sip dialer's memory, 1,000 calls a minute for {minutes} minutes",
                   f"peak {mb(samples[-1][2])} ({shown})", "", "", "<= 12 MB")
    interleave.row(f"sip dialer's CPU a call, 1,000 a minute for {minutes} minutes",
                   f"{result['cpu'] * 1000 / max(1, result['ended']):.2f} ms", "", "", "<= 1 ms")
    if result["ended"] != result["calls"]:
        print(f"sip, sustained load: {result['ended']} of {result['calls']} calls logged answered")


def main():
    network()
    work = tempfile.mkdtemp(prefix="sip-bench.")
    procs = []
    phones = None
    minutes = int(os.environ.get("WKUP_BENCH_SUSTAINED_MINUTES", "10"))
    try:
        procs.append(start_registrar(work))
        phones = Phones()
        pause = lambda: time.sleep(1)
        twenty = interleave.interleaved({"dialer": lambda: place(work, phones, 20, 20),
                                         "sipp": lambda: (pause(), sipp(work, phones, 20, 20))[1]}, rounds=5)
        report_twenty(twenty["dialer"], twenty["sipp"])
        thousand = interleave.interleaved({"dialer": lambda: place(work, phones, 1000, 100),
                                           "sipp": lambda: (pause(), sipp(work, phones, 1000, 100))[1]}, rounds=3)
        report_thousand(thousand["dialer"], thousand["sipp"])
        if minutes > 0:
            report_sustained(sustained(work, phones, minutes), minutes)
    finally:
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
