#!/bin/sh
# fxhost writing onto a full disk: a 64 KiB file system made for the test
# (tmpfs, so root only; the test is skipped where it cannot be mounted).
# An output and --plot that do not fit end with status 6 and the system's
# words for a full disk, and leave the file system as empty as it was.
#   full_disk.sh DIR INPUT COMMAND...   (COMMAND: runner, fxhost, plug-in)
set -u
dir="$1"
input="$2"
shift 2
mkdir -p "$dir"
if ! mount -t tmpfs -o size=64k fxhost-full "$dir" 2>/dev/null; then
  echo "full_disk: cannot mount a small file system here; skipped"
  exit 77
fi
trap 'umount "$dir"' EXIT
status=0
check() {
  what="$1"
  shift
  out="$("$@" 2>&1)"
  code=$?
  echo "$what: status $code: $out"
  if [ "$code" != 6 ]; then
    echo "$what: exit status $code, expected 6"
    status=1
  fi
  if ! printf '%s\n' "$out" | grep -Eq "^fxhost: cannot write [^ ]*: (System error : )?(No space left on device|Disk full|There is not enough space on the disk)"; then
    echo "$what: no message that names the full disk"
    status=1
  fi
  if [ -n "$(ls -A "$dir")" ]; then
    echo "$what: left behind: $(ls -A "$dir")"
    status=1
  fi
}
check plot "$@" "$input" "$input" -o "$dir/../full-disk-out.wav" --plot "$dir/picture.svg"
check output "$@" "$input" "$input" -o "$dir/out.wav"
exit $status
