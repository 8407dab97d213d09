"""The body of sip_channels_bench.sh, run inside a new network namespace."""
import json
import math
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import wave

BUILD, REGISTRAR_CFG = sys.argv[1], sys.argv[2]
ZFAX, PHONES, REGISTRAR = "10.201.7.1", "10.201.7.2", "10.201.7.3"
ACCOUNT, LOGIN, PASSWORD = "4930123456", "hotel-login", "bench-pw-1"
ORDERS = 20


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


def netstring(text):
    data = text.encode()
    return str(len(data)).encode() + b":" + data + b","


class Control:
    """A baresip control connection (ctrl_tcp): commands and events."""

    def __init__(self, port):
        for _ in range(100):
            try:
                self.sock = socket.create_connection(("127.0.0.1", port))
                break
            except OSError:
                time.sleep(0.1)
        self.sock.setblocking(False)
        self.buf = b""

    def send(self, command, params=""):
        self.sock.sendall(netstring(json.dumps({"command": command, "params": params, "token": command})))

    def messages(self):
        try:
            while True:
                data = self.sock.recv(65536)
                if not data:
                    break
                self.buf += data
        except BlockingIOError:
            pass
        out = []
        while b":" in self.buf:
            head, rest = self.buf.split(b":", 1)
            size = int(head)
            if len(rest) < size + 1:
                break
            out.append(json.loads(rest[:size]))
            self.buf = rest[size + 1:]
        return out


def tone(path, seconds):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(8000)
        out.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(i * 2 * math.pi * 440 / 8000)))
                                 for i in range(int(8000 * seconds))))


def start_registrar(work):
    text = open(REGISTRAR_CFG).read()
    modules = next(p for p in ("/usr/lib/x86_64-linux-gnu/kamailio/modules/", "/usr/lib/aarch64-linux-gnu/kamailio/modules/",
                               "/usr/lib/kamailio/modules/") if os.path.exists(p + "registrar.so"))
    for key, value in (("LISTEN_ADDRESS", REGISTRAR), ("PHONE_ADDRESS", PHONES), ("LOGIN_PASSWORD", PASSWORD),
                       ("MODULE_PATH", modules)):
        text = text.replace(key, value)
    os.makedirs(work + "/kamailio")
    open(work + "/kamailio/kamailio.cfg", "w").write(text)
    log = open(work + "/kamailio/log.txt", "w")
    proc = subprocess.Popen(["kamailio", "-f", work + "/kamailio/kamailio.cfg", "-DD", "-E", "-Y", work + "/kamailio",
                             "-P", work + "/kamailio/pid"], stdout=log, stderr=subprocess.STDOUT)
    time.sleep(1)
    return proc


def start_phones(work, numbers):
    """Five baresip telephones, the numbers shared out among them, answering at once."""
    silence = work + "/silence.wav"
    with wave.open(silence, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(8000)
        out.writeframes(b"\0" * 16000 * 60)
    phones, controls = [], []
    for p in range(5):
        d = f"{work}/phone{p}"
        os.makedirs(d)
        open(d + "/config", "w").write(
            f"poll_method epoll\nsip_listen {PHONES}:{5070 + 2 * p}\nnet_interface zfx1\n"
            "audio_player aubridge,phone\naudio_alert aubridge,phone\n"
            f"audio_source aufile,{silence}\nmodule_path /usr/lib/baresip/modules\nmodule g711.so\n"
            "module aufile.so\nmodule aubridge.so\nmodule_tmp account.so\nmodule_app menu.so\n"
            f"module_app ctrl_tcp.so\nctrl_tcp_listen 127.0.0.1:{4600 + p}\ncall_max_calls 16\n"
            "statmode_default off\n")
        mine = numbers[p::5]
        open(d + "/accounts", "w").write("".join(f"<sip:{n}@{REGISTRAR}>;answermode=auto;regint=600\n" for n in mine))
        phones.append(subprocess.Popen(["baresip", "-f", d], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       stdin=subprocess.DEVNULL))
        controls.append((Control(4600 + p), len(mine)))
    for control, count in controls:
        for _ in range(100):
            control.send("reginfo")
            time.sleep(0.1)
            done = [m for m in control.messages() if m.get("token") == "reginfo"]
            if done and done[-1]["data"].count("OK ") >= count:
                break
    return phones, [c for c, _ in controls]


def registers(work):
    lines = [line for line in open(work + "/kamailio/log.txt", errors="replace")
             if f"REGISTER from sip:{ACCOUNT}@" in line]
    return len(lines), sum(1 for line in lines if f"authorization [{LOGIN}]" in line)


def place(work, numbers, controls, channels):
    data = f"{work}/data-{channels}"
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
    tone(data + "/voice/WKUP0700.zvd", 1.0)
    for control in controls:
        control.messages()
    before = registers(work)
    start = time.monotonic()
    subprocess.run([f"{BUILD}/app/wkup", "WKUP0700", "CALL"], cwd=data, stdout=subprocess.DEVNULL, check=True)
    returned = time.monotonic() - start
    answered = []
    while len(answered) < len(numbers) and time.monotonic() - start < 180:
        for control in controls:
            answered += [time.monotonic() for m in control.messages() if m.get("type") == "CALL_ESTABLISHED"]
        time.sleep(0.01)
    ended = 0
    while time.monotonic() - start < 240:
        ended = open(data + "/calls.log").read().count(" -- end: answered")
        if ended >= len(numbers):
            break
        time.sleep(0.1)
    after = registers(work)
    try:
        pid = int(open(data + "/spool/dialer.lock").read().strip() or 0)
        if pid > 0:
            os.kill(pid, signal.SIGTERM)
    except (OSError, ValueError):
        pass
    last = (max(answered) - start) if len(answered) == len(numbers) else float("nan")
    return returned * 1000, last, len(answered), ended, after[0] - before[0], after[1] - before[1]


def main():
    network()
    work = tempfile.mkdtemp(prefix="sip-bench.")
    procs = []
    try:
        procs.append(start_registrar(work))
        numbers = [f"5550{100 + i}" for i in range(ORDERS)]
        phones, controls = start_phones(work, numbers)
        procs += phones
        results = {}
        for channels in (1, 20):
            results[channels] = place(work, numbers, controls, channels)
            time.sleep(2)  # the dialer's hang-ups and its unregistration
        for channels in (20, 1):
            ms, last, answered, ended, regs, authorized = results[channels]
            print(f"sip, {ORDERS} orders, channels = {channels}: call run {ms:.0f} ms, last answered {last:.2f} s "
                  f"after its start, {answered} answered, {ended} logged answered, REGISTER {regs} "
                  f"({authorized} with the login)")
    finally:
        for proc in procs:
            proc.terminate()
        for proc in procs:
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
        shutil.rmtree(work, ignore_errors=True)


main()
