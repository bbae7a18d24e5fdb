#!/bin/bash
# Installs what is missing, builds every configuration and runs every test:
# native (with valgrind memcheck over the unit tests), native with
# AddressSanitizer + UndefinedBehaviorSanitizer, the 32-bit Windows cross build
# under Wine, the concurrency test under ThreadSanitizer, and every fuzzer for
# FUZZ_SECONDS (default 60) each.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

n=$(nproc)
JOBS="${JOBS:-$(( n < 8 ? n : 8 ))}"
start=$(date +%s)

for preset in native asan win32 tsan fuzz; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$JOBS"
  if [ "$preset" = fuzz ]; then continue; fi  # no CTest tests: run below
  echo "=== $preset: test"
  ctest --preset "$preset" -j "$JOBS"
done

echo "=== fuzz: ${FUZZ_SECONDS:-60} s per fuzzer"
./scripts/fuzz.sh "${FUZZ_SECONDS:-60}"

echo "=== all tests passed in $(( $(date +%s) - start )) s"
