#!/bin/bash
# Installs what is missing, builds every configuration and runs every test:
# native (with valgrind memcheck over the unit tests), native with
# AddressSanitizer + UndefinedBehaviorSanitizer, the 32-bit Windows cross build
# under Wine, the concurrency and matching tests under ThreadSanitizer, and
# every fuzzer for FUZZ_SECONDS (default 60) each. A configuration that fails to build or to
# pass does not stop the others: the last lines name every one that failed,
# and the exit status is then 1.
set -uo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh || exit 1

n=$(nproc)
JOBS="${JOBS:-$(( n < 8 ? n : 8 ))}"
start=$(date +%s)
failed=()

for preset in native asan win32 tsan fuzz; do
  echo "=== $preset: configure and build"
  if ! { cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$JOBS"; }; then
    echo "=== $preset: the build FAILED"
    failed+=("$preset (build)")
    continue
  fi
  if [ "$preset" = fuzz ]; then
    echo "=== fuzz: ${FUZZ_SECONDS:-60} s per fuzzer"
    ./scripts/fuzz.sh "${FUZZ_SECONDS:-60}" || failed+=("fuzz")
    continue
  fi
  echo "=== $preset: test"
  ctest --preset "$preset" -j "$JOBS" || failed+=("$preset (tests)")
done

elapsed=$(( $(date +%s) - start ))
if [ ${#failed[@]} -gt 0 ]; then
  echo "=== FAILED after $elapsed s: ${failed[*]}"
  exit 1
fi
echo "=== all tests passed in $elapsed s"
