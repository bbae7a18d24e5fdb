#!/bin/sh
# Interrupts fxhost process on two folders once a first pair is done, and
# checks that it printed the table of the pairs done, left only their
# complete outputs and no temporary file, and ended as interrupted.
#   folder_interrupt.sh alone|group WORK IN0 IN1 EXIT COMMAND...
# alone: SIGINT to fxhost only; group: to its whole process group, as a
# terminal's Ctrl-C. COMMAND (up to the plug-in) gets "WORK/a WORK/b -o
# WORK/out --jobs 2 --block 2" appended; EXIT is the status it must end with.
set -eu
mode="$1" work="$2" in0="$3" in1="$4" want="$5"
shift 5
rm -rf "$work"
mkdir -p "$work/a" "$work/b"
pairs=8
k=0
while [ $k -lt $pairs ]; do
  k=$((k + 1))
  cp "$in0" "$work/a/p$k.wav"
  cp "$in1" "$work/b/p$k.wav"
done

# Its own session and process group: pid is fxhost's, and its group's id.
setsid "$@" "$work/a" "$work/b" -o "$work/out" --jobs 2 --block 2 \
  >"$work/stdout" 2>"$work/stderr" &
pid=$!
waited=0
until ls "$work/out" 2>/dev/null | grep -q '^p'; do
  sleep 0.1
  waited=$((waited + 1))
  [ $waited -lt 1200 ] || { echo "no pair was done in 120 s"; kill -KILL -$pid; exit 1; }
done
if [ "$mode" = group ]; then kill -INT -$pid; else kill -INT $pid; fi
# A run that does not end on the interrupt fails here, not by the test's
# time limit.
(
  n=0
  while kill -0 $pid 2>/dev/null; do
    sleep 0.5
    n=$((n + 1))
    [ $n -lt 120 ] || { kill -KILL -$pid; break; }
  done
) >/dev/null 2>&1 &
status=0
wait $pid || status=$?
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
