#!/bin/bash
# The main command: builds the plug-in and fxhost natively and for 32-bit
# Windows, runs the plug-in on the two example signals made at build time (a
# null test of two renders that differ slightly), matches two example bounces
# that are offset and differ in level before their null test, runs all the
# example renders as two folders and writes the HTML report of that run, then
# runs the first null test with the Windows build and Diff.dll under Wine, and
# shows what the DLL reports.
# NATIVE_BUILD and WIN32_BUILD choose other build folders.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
native="${NATIVE_BUILD:-build/native}"
win32="${WIN32_BUILD:-build/win32}"
jobs="${JOBS:-8}"

echo "=== building $native and $win32"
cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$native" -j "$jobs" --target Diff fxhost fxhost_example_signals >/dev/null
if [ -f "$win32/CMakeCache.txt" ]; then
  cmake -S . -B "$win32" >/dev/null
else
  cmake -S . -B "$win32" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-mingw.cmake \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$win32" -j "$jobs" --target Diff fxhost >/dev/null

examples="$native/examples"
# Runs a command; its exit status 8 (a null test that failed: the inputs
# differ) is a result to show, not an error.
run() {
  echo
  echo "\$ $*"
  local status=0
  "$@" || status=$?
  if [ "$status" -eq 8 ]; then
    echo "(exit status 8: the null test failed)"
  elif [ "$status" -ne 0 ]; then
    exit "$status"
  fi
}
run "$native/fxhost" process "$native/Diff.so" "$examples/render-a.wav" "$examples/render-b.wav" \
  -o "$examples/diff.wav"
# The same with a tolerance per channel: within 1 LSB of 16-bit on the left
# and -50 dBFS on the right it passes; the stretch above -50 dBFS is listed.
run "$native/fxhost" process "$native/Diff.so" "$examples/render-a.wav" "$examples/render-b.wav" \
  -o "$examples/diff.wav" --fail-above 1lsb,-50
run "$native/fxhost" process "$native/Diff.so" "$examples/render-a.wav" "$examples/render-b.wav" \
  -o "$examples/sum.wav" --add
# Two bounces that do not line up: matched in time and level first; the
# residual is the second's noise, and a null 70 dB deep passes.
run "$native/fxhost" process "$native/Diff.so" "$examples/render-bounce-a.wav" \
  "$examples/render-bounce-b.wav" -o "$examples/diff-matched.wav" --match --plot "$examples/null.svg" \
  --min-null-depth 70
# The example renders as two folders of takes, run as a batch with its HTML
# report: the renders pass below -50 dBFS, the bounces, not matched here,
# fail, and a take in the first folder only is missing (status 8).
rm -rf "$examples/takes-a" "$examples/takes-b" "$examples/takes-diff"
for side in a b; do
  mkdir -p "$examples/takes-$side"
  ln -f "$examples/render-$side.wav" "$examples/takes-$side/render.wav"
  ln -f "$examples/render-bounce-$side.wav" "$examples/takes-$side/bounce.wav"
  ln -f "$examples/render-a.wav" "$examples/takes-$side/same.wav"
done
ln -f "$examples/render-a-24.wav" "$examples/takes-a/only-in-a.wav"
run "$native/fxhost" process "$native/Diff.so" "$examples/takes-a" "$examples/takes-b" \
  -o "$examples/takes-diff" --fail-above -50 --jobs 2 --report "$examples/report.html"
echo "the report of the example renders: $examples/report.html (open it in a browser)"

"$win32/wine-prefix.sh" >/dev/null 2>&1  # the build tree's Wine prefix, made once
# The same null test by the Windows build with the real Diff.dll, under Wine.
examples_from_win32="$(realpath --relative-to="$win32" "$examples")"
cd "$win32"
run ./wine-run.sh fxhost.exe process Diff.dll "$examples_from_win32/render-a.wav" \
  "$examples_from_win32/render-b.wav" -o diff.wav
run ./wine-run.sh fxhost.exe info Diff.dll
