#!/bin/sh
# Interrupts fxhost process on one pair while the plug-in holds on its first
# block, and checks that it ended by the interruption and removed its
# temporary output.
#   pair_interrupt.sh WORK IN0 EXIT COMMAND...
# COMMAND (up to the plug-in: the broken one, which holds on
# FXHOST_BROKEN_HOLD_ON) gets "WORK/hold.wav WORK/hold.wav -o WORK/out/diff.wav"
# appended; EXIT is the status it must end with.
set -eu
. "$(dirname "$0")/interrupt_run.sh"
work="$1" in0="$2" want="$3"
shift 3
rm -rf "$work"
mkdir -p "$work/out"
hold_input "$in0" "$work/hold.wav"

setsid "$@" "$work/hold.wav" "$work/hold.wav" -o "$work/out/diff.wav" \
  >"$work/stdout" 2>"$work/stderr" &
pid=$!
# The temporary output exists once fxhost's handlers are in place, just
# before the plug-in is called.
temporary_made() { [ -n "$(ls -A "$work/out")" ]; }
await "no temporary output" temporary_made
kill -INT $pid
end_of_run
cat "$work/stdout" "$work/stderr"

fail() { echo "pair_interrupt: $*"; exit 1; }
[ "$status" != 137 ] || fail "still running 60 s after the interrupt"
[ "$status" = "$want" ] || fail "exit status $status, expected $want"
[ -z "$(ls -A "$work/out")" ] || fail "left behind: $(ls -A "$work/out")"
echo "pair_interrupt: ended by the interruption with status $status, nothing left"
