#!/bin/bash
# Runs every fuzzer built by the fuzz preset for a bounded time each.
#
#   scripts/fuzz.sh [seconds] [target...]
#
# seconds: per target (default 60). Without targets, every *_fuzzer in
# build/fuzz/fuzz runs. Each starts from a scratch copy of its seed corpus
# fuzz/corpus/<target>/, so the committed corpus is not touched; an input that
# fails is kept as build/fuzz/artifacts/<target>-crash-... Builds nothing:
# cmake --preset fuzz && cmake --build --preset fuzz first.
# Extra libFuzzer flags may be given in FUZZ_FLAGS.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
[ $# -gt 0 ] && shift
bin=build/fuzz/fuzz

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for exe in "$bin"/*_fuzzer; do
    [ -x "$exe" ] && targets+=("$(basename "$exe")")
  done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz.sh: no fuzzers in $bin (cmake --preset fuzz && cmake --build --preset fuzz)" >&2
  exit 1
fi

scratch="$(mktemp -d "${TMPDIR:-/tmp}/diff-fuzz.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
mkdir -p build/fuzz/artifacts

status=0
for target in "${targets[@]}"; do
  exe="$bin/$target"
  if [ ! -x "$exe" ]; then
    echo "fuzz.sh: $exe is not built" >&2
    exit 1
  fi
  corpus="$scratch/$target"
  mkdir -p "$corpus"
  [ -d "fuzz/corpus/$target" ] && cp -R "fuzz/corpus/$target/." "$corpus/"
  echo "=== $target: ${seconds} s from $(ls "$corpus" | wc -l) seeds"
  # shellcheck disable=SC2086
  if "$exe" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
       -artifact_prefix="build/fuzz/artifacts/$target-" ${FUZZ_FLAGS:-} "$corpus" \
       >"$scratch/$target.log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' \
      "$scratch/$target.log" | sed 's/^stat::/    /'
  else
    tail -n 60 "$scratch/$target.log"
    echo "=== $target FAILED; the input is in build/fuzz/artifacts/" >&2
    status=1
  fi
done
exit $status
