#!/usr/bin/env python3
"""Turns the CSV output of process_bench into a markdown table: Process per
block over the sum of its parts (two memmoves plus one primitive call), by
sample type and block size, from the median and from the fastest repetition.
Run the benchmark with --benchmark_repetitions=N (N >= 3)."""
import csv
import sys

TYPES = ["f64", "f32", "s32", "s16", "u8"]
SIZES = [64, 1024, 16384, 1048576]


def load(path):
    times = {}  # (case, type, n, statistic) -> ns per block
    with open(path, newline="") as f:
        lines = [l for l in f if l.startswith("name,") or l.startswith('"')]
    for row in csv.DictReader(lines):
        name, _, stat = row["name"].rpartition("_")
        if stat not in ("median", "min"):
            continue
        case, type_, n = name.split("/")
        times[(case, type_, int(n), stat)] = float(row["real_time"])
    return times


def main():
    times = load(sys.argv[1])
    print("| type | " + " | ".join(str(n) for n in SIZES) + " |")
    print("|---|" + "---|" * len(SIZES))
    for t in TYPES:
        cells = []
        for n in SIZES:
            r = []
            for stat in ("median", "min"):
                p = times.get(("Process", t, n, stat))
                s = times.get(("SumOfParts", t, n, stat))
                r.append("–" if not p or not s else "%.3f" % (p / s))
            ns = times.get(("Process", t, n, "median"))
            cells.append("%s / %s (%.0f ns)" % (r[0], r[1], ns or 0))
        print("| %s | %s |" % (t, " | ".join(cells)))


if __name__ == "__main__":
    main()
