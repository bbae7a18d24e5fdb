#!/usr/bin/env python3
"""Turns the CSV output of vec_bench and process_bench (Google Benchmark or the
stand-in) into markdown tables, from the *_median rows of runs made with
--benchmark_repetitions=N (N >= 3):

    summarise.py X86_64_CSV... [--win32 WIN32_CSV...]

Each file may come from either benchmark; the rows say which. For the
x86-64 files, then the 32-bit ones: the primitives in elements per ns and
the ratios they are held to; Process per block over its parts, over its one-pass
kernel, the AVX2 yardstick over the parts, and Process in ns. With both
builds: the 32-bit time per element over the x86-64 one for every primitive,
Process and the one-pass kernel, counted in cycles of the clock each run
measured (BM_Clock), since the two runs are made at different times."""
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

TYPES = ["f64", "f32", "s32", "s16", "u8"]
MODES = ["diff", "sum"]
COUNTS = [64, 256, 1024, 4096, 16384, 1048576]
# Process over its parts: the target at each count.
PARTS_TARGET = {64: 1.0, 256: None, 1024: 1.0, 4096: 0.9, 16384: 0.8, 1048576: 0.8}
# The 32-bit build over the x86-64 one, per element, from this size up.
WIN32_FROM = 256
WIN32_TARGET = 1.1


def load(paths):
    """vec: (group, impl, n) -> (elements/ns, output bytes/ns);
    process: (case, type, mode, n) -> ns per block; the clock in cycles per
    ns (BM_Clock), or None."""
    vec, process, clock = {}, {}, []
    for path in paths:
        with open(path, newline="") as f:
            lines = [l for l in f if l.startswith("name,") or l.startswith('"')]
        for row in csv.DictReader(lines):
            name = row["name"]
            if not name.endswith("_median"):
                continue
            parts = name[: -len("_median")].split("/")
            if parts[-1] == "real_time":
                parts = parts[:-1]
            if parts == ["BM_Clock"]:
                clock.append(float(row["items_per_second"]) / 1e9)
                continue
            if len(parts) == 4:  # Process/<type>/<mode>/<n>
                process[(parts[0], parts[1], parts[2], int(parts[3]))] = float(row["real_time"])
                continue
            if len(parts) == 2:  # BM_PlainAddF64/<n>
                parts = [parts[0], "loop", parts[1]]
            group, impl, n = parts[0], parts[1], int(parts[2])
            items = float(row["items_per_second"] or 0) / 1e9
            bytes_ = float(row["bytes_per_second"] or 0) / 1e9
            vec[(group, impl, n)] = (items, bytes_)
    return vec, process, (sum(clock) / len(clock) if clock else None)


def fmt(x):
    return "–" if x is None else ("%.2f" % x if x < 100 else "%.0f" % x)


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def vec_tables(rates):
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


def process_table(times, title, over, target=None):
    """Process (or `case`) over `over` by type, mode and count."""
    if not any(k[0] == over for k in times):
        return
    print("\n%s:\n" % title)
    heads = ["%d%s" % (n, " (≤ %g)" % target[n] if target and target.get(n) else "")
             for n in COUNTS]
    print("| type | mode | " + " | ".join(heads) + " |")
    print("|---|---|" + "---|" * len(COUNTS))
    for t in TYPES:
        for m in MODES:
            cells = [fmt(ratio(times.get(("Process", t, m, n)), times.get((over, t, m, n))))
                     for n in COUNTS]
            print("| %s | %s | %s |" % (t, m, " | ".join(cells)))


def bound_table(times):
    """The one-pass loop with 256-bit stores over the parts."""
    if not any(k[0] == "KernelAvx2" for k in times):
        return
    print("\nThe same one-pass loop with 256-bit vectors (AVX2, not used by Process) "
          "÷ parts:\n")
    print("| type | mode | " + " | ".join(str(n) for n in COUNTS) + " |")
    print("|---|---|" + "---|" * len(COUNTS))
    for t in TYPES:
        for m in MODES:
            cells = [fmt(ratio(times.get(("KernelAvx2", t, m, n)), times.get(("Parts", t, m, n))))
                     for n in COUNTS]
            print("| %s | %s | %s |" % (t, m, " | ".join(cells)))


def process_ns(times):
    print("\nProcess, median ns per block:\n")
    print("| type | mode | " + " | ".join(str(n) for n in COUNTS) + " |")
    print("|---|---|" + "---|" * len(COUNTS))
    for t in TYPES:
        for m in MODES:
            cells = [fmt(times.get(("Process", t, m, n))) for n in COUNTS]
            print("| %s | %s | %s |" % (t, m, " | ".join(cells)))


def win32_table(vec64, proc64, clock64, vec32, proc32, clock32):
    """32-bit time per element over x86-64 time per element, in cycles when
    both runs measured the clock (the runs are made at different times, and
    a shared machine changes its clock with its load)."""
    scale = clock32 / clock64 if clock64 and clock32 else 1.0
    unit = ("in cycles (clock %.2f GHz in the x86-64 run, %.2f in the 32-bit run)"
            % (clock64, clock32)) if clock64 and clock32 else "in ns"
    print("\n32-bit ÷ x86-64, time per element %s (target ≤ %g from %d up):\n"
          % (unit, WIN32_TARGET, WIN32_FROM))
    sizes = sorted({n for (_, _, n) in vec32 if n >= WIN32_FROM} |
                   {n for (_, _, _, n) in proc32 if n >= WIN32_FROM})
    print("| case | " + " | ".join(str(n) for n in sizes) + " |")
    print("|---|" + "---|" * len(sizes))
    for p in PRIMS:
        if not any(k[0] == p for k in vec32):
            continue
        cells = []
        for n in sizes:
            r64 = vec64.get((p, "entry0", n), (None,))[0]
            r32 = vec32.get((p, "entry0", n), (None,))[0]
            r = ratio(r64, r32)  # rates: the time ratio is their inverse
            cells.append(fmt(r * scale if r is not None else None))
        print("| %s | %s |" % (p, " | ".join(cells)))
    for case in ("Process", "Kernel"):
        for t in TYPES:
            for m in MODES:
                if (case, t, m, COUNTS[-1]) not in proc32:
                    continue
                cells = []
                for n in sizes:
                    r = ratio(proc32.get((case, t, m, n)), proc64.get((case, t, m, n)))
                    cells.append(fmt(r * scale if r is not None else None))
                print("| %s %s %s | %s |" % (case, t, m, " | ".join(cells)))


def main(argv):
    if "--win32" in argv:
        at = argv.index("--win32")
        paths64, paths32 = argv[:at], argv[at + 1:]
    else:
        paths64, paths32 = argv, []
    if not paths64 and not paths32:
        sys.exit(__doc__)
    vec64, proc64, clock64 = load(paths64)
    vec32, proc32, clock32 = load(paths32)
    for name, rates in (("x86-64", vec64), ("32-bit", vec32)):
        if rates:
            print("\n### Vector primitives, %s\n" % name)
            vec_tables(rates)
    for name, times in (("x86-64", proc64), ("32-bit", proc32)):
        if not times:
            continue
        print("\n### Block processing, %s\n" % name)
        process_table(times, "Process ÷ its parts (two memmoves and the primitive)", "Parts",
                      PARTS_TARGET)
        process_table(times, "Process ÷ the one-pass kernel alone (target ≤ 1.1 at 1024)",
                      "Kernel")
        bound_table(times)
        process_ns(times)
    if (vec32 or proc32) and (vec64 or proc64):
        win32_table(vec64, proc64, clock64, vec32, proc32, clock32)


if __name__ == "__main__":
    main(sys.argv[1:])
