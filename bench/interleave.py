"""The benchmarks' runner: cases measured in turn, A B A B, min and median.

A case is a list of steps, each a program run to its end (no shell); its
time is the wall time of its steps together. A case may have a prepare
step (a Python function, not timed) and run as another user. Running the
cases in turn, round after round, spreads a busy machine's noise over all
of them alike, so that their ratios hold even when their times do not.

    import interleave
    floor = interleave.Case("start of a program", [["true"]])
    purge = interleave.Case("purge", [[tool, "purge"]], prepare=restore)
    times = interleave.measure([floor, purge], rounds=30, warmup=3)
    interleave.row("purge", interleave.ms(times["purge"]), ...)

A figure line is printed as "row: figure | value | reference | ratio |
target", which bench/report.py puts into its table as it stands.
"""
import os
import statistics
import subprocess
import time


class Case:
    def __init__(self, name, steps, prepare=None, cwd=None, user=None, groups=None):
        self.name = name
        self.steps = steps
        self.prepare = prepare
        self.cwd = cwd
        self.user = user      # uid and gid to run the steps as
        self.groups = groups  # the supplementary groups then

    def run_once(self):
        if self.prepare:
            self.prepare()
        total = 0.0
        for argv in self.steps:
            extra = {}
            if self.user is not None:
                extra = {"user": self.user, "group": self.user, "extra_groups": self.groups or []}
            start = time.perf_counter()
            proc = subprocess.Popen(argv, cwd=self.cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    **extra)
            _, status, _ = os.wait4(proc.pid, 0)
            total += time.perf_counter() - start
            proc.returncode = os.waitstatus_to_exitcode(status)
            if proc.returncode != 0:
                raise RuntimeError(f"{self.name}: {' '.join(argv)} exited with {proc.returncode}")
        return total


def measure(cases, rounds, warmup=2):
    """Seconds of each case, by name: rounds samples, taken in turn."""
    for _ in range(warmup):
        for case in cases:
            case.run_once()
    times = {case.name: [] for case in cases}
    for _ in range(rounds):
        for case in cases:
            times[case.name].append(case.run_once())
    return times


def peak_mb(argv, runs=5):
    """The median of runs runs' largest resident size in MB, or None without GNU time.

    GNU time forks the program from a small process of its own: the
    largest size a child of this Python process reports counts Python's.
    """
    if not os.access("/usr/bin/time", os.X_OK):
        return None
    sizes = []
    for _ in range(runs):
        done = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True, check=True)
        sizes.append(int(done.stderr.strip().splitlines()[-1]))
    return statistics.median(sizes) / 1024


def interleaved(functions, rounds):
    """Calls each function in turn, round after round; their results, by name.

    For figures that are not one program's run (a call run through the SIP
    stack, SIPp): functions maps a name to a function of no arguments.
    """
    results = {name: [] for name in functions}
    for _ in range(rounds):
        for name, function in functions.items():
            results[name].append(function())
    return results


def less(samples, floor):
    """Each sample less the least of floor (a program's start, taken off)."""
    least = min(floor)
    return [max(0.0, s - least) for s in samples]


def plus(*series):
    """Round by round sums of several cases' samples."""
    return [sum(values) for values in zip(*series)]


def low_mid(samples):
    return min(samples), statistics.median(samples)


def ms(samples, digits=2):
    low, mid = low_mid(samples)
    return f"{low * 1e3:.{digits}f}/{mid * 1e3:.{digits}f} ms"


def seconds(samples, digits=3):
    low, mid = low_mid(samples)
    return f"{low:.{digits}f}/{mid:.{digits}f} s"


def ratio(samples, reference):
    """The ratio of the minima and that of the medians, "1.41/1.69"."""
    (low, mid), (ref_low, ref_mid) = low_mid(samples), low_mid(reference)
    return f"{low / ref_low:.2f}/{mid / ref_mid:.2f}" if ref_low > 0 and ref_mid > 0 else "?"


def row(figure, value, reference, ratio_text, target):
    print(f"row: {figure} | {value} | {reference} | {ratio_text} | {target}", flush=True)
