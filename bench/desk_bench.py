#!/usr/bin/env python3
"""wkup-orders beside the plain tools, measured in turn (each time less one
program's start, true):
  list of 32,767 orders (wake-up times over the day) beside sort of the
  same orders as CSV: at most 2x and at most 10 MB (the median of the runs'
  largest resident size); once without calls.log, once with a calls.log
  holding a call of every order;
  import of 1,000, 10,000 and 32,767 rows into an empty wkupinfo.dat beside
  cp + sync of the file it makes: at most 2x; once without days, once with
  a stay on every tenth row (so that the import writes the side store
  wkupinfo.plan too, and the reference copies both files).
  bench/desk_bench.py BUILD_DIR
"""
import datetime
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


def dated(csv, days_from_now=30):
    """The CSV with a stay in a month's time on every tenth row."""
    first = datetime.date.today() + datetime.timedelta(days=days_from_now)
    stay = f"{first.isoformat()},{(first + datetime.timedelta(days=4)).isoformat()},de"
    with open(csv, newline="") as rows:
        lines = rows.read().split("\r\n")
    for i in range(1, len(lines), 10):
        if lines[i].endswith(",,,"):
            lines[i] = lines[i][:-3] + "," + stay
    with open(csv, "w", newline="") as out:
        out.write("\r\n".join(lines))


def bench_import(tool, work, count, with_store):
    name = f"import-{count}{'-dated' if with_store else ''}"
    data = make_dir(work, name)
    orders(data, count)
    rows = f"{work}/rows-{name}.csv"
    export(tool, data, rows)
    if with_store:
        dated(rows)
    results = f"{work}/result-{name}"
    os.mkdir(results)
    os.unlink(f"{data}/wkupinfo.dat")
    made = ["wkupinfo.dat"] + (["wkupinfo.plan"] if with_store else [])

    def empty():
        for leftover in made:
            if os.path.exists(f"{data}/{leftover}"):
                os.unlink(f"{data}/{leftover}")
        open(f"{data}/wkupinfo.dat", "wb").close()
    # The files the import makes, for the reference to copy.
    empty()
    subprocess.run([tool, data, "import", rows], check=True, stdout=subprocess.DEVNULL)
    for file in made:
        shutil.copy(f"{data}/{file}", results)
    copies = f"{work}/copies-{name}"
    os.mkdir(copies)
    clear = lambda: [os.unlink(f"{copies}/{file}") for file in made if os.path.exists(f"{copies}/{file}")]
    cases = [interleave.Case("true", [["true"]]),
             interleave.Case("import", [[tool, data, "import", rows]], prepare=empty),
             interleave.Case("cp", [["cp"] + [f"{results}/{file}" for file in made] + [copies]], prepare=clear),
             interleave.Case("sync", [["sync"] + [f"{copies}/{file}" for file in made]])]
    times = interleave.measure(cases, rounds=30, warmup=3)
    for file in made:
        with open(f"{data}/{file}", "rb") as got, open(f"{results}/{file}", "rb") as expected:
            if got.read() != expected.read():
                print(f"desk import, {count} rows: {file} is not the one the first import made")
                return
    imported = interleave.less(times["import"], times["true"])
    reference = interleave.less(interleave.plus(times["cp"], times["sync"]), times["true"])
    label = ", a stay on every tenth (with wkupinfo.plan)" if with_store else ""
    interleave.row(f"desk import, {count:,} rows{label}", interleave.ms(imported),
                   f"cp + sync {interleave.ms(reference)}", interleave.ratio(imported, reference), "<= 2")


def main():
    build = os.path.abspath(sys.argv[1])
    tool = f"{build}/desk/wkup-orders"
    os.environ["LC_ALL"] = "C.UTF-8"
    work = tempfile.mkdtemp(prefix="desk-bench.")
    try:
        bench_list(tool, work)
        for with_store in (False, True):
            for count in SIZES:
                bench_import(tool, work, count, with_store)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
