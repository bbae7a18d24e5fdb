#!/bin/sh
# Times fxhost process on two folders: PAIRS stereo 16-bit pairs of SECONDS s
# each at 48 kHz, with --jobs equal to the processor count and with --jobs 1,
# REPS times each (alternately), and prints the median times, their ratio
# and the ratio asked for, 0.6 x the processor count.
#
#   bench/folder_speedup.sh [BUILD [PAIRS [SECONDS]]]
#
# BUILD is build/native (fxhost with Diff.so, the default) or build/win32
# (fxhost.exe with Diff.dll under Wine). The processor count is that of this
# process (nproc: taskset limits it). WORK chooses the folder for the files
# (PAIRS x 2 inputs of 5.8 MB each for 30 s), kept for the next run; OUT the
# output folder (default WORK/out: PAIRS outputs, each flushed to the disk
# before it is renamed into place, so that on a slow disk the writes, not the
# processors, set the pace; a tmpfs such as /dev/shm shows the processors');
# REPS the repetitions (default 3); JOBS the parallel run's --jobs.
set -eu
build="${1:-build/native}"
pairs="${2:-64}"
seconds="${3:-30}"
reps="${REPS:-3}"
cpus="$(nproc)"
jobs="${JOBS:-$cpus}"
work="${WORK:-${TMPDIR:-/tmp}/fxhost-folder-speedup}"
out="${OUT:-$work/out}"

case "$build" in
  *win32*) run="$build/wine-run.sh $build/fxhost.exe process $build/Diff.dll"
           "$build/wine-prefix.sh" >/dev/null 2>&1 ;;
  *) run="$build/fxhost process $build/Diff.so" ;;
esac

# 16-bit stereo WAV: a 44-byte header, then little-endian frames.
le() {  # VALUE BYTES
  v=$1 n=$2 s=""
  while [ "$n" -gt 0 ]; do
    s="$s$(printf '\\%03o' $((v & 255)))"
    v=$((v >> 8)) n=$((n - 1))
  done
  printf "$s"
}
wav() {  # FILE DATA-BYTES, the data from stdin
  { printf 'RIFF'; le $(($2 + 36)) 4; printf 'WAVEfmt '; le 16 4; le 1 2; le 2 2
    le 48000 4; le 192000 4; le 4 2; le 16 2; printf 'data'; le "$2" 4
    head -c "$2"; } >"$1"
}

bytes=$((seconds * 48000 * 4))
stamp="$pairs x $seconds s"
if [ ! -f "$work/made" ] || [ "$(cat "$work/made")" != "$stamp" ]; then
  echo "making $pairs pairs of $seconds s in $work"
  rm -rf "$work"
  mkdir -p "$work/a" "$work/b"
  wav "$work/a.wav" "$bytes" </dev/urandom
  # The second render differs from the first in one second of the middle.
  cp "$work/a.wav" "$work/b.wav"
  head -c 192000 /dev/urandom |
    dd of="$work/b.wav" bs=192000 seek=$((44 + seconds / 2 * 192000)) oflag=seek_bytes \
      conv=notrunc status=none
  k=0
  while [ $k -lt "$pairs" ]; do
    k=$((k + 1))
    cp "$work/a.wav" "$work/a/take$k.wav"
    cp "$work/b.wav" "$work/b/take$k.wav"
  done
  echo "$stamp" >"$work/made"
fi

now() { date +%s.%N; }
time_run() {  # JOBS: prints the seconds
  rm -rf "$out"
  t0=$(now)
  status=0
  $run "$work/a" "$work/b" -o "$out" --jobs "$1" >"$work/table.txt" 2>&1 || status=$?
  t1=$(now)
  # Every pair differs: status 8 is the run's verdict, anything else a fault.
  [ "$status" = 8 ] || { cat "$work/table.txt"; echo "exit status $status" >&2; exit 1; }
  echo "$t0 $t1" | awk '{printf "%.3f\n", $2 - $1}'
}
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

mkdir -p "$out"
echo "processors: $cpus; outputs in $out ($(stat -f -c %T "$out")); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
parallel="" serial=""
r=0
while [ $r -lt "$reps" ]; do
  r=$((r + 1))
  parallel="$parallel $(time_run "$jobs")"
  serial="$serial $(time_run 1)"
done
p=$(echo "$parallel" | tr ' ' '\n' | grep . | median)
s=$(echo "$serial" | tr ' ' '\n' | grep . | median)
rm -rf "$out"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$build: $pairs pairs of $seconds s, stereo 16-bit"
echo "  --jobs $jobs: $p s (runs:$parallel)"
echo "  --jobs 1: $s s (runs:$serial)"
awk -v s="$s" -v p="$p" -v c="$cpus" 'BEGIN {
  printf "  speed-up %.2f; asked for at least 0.6 x %d = %.1f: %s\n", s / p, c, 0.6 * c,
         (s / p >= 0.6 * c) ? "met" : "not met"
}'
