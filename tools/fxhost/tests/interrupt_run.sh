# What the interrupt tests share, sourced by them (POSIX sh): the input on
# which the broken plug-in holds, and the waits around the interrupt. Each
# test sets `pid` to the run it started, leading a session of its own.

# hold_input IN0 OUT: OUT is IN0 (16-bit WAV, 44-byte header) with every
# sample 32639 (bytes 0x7F), on which the broken plug-in holds until its
# process is ended.
FXHOST_BROKEN_HOLD_ON=32639
export FXHOST_BROKEN_HOLD_ON
hold_input() {
  size=$(wc -c <"$1")
  { head -c 44 "$1"; head -c $((size - 44)) /dev/zero | tr '\0' '\177'; } >"$2"
}

# await WHAT COMMAND...: waits until COMMAND succeeds; after 120 s says that
# WHAT did not happen, kills the run and fails.
await() {
  what="$1"
  shift
  waited=0
  until "$@"; do
    sleep 0.1
    waited=$((waited + 1))
    [ $waited -lt 1200 ] || { echo "$what in 120 s"; kill -KILL -$pid; exit 1; }
  done
}

# end_of_run: waits for the run to end, its exit status into `status`. A run
# that does not end on the interrupt is killed 60 s later (status 137), so
# that it fails here rather than by the test's time limit.
end_of_run() {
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
}
