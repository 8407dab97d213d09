#!/usr/bin/env python3
"""wkup-orders beside the plain tools, measured in turn (each time less one
program's start, true):
  list of 32,767 orders (wake-up times over the day) beside sort of the
  same orders as CSV: at most 2x and at most 10 MB (the median of the runs'
  largest resident size); once without calls.log, once with a calls.log
  holding a call of every order;
  import of 1,000, 10,000 and 32,767 rows into an empty wkupinfo.dat beside
  cp + sync of the file it makes: at most 2x.
  bench/desk_bench.py BUILD_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

import interleave

HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = (1000, 10000, 32767)


def make_dir(work, name):
    data = f"{work}/{name}"
    os.mkdir(data)
    with open(f"{data}/config.dat", "w") as out:
        out.write(f"{work}/voice/\r\n")
    return data


def orders(data, count, calls=None):
    argv = [sys.executable, f"{HERE}/make_orders.py", f"{data}/wkupinfo.dat", str(count), "--spread"]
    subprocess.run(argv + (["--calls", calls] if calls else []), check=True)


def export(tool, data, csv):
    with open(csv, "wb") as out:
        subprocess.run([tool, data, "export"], stdout=out, check=True)


def peak(argv):
    mb = interleave.peak_mb(argv)
    return "? MB (no GNU time)" if mb is None else f"{mb:.1f} MB"


def bench_list(tool, work):
    plain, logged = make_dir(work, "list"), make_dir(work, "logged")
    orders(plain, 32767, calls=f"{logged}/calls.log")
    shutil.copy(f"{plain}/wkupinfo.dat", logged)
    export(tool, plain, f"{work}/list.csv")
    cases = [interleave.Case("true", [["true"]]), interleave.Case("list", [[tool, plain, "list"]]),
             interleave.Case("logged", [[tool, logged, "list"]]), interleave.Case("sort", [["sort", f"{work}/list.csv"]])]
    times = interleave.measure(cases, rounds=30, warmup=3)
    sort = interleave.less(times["sort"], times["true"])
    sort_mb = peak(cases[3].steps[0])
    for case, label in ((cases[1], "no calls.log"), (cases[2], "a call of every order")):
        listed = interleave.less(times[case.name], times["true"])
        interleave.row(f"desk list, 32,767 orders, {label}", f"{interleave.ms(listed)}, {peak(case.steps[0])}",
                       f"sort of the CSV {interleave.ms(sort)}, {sort_mb}", interleave.ratio(listed, sort),
                       "<= 2, <= 10 MB")


def bench_import(tool, work, count):
    data = make_dir(work, f"import-{count}")
    orders(data, count)
    rows = f"{work}/rows-{count}.csv"
    export(tool, data, rows)
    result = f"{work}/result-{count}.dat"
    shutil.move(f"{data}/wkupinfo.dat", result)
    empty = lambda: open(f"{data}/wkupinfo.dat", "wb").close()
    copy = f"{work}/copy.dat"
    cases = [interleave.Case("true", [["true"]]),
             interleave.Case("import", [[tool, data, "import", rows]], prepare=empty),
             interleave.Case("cp", [["cp", result, copy]], prepare=lambda: os.path.exists(copy) and os.unlink(copy)),
             interleave.Case("sync", [["sync", copy]])]
    times = interleave.measure(cases, rounds=30, warmup=3)
    with open(f"{data}/wkupinfo.dat", "rb") as made, open(result, "rb") as expected:
        if made.read() != expected.read():
            print(f"desk import, {count} rows: did not make the exported orders again")
            return
    imported = interleave.less(times["import"], times["true"])
    reference = interleave.less(interleave.plus(times["cp"], times["sync"]), times["true"])
    interleave.row(f"desk import, {count:,} rows", interleave.ms(imported), f"cp + sync {interleave.ms(reference)}",
                   interleave.ratio(imported, reference), "<= 2")


def main():
    build = os.path.abspath(sys.argv[1])
    tool = f"{build}/desk/wkup-orders"
    os.environ["LC_ALL"] = "C.UTF-8"
    work = tempfile.mkdtemp(prefix="desk-bench.")
    try:
        bench_list(tool, work)
        for count in SIZES:
            bench_import(tool, work, count)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
