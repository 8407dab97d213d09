#!/usr/bin/env python3
"""What a telephone heard, from a capture of the container's loopback.

heard.py CAPTURE.pcap NUMBER [--from USER] [--tone | --speech]

Finds the INVITE that reached the telephone for NUMBER (sent to the
telephone's port, 5090), the caller's media address in its SDP, and the
RTP that came from there (G.711 u-law or A-law), and prints one line:

    NUMBER from USER: 9.6 s of audio, level -18 dBFS, 1000 Hz tone 0.97

the seconds of audio, its level, and how much of its power lies in a
1000 Hz tone (near 1 for the test's recording, low for speech). Exits 1
when no such call or no audio was found; with --from, also when the
INVITE's From user is another; with --tone, unless the audio is the
recording's tone (a share of at least 0.75); with --speech, unless it is
something else, at least 2 s long and louder than -50 dBFS.
"""
import math
import struct
import sys

PHONE_PORT = 5090


def packets(path):
    """(source ip, source port, destination port, payload) of each UDP/IPv4 packet."""
    with open(path, "rb") as capture:
        data = capture.read()
    magic = struct.unpack("<I", data[:4])[0]
    endian = "<" if magic in (0xA1B2C3D4, 0xA1B23C4D) else ">"
    link = struct.unpack(endian + "I", data[20:24])[0]
    at = 24
    while at + 16 <= len(data):
        _, _, length, _ = struct.unpack(endian + "IIII", data[at : at + 16])
        frame = data[at + 16 : at + 16 + length]
        at += 16 + length
        if link == 1:  # Ethernet (the loopback's, with zero addresses)
            if len(frame) < 14 or frame[12:14] != b"\x08\x00":
                continue
            ip = frame[14:]
        elif link == 113:  # Linux cooked capture
            ip = frame[16:]
        else:
            ip = frame
        if len(ip) < 20 or ip[0] >> 4 != 4 or ip[9] != 17:
            continue
        header = (ip[0] & 15) * 4
        source = ".".join(str(b) for b in ip[12:16])
        sport, dport = struct.unpack(">HH", ip[header : header + 4])
        yield source, sport, dport, ip[header + 8 :]


def ulaw(byte):
    byte = ~byte & 0xFF
    sign, exponent, mantissa = byte & 0x80, (byte >> 4) & 7, byte & 15
    value = ((mantissa << 3) + 0x84) << exponent
    value -= 0x84
    return -value if sign else value


def alaw(byte):
    byte ^= 0x55
    sign, exponent, mantissa = byte & 0x80, (byte >> 4) & 7, byte & 15
    value = (mantissa << 4) + 8 if exponent == 0 else ((mantissa << 4) + 0x108) << (exponent - 1)
    return value if sign else -value


def invite_for(captured, number):
    """The caller's media (ip, port) and From user of the INVITE to the telephone."""
    for _, _, dport, payload in captured:
        if dport != PHONE_PORT or not payload.startswith(b"INVITE sip:" + number.encode() + b"@"):
            continue
        text = payload.decode("latin-1")
        user = ""
        for line in text.split("\r\n"):
            lower = line.lower()
            if lower.startswith("from:") or lower.startswith("f:"):
                user = line.split("sip:", 1)[1].split("@", 1)[0] if "sip:" in line else ""
        body = text.split("\r\n\r\n", 1)[-1]
        address = port = None
        for line in body.split("\r\n"):
            if line.startswith("c=IN IP4 "):
                address = line.split()[-1]
            if line.startswith("m=audio "):
                port = int(line.split()[1])
        if address and port:
            return (address, port), user
    return None, ""


def goertzel_share(samples, frequency, rate=8000):
    """The share of the samples' power in one frequency."""
    if not samples:
        return 0.0
    coefficient = 2 * math.cos(2 * math.pi * frequency / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + coefficient * s1 - s2, s1
    power = s1 * s1 + s2 * s2 - coefficient * s1 * s2
    total = sum(x * x for x in samples)
    return 2 * power / (len(samples) * total) if total else 0.0


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    path, number = argv[1], argv[2]
    want_from = argv[argv.index("--from") + 1] if "--from" in argv else None
    captured = list(packets(path))
    media, user = invite_for(captured, number)
    if media is None:
        print(f"{number}: no INVITE reached the telephone")
        return 1
    samples = []
    for source, sport, _, payload in captured:
        if (source, sport) != media or len(payload) < 12 or payload[0] >> 6 != 2:
            continue
        kind = payload[1] & 0x7F
        offset = 12 + 4 * (payload[0] & 15)
        decode = ulaw if kind == 0 else alaw if kind == 8 else None
        if decode:
            samples.extend(decode(b) for b in payload[offset:])
    if not samples:
        print(f"{number} from {user}: no audio from {media[0]}:{media[1]}")
        return 1
    rms = math.sqrt(sum(x * x for x in samples) / len(samples)) or 1
    level = 20 * math.log10(rms / 32768)
    # The tone's share, over the loudest second (a call opens with silence).
    seconds = [samples[i : i + 8000] for i in range(0, len(samples) - 7999, 8000)] or [samples]
    loudest = max(seconds, key=lambda second: sum(x * x for x in second))
    share = goertzel_share(loudest, 1000)
    print(f"{number} from {user}: {len(samples) / 8000:.1f} s of audio, level {level:.0f} dBFS, "
          f"1000 Hz tone {share:.2f}")
    if want_from is not None and user != want_from:
        print(f"    the call came from {user}, not from {want_from}")
        return 1
    if "--tone" in argv and share < 0.75:
        return 1
    if "--speech" in argv and (share >= 0.4 or level < -50 or len(samples) < 2 * 8000):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
