#!/bin/bash
# How fast fxhost process runs against what a user would otherwise run, as
# ratios within one run: it makes its pairs itself (with sox), then runs
# each program REPS times, interleaved, and prints the median of each ratio
# of a pair of runs with its spread (lowest and highest), the times, the
# load average and the share of the plain run spent in the fsync before the
# rename.
#
#   bench/fxhost_speed.sh [BUILD [WIN32_BUILD]]
#
# BUILD holds fxhost and Diff.so (default build/native), WIN32_BUILD
# fxhost.exe and Diff.dll (default build/win32; its row is left out when it
# is missing), run through WINE_RUN (default WIN32_BUILD/wine-run.sh).
# CPU (default 10) is the processor the single-pair runs are pinned to, as
# sox and the floor are; MATCH_CPUS (default CPU to CPU+3) the processors of
# the --match runs and of the plain run they are compared with, since
# --match filters IN1 in threads. The folder runs use every processor, with
# JOBS jobs (default the processor count) for fxhost and for xargs -P.
# WORK (default TMPDIR or /tmp, then fxhost-speed) keeps the pairs for the
# next run: 2 x 173 MB for the 10-minute pair, 2 more of its kind for
# --match, 2 x 64 x 5.8 MB for the folders; the outputs are written beside
# them, on the same disk. MINUTES (default 10) is the pairs' length.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/native}"
win32="${2:-build/win32}"
wine_run="${WINE_RUN:-$win32/wine-run.sh}"
reps="${REPS:-5}"
cpu="${CPU:-10}"
top=$(( $(nproc --all) - 1 ))
first=$(( cpu + 3 > top ? (top > 3 ? top - 3 : 0) : cpu ))
match_cpus="${MATCH_CPUS:-$first-$(( first + 3 > top ? top : first + 3 ))}"
jobs="${JOBS:-$(nproc)}"
minutes="${MINUTES:-10}"
work="${WORK:-${TMPDIR:-/tmp}/fxhost-speed}"
fx="$build/fxhost"
plugin="$build/Diff.so"
for tool in sox taskset strace; do
  command -v "$tool" >/dev/null || { echo "fxhost_speed: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
[ -x "$fx" ] || { echo "fxhost_speed: no $fx (build it first)" >&2; exit 1; }
have_wine=0
[ -f "$win32/fxhost.exe" ] && [ -x "$wine_run" ] && have_wine=1

# ---------------------------------------------------------------- the pairs
seconds=$((minutes * 60))
stamp="$minutes min, 64 x 30 s"
if [ ! -f "$work/made" ] || [ "$(cat "$work/made")" != "$stamp" ]; then
  echo "making the pairs in $work"
  rm -rf "$work"
  mkdir -p "$work/dir0" "$work/dir1"
  # Stereo 24-bit 48 kHz noise; the second render 0.09 dB quieter.
  sox -n -r 48000 -c 2 -b 24 "$work/a.wav" synth "$seconds" pinknoise vol 0.3
  sox "$work/a.wav" -b 24 "$work/b.wav" vol 0.99
  # For --match: a quarter of a frame later and 0.5 dB quieter; and 10 ppm
  # slower (clock drift).
  sox "$work/a.wav" -b 24 "$work/b-late.wav" rate -v 192000 delay 1s 1s rate -v 48000 vol -0.5dB
  sox "$work/a.wav" -b 24 "$work/b-drift.wav" speed 1.00001 rate -v 48000
  # Folders: 64 stereo 16-bit pairs of 30 s, the second of each quieter.
  sox -n -r 48000 -c 2 -b 16 "$work/take-a.wav" synth 30 pinknoise vol 0.3
  sox "$work/take-a.wav" -b 16 "$work/take-b.wav" vol 0.99
  for k in $(seq 1 64); do
    cp "$work/take-a.wav" "$work/dir0/take$k.wav"
    cp "$work/take-b.wav" "$work/dir1/take$k.wav"
  done
  echo "$stamp" >"$work/made"
fi
out="$work/out"
mkdir -p "$out"

# ---------------------------------------------------------------- the runs
now() { date +%s.%N; }
# NAME COMMAND...: runs it, appends its seconds to $work/times/NAME. An exit
# status other than 0 or 8 (the inputs differ) is a fault.
timed() {
  local name=$1 t0 t1 status=0
  shift
  t0=$(now)
  "$@" >"$work/last.txt" 2>&1 || status=$?
  t1=$(now)
  if [ "$status" != 0 ] && [ "$status" != 8 ]; then
    cat "$work/last.txt" >&2
    echo "fxhost_speed: $name exited with $status" >&2
    exit 1
  fi
  echo "$t0 $t1" | awk '{printf "%.4f\n", $2 - $1}' >>"$work/times/$name"
}

pair="$work/a.wav $work/b.wav"
rm -rf "$work/times"
mkdir -p "$work/times"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "load average before: $load_before; $reps repetitions"
for r in $(seq 1 "$reps"); do
  timed plain taskset -c "$cpu" "$fx" process "$plugin" $pair -o "$out/plain.wav"
  timed sox taskset -c "$cpu" sox -m -v 1 "$work/a.wav" -v -1 "$work/b.wav" "$out/sox.wav"
  timed floor taskset -c "$cpu" sh -c "cat $pair >/dev/null; dd if=$work/a.wav of=$out/copy.wav bs=1M conv=fsync status=none"
  timed plain_null taskset -c "$cpu" "$fx" process "$plugin" $pair -o /dev/null
  timed plain_cpus taskset -c "$match_cpus" "$fx" process "$plugin" $pair -o "$out/plain.wav"
  timed match taskset -c "$match_cpus" "$fx" process "$plugin" "$work/a.wav" "$work/b-late.wav" -o "$out/match.wav" --match
  timed drift taskset -c "$match_cpus" "$fx" process "$plugin" "$work/a.wav" "$work/b-drift.wav" -o "$out/drift.wav" --match --drift
  rm -rf "$out/fold" "$out/xargs"
  mkdir -p "$out/xargs"
  timed folders "$fx" process "$plugin" "$work/dir0" "$work/dir1" -o "$out/fold" --jobs "$jobs"
  timed xargs sh -c "ls $work/dir0 | xargs -P $jobs -I{} sox -m -v 1 $work/dir0/{} -v -1 $work/dir1/{} $out/xargs/{}"
  if [ "$have_wine" = 1 ]; then
    rm -rf "$out/fold"
    timed wine "$wine_run" "$win32/fxhost.exe" process "$win32/Diff.dll" "$work/dir0" "$work/dir1" -o "$out/fold" --jobs "$jobs"
  fi
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# The fsync before the rename, in one more plain run.
strace -f -T -e trace=fsync -o "$work/fsync.txt" taskset -c "$cpu" "$fx" process "$plugin" $pair -o "$out/plain.wav" >/dev/null || true
fsync=$(grep -o '<[0-9.]*>' "$work/fsync.txt" | tr -d '<>' | awk '{s += $1} END {printf "%.3f", s}')
# Peak memory of one plain and one --match run.
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
mem_plain=$(peak "$fx" process "$plugin" $pair -o "$out/plain.wav")
mem_match=$(peak "$fx" process "$plugin" "$work/a.wav" "$work/b-late.wav" -o "$out/match.wav" --match)
rm -rf "$out"

# ---------------------------------------------------------------- the table
# median and spread of TIMES-A / TIMES-B, pair by pair.
ratio() {
  paste "$work/times/$1" "$work/times/$2" | awk '{print $1 / $2}' | sort -g |
    awk '{v[NR] = $1} END {printf "%.2f | %.2f–%.2f", v[int((NR + 1) / 2)], v[1], v[NR]}'
}
times() {
  sort -g "$work/times/$1" | awk '{v[NR] = $1} END {printf "%.3f | %.3f–%.3f", v[int((NR + 1) / 2)], v[1], v[NR]}'
}
echo
echo "fxhost: $fx; $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) processors"
echo "load average: $load_before before, $load_after after; medians of $reps runs each"
echo
echo "| ratio (per pair of runs) | median | spread | target |"
echo "|---|---|---|---|"
echo "| plain null test ÷ sox -m | $(ratio plain sox) | ≤ 0.5 |"
echo "| plain null test ÷ read both, write one with fsync | $(ratio plain floor) | ≤ 2.0 |"
echo "| --match ÷ plain null test | $(ratio match plain_cpus) | ≤ 2.0 |"
echo "| --match --drift ÷ plain null test | $(ratio drift plain_cpus) | ≤ 3.0 |"
echo "| folders, --jobs $jobs ÷ xargs -P $jobs sox | $(ratio folders xargs) | ≤ 0.5 |"
[ "$have_wine" = 1 ] && echo "| folders, fxhost.exe under Wine ÷ fxhost | $(ratio wine folders) | ≤ 2.0 |"
echo
echo "| run | median s | spread s |"
echo "|---|---|---|"
echo "| fxhost process, $minutes min stereo 24-bit, CPU $cpu | $(times plain) |"
echo "| the same, -o /dev/null | $(times plain_null) |"
echo "| sox -m -v 1 a -v -1 b, CPU $cpu | $(times sox) |"
echo "| cat a b; dd a with fsync, CPU $cpu | $(times floor) |"
echo "| fxhost process, CPUs $match_cpus | $(times plain_cpus) |"
echo "| --match (+0.25 frames, -0.5 dB), CPUs $match_cpus | $(times match) |"
echo "| --match --drift (10 ppm), CPUs $match_cpus | $(times drift) |"
echo "| folders, 64 x 30 s stereo 16-bit, --jobs $jobs | $(times folders) |"
echo "| xargs -P $jobs sox -m | $(times xargs) |"
[ "$have_wine" = 1 ] && echo "| folders, fxhost.exe under Wine | $(times wine) |"
echo
plain_median=$(sort -g "$work/times/plain" | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')
awk -v f="$fsync" -v t="$plain_median" 'BEGIN {
  printf "fsync before the rename: %.3f s in one plain run, %.0f %% of the median plain run\n", f, 100 * f / t }'
echo "peak memory: plain $((mem_plain / 1024)) MB, --match $((mem_match / 1024)) MB"
