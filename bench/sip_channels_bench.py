"""The body of sip_channels_bench.sh, run inside a new network namespace.

Telephones that answer at once (one small UAS here, at PHONES:5090, which
notes when each call's ACK arrives, that is when the caller took the
answer) behind kamailio as registrar and proxy with digest authentication.
Three runs:
  - 20 orders due at one minute, channels = 20, through the whole way (call
    run, zfax, spool, dialer and its SIP user agent);
  - SIPp placing the same 20 calls from the same account through the same
    registrar to the same telephones, all at once;
  - 300 orders, channels = 100, a 1 s message: when the last is answered,
    the dialer's peak memory and CPU time, its REGISTER requests.
"""
import math
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import wave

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
    return [f"5559{1000 + i}" for i in range(count)]


def dialer_figures(pid):
    """Peak resident memory (kB) and CPU seconds of the running dialer."""
    status = open(f"/proc/{pid}/status").read()
    peak = int(re.search(r"VmHWM:\s+(\d+) kB", status).group(1))
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return peak, cpu


def end_dialer(pid):
    """SIGTERM, then SIGKILL when the dialer has not ended within 10 s."""
    os.kill(pid, signal.SIGTERM)
    for _ in range(100):
        if not os.path.exists(f"/proc/{pid}") or open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[0] == "Z":
            return
        time.sleep(0.1)
    os.kill(pid, signal.SIGKILL)


def place(work, phones, count, channels, message_seconds):
    """The call run of count orders due at one minute; figures of the dialer."""
    numbers = numbers_for(count)
    data = f"{work}/data-{count}"
    os.makedirs(data + "/voice")
    for picture in ("brenvale.ovl", "sorquen2.ovl", "wkupmain.ovl", "wkupinp.ovl"):
        shutil.copy(f"{BUILD}/images/{picture}", data)
    os.symlink(f"{BUILD}/voice/zfax", data + "/voice/zfax")
    open(data + "/config.dat", "w").write(data + "/voice/\r\n")
    with open(data + "/wkupinfo.dat", "wb") as out:
        for n in numbers:
            for text, width in ((f"Guest {n}", 30), (n, 14), ("0700", 4), ("1 Main St", 25), ("Springfield", 20),
                                ("IL", 2), ("62701", 10)):
                out.write(text.encode().ljust(width, b" ")[:width])
    open(data + "/voice/zfax.conf", "w").write(
        f"backend = sip\nsip_uri = sip:{{number}}@{REGISTRAR}\naccount = sip:{ACCOUNT}@{REGISTRAR}\n"
        f"registrar = sip:{REGISTRAR}\nauth_user = {LOGIN}\npassword = {PASSWORD}\ninterface = zfx0\n"
        f"plays = 1\nretries = 0\nchannels = {channels}\nlate_minutes = 1440\n")
    tone(data + "/voice/WKUP0700.zvd", message_seconds)
    phones.reset()
    before = registers(work)
    start = time.monotonic()
    subprocess.run([f"{BUILD}/app/wkup", "WKUP0700", "CALL"], cwd=data, stdout=subprocess.DEVNULL, check=True)
    returned = time.monotonic() - start
    while len(phones.answered) < count and time.monotonic() - start < 120:
        time.sleep(0.01)
    answered = dict(phones.answered)
    ended = 0
    while time.monotonic() - start < 180:
        ended = open(data + "/calls.log").read().count(" -- end: answered")
        if ended >= count:
            break
        time.sleep(0.05)
    after = registers(work)
    peak = cpu = float("nan")
    try:
        pid = int(open(data + "/spool/dialer.lock").read().strip() or 0)
        if pid > 0:
            peak, cpu = dialer_figures(pid)
            end_dialer(pid)
    except (OSError, ValueError, AttributeError):
        pass
    last = (max(answered.values()) - start) if len(answered) == count else float("nan")
    return {"returned": returned, "last": last, "answered": len(answered), "ended": ended,
            "registers": after[0] - before[0], "authorized": after[1] - before[1], "peak_kb": peak, "cpu": cpu}


def sipp(work, phones, count):
    """SIPp placing count calls at once through the registrar; when the last was answered."""
    scenario = open(SIPP_UAC).read()
    for key, value in (("ACCOUNT", ACCOUNT), ("LOGIN", LOGIN), ("PASSWORD", PASSWORD)):
        scenario = scenario.replace(key, value)
    open(work + "/uac.xml", "w").write(scenario)
    open(work + "/numbers.csv", "w").write("SEQUENTIAL\n" + "".join(f"{n};\n" for n in numbers_for(count)))
    phones.reset()
    start = time.monotonic()
    proc = subprocess.Popen(["sipp", f"{REGISTRAR}:5060", "-sf", work + "/uac.xml", "-inf", work + "/numbers.csv",
                             "-i", ZFAX, "-p", "5062", "-m", str(count), "-l", str(count), "-r", str(count),
                             "-rp", "1", "-nostdin", "-timeout", "30s"], cwd=work, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    while len(phones.answered) < count and time.monotonic() - start < 30:
        time.sleep(0.001)
    last = (max(phones.answered.values()) - start) if len(phones.answered) == count else float("nan")
    try:
        proc.wait(10)  # the BYEs
    except subprocess.TimeoutExpired:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    return last, proc.returncode


def main():
    network()
    work = tempfile.mkdtemp(prefix="sip-bench.")
    procs = []
    phones = None
    try:
        procs.append(start_registrar(work))
        phones = Phones()
        twenty = place(work, phones, 20, 20, 1.0)
        time.sleep(2)
        reference, _ = sipp(work, phones, 20)
        time.sleep(1)
        many = place(work, phones, 300, 100, 1.0)
        print(f"sip, 20 orders, channels = 20: call run {twenty['returned'] * 1000:.0f} ms, last answered "
              f"{twenty['last']:.3f} s after its start, {twenty['answered']} answered, {twenty['ended']} logged "
              f"answered, REGISTER {twenty['registers']} ({twenty['authorized']} with the login); "
              f"SIPp, the same 20 calls: last answered {reference:.3f} s after its start")
        print(f"sip, 300 orders, channels = 100: call run {many['returned'] * 1000:.0f} ms, last answered "
              f"{many['last']:.2f} s after its start, {many['answered']} answered, {many['ended']} logged answered, "
              f"dialer peak memory {many['peak_kb'] / 1024:.1f} MB, CPU {many['cpu'] * 1000 / 300:.2f} ms a call, "
              f"REGISTER {many['registers']} ({many['authorized']} with the login)")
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
