#!/bin/sh
# Runs both benchmarks in both builds, one after the other on one CPU, and
# prints the tables of docs/performance.md from their CSV output.
#
#   bench/tables.sh [OUTDIR]
#
# OUTDIR (default: a new temporary folder) receives vec.csv, vec32.csv,
# proc.csv and proc32.csv, each benchmark's context on stderr (*.err), the
# load average at the start of each run (load.log) and the tables
# (tables.md). CPU chooses the processor (default 13, or the last one);
# build/native and build/win32 must hold the benchmarks already:
#   cmake --preset native && cmake --build --preset native
#   cmake --preset win32 && cmake --build --preset win32
# The machine may be shared: the tables are ratios within one run, and the
# load log says how busy it was.
set -eu
cd "$(dirname "$0")/.."
out="${1:-$(mktemp -d "${TMPDIR:-/tmp}/diff-bench.XXXXXX")}"
mkdir -p "$out"
last=$(( $(nproc --all) - 1 ))
cpu="${CPU:-$(( last < 13 ? last : 13 ))}"
flags="--benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true --benchmark_format=csv"

build/win32/wine-prefix.sh >/dev/null 2>&1
: > "$out/load.log"
run() {  # NAME REPETITIONS MIN_TIME PROGRAM...
  name=$1 reps=$2 min=$3
  shift 3
  echo "$(date -u +%Y-%m-%dT%H:%M:%SZ) $name: load average $(cut -d' ' -f1-3 /proc/loadavg)" >> "$out/load.log"
  taskset -c "$cpu" "$@" --benchmark_repetitions="$reps" --benchmark_min_time="$min" $flags \
    > "$out/$name.csv" 2> "$out/$name.err"
}
run vec 9 0.02 build/native/bench/vec_bench
run vec32 5 0.02 build/win32/wine-run.sh build/win32/bench/vec_bench.exe
run proc 7 0.03 build/native/bench/process_bench
run proc32 7 0.03 build/win32/wine-run.sh build/win32/bench/process_bench.exe
echo "$(date -u +%Y-%m-%dT%H:%M:%SZ) end: load average $(cut -d' ' -f1-3 /proc/loadavg)" >> "$out/load.log"

python3 bench/summarise.py "$out/vec.csv" "$out/proc.csv" --win32 "$out/vec32.csv" "$out/proc32.csv" \
  > "$out/tables.md"
cat "$out/load.log"
echo "tables: $out/tables.md"
