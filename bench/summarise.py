#!/usr/bin/env python3
"""Turns the CSV output of vec_bench (Google Benchmark or the stand-in) into
markdown tables: elements per nanosecond by case and size, and the ratios the
primitives are held to. Reads the *_median rows, so run the benchmark with
--benchmark_repetitions=N (N >= 3)."""
import csv
import sys

SIZES = [256, 1024, 4096, 65536, 1048576, 16777216]
PRIMS = ["VecSub_f64", "VecAdd_f64", "VecSub_f32", "VecAdd_f32", "VecSubScaled_s32",
         "VecAddScaled_s32", "VecSubScaled_s16", "VecAddScaled_s16", "VecSubScaled_u8",
         "VecAddScaled_u8"]
TYPE = {p: p.rsplit("_", 1)[1] for p in PRIMS}
# Entry 0 over the scalar loop at n = 1024.
SCALAR_TARGET = {"f64": 1.5, "f32": 3.0, "s32": 3.0, "s16": 15.0, "u8": 20.0}
SSE_PEERS = ["hwy_ssse3", "volk_sse"]


def load(path):
    rates = {}  # (group, impl, n) -> (elements/ns, output bytes/ns)
    with open(path, newline="") as f:
        lines = [l for l in f if l.startswith("name,") or l.startswith('"')]
    for row in csv.DictReader(lines):
        name = row["name"]
        if not name.endswith("_median"):
            continue
        parts = name[: -len("_median")].split("/")
        if parts[-1] == "real_time":
            parts = parts[:-1]
        if len(parts) == 2:  # BM_PlainAddF64/<n>
            parts = [parts[0], "loop", parts[1]]
        group, impl, n = parts[0], parts[1], int(parts[2])
        items = float(row["items_per_second"] or 0) / 1e9
        bytes_ = float(row["bytes_per_second"] or 0) / 1e9
        rates[(group, impl, n)] = (items, bytes_)
    return rates


def fmt(x):
    return "–" if x is None else ("%.2f" % x if x < 100 else "%.0f" % x)


def main():
    rates = load(sys.argv[1])
    get = lambda g, i, n, k=0: rates.get((g, i, n), (None, None))[k]

    print("Elements per ns (median):\n")
    print("| case | " + " | ".join(str(n) for n in SIZES) + " |")
    print("|---|" + "---|" * len(SIZES))
    groups = sorted({(g, i) for (g, i, _) in rates},
                    key=lambda gi: (PRIMS.index(gi[0]) if gi[0] in PRIMS else 99, gi[0], gi[1]))
    for g, i in groups:
        print("| %s %s | " % (g, i) + " | ".join(fmt(get(g, i, n)) for n in SIZES) + " |")

    print("\nRatios of entry 0 (target in brackets):\n")
    print("| primitive | ÷ scalar at 1024 | output B/ns ÷ c=a+b f64 at 16M | ÷ memcpy at 1024 "
          "| ÷ memcpy at 16M | ÷ best SSE-level peer, lowest over sizes |")
    print("|---|---|---|---|---|---|")
    plain16m = get("BM_PlainAddF64", "loop", 16777216, 1)
    for p in PRIMS:
        t = TYPE[p]
        e = lambda n, k=0: get(p, "entry0", n, k)
        ratio = lambda a, b: None if a is None or b is None or b == 0 else a / b
        r_scalar = ratio(e(1024), get(p, "scalar", 1024))
        r_bw = ratio(e(16777216, 1), plain16m)
        r_mc1 = ratio(e(1024), get("memcpy_" + t, "memcpy", 1024))
        r_mc16 = ratio(e(16777216), get("memcpy_" + t, "memcpy", 16777216))
        peer_ratios = []
        for n in SIZES:
            best = max([x for x in (get(p, q, n) for q in SSE_PEERS) if x is not None],
                       default=None)
            if best is not None and e(n) is not None:
                peer_ratios.append(e(n) / best)
        r_peer = min(peer_ratios) if peer_ratios else None
        print("| %s | %s (≥ %g) | %s (≥ 0.9) | %s | %s | %s (≥ 1) |" % (
            p, fmt(r_scalar), SCALAR_TARGET[t], fmt(r_bw), fmt(r_mc1), fmt(r_mc16),
            fmt(r_peer)))


if __name__ == "__main__":
    main()
