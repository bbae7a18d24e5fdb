#!/bin/sh
# Interrupts fxhost process on two folders once a first pair is done, and
# checks that it printed the table of the pairs done, left only their
# complete outputs and no temporary file, and ended as interrupted.
#   folder_interrupt.sh alone|group WORK IN0 IN1 EXIT COMMAND...
# alone: SIGINT to fxhost only; group: to fxhost and to each of its pairs'
# runs, as a console's Ctrl-C. COMMAND (up to the plug-in: the broken one,
# which mixes 16-bit samples as the real effect does and holds on
# FXHOST_BROKEN_HOLD_ON) gets "WORK/a WORK/b -o WORK/out --jobs 2 --block 2"
# appended; EXIT is the status it must end with.
set -eu
. "$(dirname "$0")/interrupt_run.sh"
mode="$1" work="$2" in0="$3" in1="$4" want="$5"
shift 5
rm -rf "$work"
mkdir -p "$work/a" "$work/b"
# Seven pairs of IN0 and IN1, and one that only an interruption ends, on
# whose IN0 the plug-in holds. Of pairs of one size the first in path order
# starts first: the interrupt always finds it in flight on one job, and the
# other job anywhere in its pairs, however fast or slow the machine.
pairs=8
k=1
while [ $k -lt $pairs ]; do
  cp "$in0" "$work/a/p$k.wav"
  cp "$in1" "$work/b/p$k.wav"
  k=$((k + 1))
done
hold_input "$in0" "$work/a/hold.wav"
cp "$in1" "$work/b/hold.wav"

# Its own session and process group: pid is fxhost's, and its session's id.
setsid "$@" "$work/a" "$work/b" -o "$work/out" --jobs 2 --block 2 \
  >"$work/stdout" 2>"$work/stderr" &
pid=$!
pair_done() { ls "$work/out" 2>/dev/null | grep -q '^p'; }
await "no pair was done" pair_done

# fxhost and its pairs' runs: the processes of its session that run fxhost
# (a pair's run has --folder-child on its command line), without a copy of
# fxhost that Wine has forked to start a pair and that has not become the
# pair's program yet.
runs() {
  for stat in /proc/[0-9]*/stat; do
    p=${stat#/proc/}
    p=${p%/stat}
    [ "$(sed 's/.*) //' "$stat" 2>/dev/null | cut -d' ' -f4)" = "$pid" ] || continue
    [ "$p" = "$pid" ] || tr '\0' '\n' <"/proc/$p/cmdline" 2>/dev/null | grep -qx -e --folder-child ||
      continue
    echo "$p"
  done
}
if [ "$mode" = group ]; then
  # As a console's Ctrl-C: SIGINT to each process that runs fxhost, as
  # Wine's console sends it to a thread of each Windows process. A SIGINT to
  # the whole process group would also reach the forks, whose SIGINT handler
  # deadlocks there under Wine (it allocates memory while fork holds the
  # allocator's lock): the pair never starts and fxhost waits for it.
  for p in $(runs); do kill -INT "$p" 2>/dev/null || true; done
else
  kill -INT $pid
fi
end_of_run
tr -d '\r' <"$work/stdout" >"$work/table"  # a Windows program's text lines end in CR LF
cat "$work/table" "$work/stderr"

fail() { echo "folder_interrupt: $*"; exit 1; }
[ "$status" != 137 ] || fail "still running 60 s after the interrupt"
[ "$status" = "$want" ] || fail "exit status $status, expected $want"
done_pairs=$(grep -c '^FAILED ' "$work/table" || true)
outputs=$(ls -A "$work/out" | wc -l)
[ "$done_pairs" -ge 1 ] && [ "$done_pairs" -lt $pairs ] || fail "$done_pairs of $pairs pairs done"
grep -q "^interrupted: $((pairs - done_pairs)) not done" "$work/table" || fail "no count of the pairs not done"
[ "$outputs" = "$done_pairs" ] || fail "$outputs files left for $done_pairs pairs done: $(ls -A "$work/out")"
first=""
for f in "$work"/out/*; do
  grep -q "  $(basename "$f")\$" "$work/table" || fail "$(basename "$f") is not in the table"
  [ -n "$first" ] || first="$f"
  cmp -s "$first" "$f" || fail "$(basename "$f") differs from $(basename "$first"): not complete"
done
echo "folder_interrupt: $done_pairs of $pairs pairs done, their outputs complete, nothing else left"
