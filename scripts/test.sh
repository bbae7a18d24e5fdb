#!/bin/bash
# Installs what is missing, builds every configuration and runs every test:
# native, native with AddressSanitizer + UndefinedBehaviorSanitizer, and the
# 32-bit Windows cross build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

JOBS="${JOBS:-$(nproc)}"
start=$(date +%s)

for preset in native asan win32; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$JOBS"
  echo "=== $preset: test"
  ctest --preset "$preset" -j "$JOBS"
done

echo "=== all tests passed in $(( $(date +%s) - start )) s"
