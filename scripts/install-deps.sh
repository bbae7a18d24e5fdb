#!/bin/sh
# Installs what the build and the tests need on Debian 12 (run as root):
# among them headless Chromium, its driver and Selenium for the tests of the
# HTML report in a real browser.
# Packages already present are left alone, so a second run costs nothing.
# The Windows build also fetches Debian source packages at build time
# (cmake/fetch-debian-source.sh: apt-get source, unpacked by dpkg-dev).
set -eu

PACKAGES="cmake make g++ googletest libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-i686-posix clang lld llvm libclang-rt-14-dev valgrind
  libsndfile1-dev libhwy-dev libvolk2-dev wine wine32:i386 zip
  nlohmann-json3-dev unicode-data dpkg-dev pkgconf libkissfft-dev libsamplerate0-dev libebur128-dev libxml2-dev
  libxml2-utils zlib1g-dev libz-mingw-w64-dev chromium chromium-driver python3-selenium
  sox"

missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" != 0 ]; then
  echo "install-deps: missing packages:$missing (run this script as root to install them)" >&2
  exit 1
fi
# Wine's 32-bit half comes from the i386 architecture.
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
# shellcheck disable=SC2086
apt-get install -y -q --no-install-recommends $missing
