#!/usr/bin/env python3
"""The whole call run over 1,000, 10,000 and 32,767 orders with one due
order (a voice program that only ends), no terminal, beside cat of the
same file, measured in turn. Each time less one program's start (true).
Target: at most 3x.
  bench/call_run_bench.py BUILD_DIR
"""
import os
import shutil
import sys
import tempfile

import interleave
import make_orders

SIZES = (1000, 10000, 32767)


def data_dir(build, work, count):
    data = f"{work}/orders-{count}"
    os.mkdir(data)
    with open(f"{data}/wkupinfo.dat", "wb") as out:
        for i in range(1, count + 1):
            out.write(make_orders.order(i, i == count // 2 + 1, False, False))
    for picture in ("brenvale.ovl", "sorquen2.ovl", "wkupmain.ovl", "wkupinp.ovl"):
        shutil.copy(f"{build}/images/{picture}", data)
    with open(f"{data}/config.dat", "w") as out:
        out.write(f"{build}/tests/tools/fakevoice\r\n")
    return data


def main():
    build = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="call-run-bench.")
    try:
        for count in SIZES:
            data = data_dir(build, work, count)
            times = interleave.measure([interleave.Case("true", [["true"]]),
                                        interleave.Case("wkup", [[f"{build}/app/wkup", "WKUP0700", "CALL"]], cwd=data),
                                        interleave.Case("cat", [["cat", "wkupinfo.dat"]], cwd=data)],
                                       rounds=40, warmup=5)
            run, cat = (interleave.less(times[name], times["true"]) for name in ("wkup", "cat"))
            interleave.row(f"call run, {count:,} orders, 1 due", interleave.ms(run), f"cat {interleave.ms(cat)}",
                           interleave.ratio(run, cat), "<= 3")
        print(f"start of a program (true), taken off each: {interleave.ms(times['true'])}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
