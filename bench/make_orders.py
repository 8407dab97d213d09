#!/usr/bin/env python3
"""Writes a record file of COUNT 105-byte orders for the benchmarks.

make_orders.py FILE COUNT [--due N] [--deleted-every K]
--due N           order N (1-based) is due at 0700, all others at 0800
--deleted-every K every K-th order is marked deleted
"""
import argparse


def field(text, width):
    return text.encode("ascii")[:width].ljust(width, b" ")


def order(i, due, deleted):
    if deleted:
        name, phone = "deleted", "deleted"
    else:
        name, phone = f"Guest {i}", f"555-{i:05d}"
    time = "0700" if due else "0800"
    return (field(name, 30) + field(phone, 14) + field(time, 4) + field(f"{i} Main Street", 25)
            + field("Springfield", 20) + field("IL", 2) + field("62701", 10))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("file")
    parser.add_argument("count", type=int)
    parser.add_argument("--due", type=int, default=0)
    parser.add_argument("--deleted-every", type=int, default=0)
    args = parser.parse_args()
    with open(args.file, "wb") as out:
        for i in range(1, args.count + 1):
            deleted = args.deleted_every > 0 and i % args.deleted_every == 0
            out.write(order(i, i == args.due, deleted))


if __name__ == "__main__":
    main()
