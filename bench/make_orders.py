#!/usr/bin/env python3
"""Writes a record file of COUNT 105-byte orders for the benchmarks.

make_orders.py FILE COUNT [--due N] [--deleted-every K] [--spread]
--due N           order N (1-based) is due at 0700, all others at 0800
--deleted-every K every K-th order is marked deleted
--spread          wake-up times spread over the day, in no order
--calls LOG       also writes LOG, a calls.log with the last call of
                  every live order
"""
import argparse


def field(text, width):
    return text.encode("ascii")[:width].ljust(width, b" ")


def wake_time(i, due, spread):
    if spread:
        minute = (i * 337) % 1440
        return f"{minute // 60:02d}{minute % 60:02d}"
    return "0700" if due else "0800"


def order(i, due, deleted, spread):
    if deleted:
        name, phone = "deleted", "deleted"
    else:
        name, phone = f"Guest {i}", f"555-{i:05d}"
    time = wake_time(i, due, spread)
    return (field(name, 30) + field(phone, 14) + field(time, 4) + field(f"{i} Main Street", 25)
            + field("Springfield", 20) + field("IL", 2) + field("62701", 10))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("file")
    parser.add_argument("count", type=int)
    parser.add_argument("--due", type=int, default=0)
    parser.add_argument("--deleted-every", type=int, default=0)
    parser.add_argument("--spread", action="store_true")
    parser.add_argument("--calls")
    args = parser.parse_args()
    calls = []
    with open(args.file, "wb") as out:
        for i in range(1, args.count + 1):
            deleted = args.deleted_every > 0 and i % args.deleted_every == 0
            out.write(order(i, i == args.due, deleted, args.spread))
            if not deleted:
                time = wake_time(i, i == args.due, args.spread)
                calls.append(f"2026-12-21 {time[:2]}:{time[2:]}:{i % 60:02d} WKUP{time}.zvd 555-{i:05d} "
                             f"-- answered ({i % 20 + 1} s) -- \"Guest {i}\"\n")
    if args.calls:
        with open(args.calls, "w", encoding="ascii") as log:
            log.writelines(calls)


if __name__ == "__main__":
    main()
