#!/bin/sh
# Interrupts fxhost process on one pair while the plug-in holds on its first
# block, and checks that it ended by the interruption and removed its
# temporary output.
#   pair_interrupt.sh WORK IN0 EXIT COMMAND...
# COMMAND (up to the plug-in: the broken one, which holds on
# FXHOST_BROKEN_HOLD_ON) gets "WORK/hold.wav WORK/hold.wav -o WORK/out/diff.wav"
# appended; EXIT is the status it must end with.
set -eu
work="$1" in0="$2" want="$3"
shift 3
rm -rf "$work"
mkdir -p "$work/out"
# IN0's 44-byte header with every sample 32639 (bytes 0x7F).
size=$(wc -c <"$in0")
{ head -c 44 "$in0"; head -c $((size - 44)) /dev/zero | tr '\0' '\177'; } >"$work/hold.wav"
FXHOST_BROKEN_HOLD_ON=32639
export FXHOST_BROKEN_HOLD_ON

setsid "$@" "$work/hold.wav" "$work/hold.wav" -o "$work/out/diff.wav" \
  >"$work/stdout" 2>"$work/stderr" &
pid=$!
# The temporary output exists once fxhost's handlers are in place, just
# before the plug-in is called.
waited=0
until [ -n "$(ls -A "$work/out")" ]; do
  sleep 0.1
  waited=$((waited + 1))
  [ $waited -lt 1200 ] || { echo "no temporary output in 120 s"; kill -KILL -$pid; exit 1; }
done
kill -INT $pid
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
cat "$work/stdout" "$work/stderr"

fail() { echo "pair_interrupt: $*"; exit 1; }
[ "$status" != 137 ] || fail "still running 60 s after the interrupt"
[ "$status" = "$want" ] || fail "exit status $status, expected $want"
[ -z "$(ls -A "$work/out")" ] || fail "left behind: $(ls -A "$work/out")"
echo "pair_interrupt: ended by the interruption with status $status, nothing left"
