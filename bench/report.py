#!/usr/bin/env python3
"""Turns the output of bench/run.sh's benchmarks into one table.

Each known figure becomes a row: figure, value, reference, ratio, target.
A benchmark on bench/interleave.py prints its rows itself ("row: figure |
value | reference | ratio | target", values as min/median over cases run
in turn); the others' lines are matched by the patterns below. The
references (cat, sort, cp + sync, SIPp, nano and dialog) are measured in
the same run.
Lines that no pattern knows are listed below the table, so nothing a
benchmark prints is lost when a new one lands.
"""
import re
import statistics
import sys

NUM = r"([0-9.]+)"

# (pattern, figure, value, reference, ratio, target); value, reference and
# ratio are format strings over the pattern's groups (g[0], g[1] ...).
PATTERNS = [
    (rf"edit-mode search, last of 32767 orders found and rewritten: {NUM} ms median \({NUM} ms max\)",
     "edit search, last of 32,767 found", "{g[0]} ms (max {g[1]})", "read file {ref_read} ms", "{ratio_read}",
     "< 10 ms"),
    (rf"edit-mode search, no match in 32767 orders: {NUM} ms median",
     "edit search, no match", "{g[0]} ms", "read file {ref_read} ms", "{ratio_read}", ""),
    (rf"title sequence, no terminal: real {NUM} us median \({NUM} us max\), virtual {NUM} s",
     "title sequence, no terminal", "{g[0]} us real, {g[2]} s virtual", "virtual 7.422-7.699 s", "", "no delay"),
    (rf"fade step \(256 entries, 768 data writes\): {NUM} ns; reference: one frame = {NUM} ns",
     "fade step, model", "{g[0]} ns", "one frame {g[1]} ns", "{ratio01}", ""),
    (rf"fade step, terminal redefines colours: {NUM} bytes at most, {NUM} on average",
     "fade step, terminal bytes", "{g[0]} max, {g[1]} avg", "", "", "<= 600"),
    (rf"title sequence: {NUM} s to the last fade step, about {NUM} s with the last pause; {NUM} bytes",
     "title sequence, terminal", "{g[1]} s, {g[2]} bytes", "virtual 7.422-7.699 s", "", ""),
    (rf"CPU while the menu waits {NUM} s for a key: {NUM} s, {NUM}% of one core",
     "CPU while the menu waits", "{g[2]} % of a core", "", "", "< 1 %"),
    (rf"menu to add form: {NUM} bytes", "menu to add form, terminal", "{g[0]} bytes", "", "", "<= 8192"),
    (rf"one character typed into a box: {NUM}, {NUM}, {NUM}, {NUM} bytes",
     "one character typed, terminal", "{typed_median} bytes median ({g[0]}/{g[1]}/{g[2]}/{g[3]})",
     "nano {ref_nano}, dialog {ref_dialog}", "{ratio_nano}", "<= 20"),
    (rf"lone Esc to key: {NUM} ms median, {NUM} ms at most",
     "lone Esc to key", "{g[0]} ms (max {g[1]})", "", "", ""),
]
IGNORED = [r"^(nano|dialog), one character typed: ", r"^\s*reference: reading the same", r"^\s*reference: virtual =",
           r"^== ", r"^\s*$"]


def ratio(a, b):
    try:
        return f"{float(a) / float(b):.3g}"
    except (ValueError, ZeroDivisionError):
        return ""


def main(path):
    lines = open(path, encoding="utf-8", errors="replace").read().splitlines()
    text = "\n".join(lines)
    read = re.search(rf"reading the same \d+ bytes in one go: {NUM} ms", text)
    ref_read = read.group(1) if read else "?"
    # nano's and dialog's bytes for a typed character, measured in this run.
    peers = {}
    for peer in ("nano", "dialog"):
        m = re.search(rf"{peer}, one character typed: .* bytes, median {NUM}", text)
        missing = re.search(rf"{peer} not installed", text)
        peers[peer] = m.group(1) if m else ("not installed" if missing else "?")
    rows, unknown = [], []
    for line in lines:
        if line.startswith("row: "):
            rows.append([cell.strip() for cell in line[5:].split(" | ")])
            continue
        known = False
        for pattern, figure, value, reference, rat, target in PATTERNS:
            m = re.search(pattern, line)
            if not m:
                continue
            g = m.groups()
            typed = statistics.median(float(x) for x in g[:4]) if "typed into a box" in pattern else 0
            extra = {"g": g, "ref_read": ref_read, "ratio_read": ratio(g[0], ref_read),
                     "typed_median": f"{typed:g}", "ref_nano": peers["nano"], "ref_dialog": peers["dialog"],
                     "ratio_nano": ratio(typed, peers["nano"]),
                     "ratio01": ratio(g[0], g[1]) if len(g) > 1 else "",
                     "ratio12": ratio(g[1], g[2]) if len(g) > 2 else ""}
            rows.append([figure, value.format(**extra), reference.format(**extra), rat.format(**extra), target])
            known = True
            break
        if not known and not any(re.search(p, line) for p in IGNORED):
            unknown.append(line)
    header = ["figure", "value", "reference (same run)", "ratio", "target"]
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
    rule = "-+-".join("-" * w for w in widths)
    print(" | ".join(h.ljust(w) for h, w in zip(header, widths)))
    print(rule)
    for row in rows:
        print(" | ".join(c.ljust(w) for c, w in zip(row, widths)))
    if unknown:
        print("\nother output:")
        for line in unknown:
            print("  " + line)


if __name__ == "__main__":
    main(sys.argv[1])
