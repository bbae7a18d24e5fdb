#!/bin/sh
# Fetches a Debian source package and unpacks it with Debian's patches applied.
#
#   fetch-debian-source.sh PACKAGE VERSION DEST
#
# VERSION is the version to fetch (that of the native -dev package, so that
# both builds use the same source); if the archive no longer has it, the
# current one is taken. apt-get reads the system's own package sources,
# turned into source entries in a private folder, so that nothing of the
# system's apt state changes; it checks the files against the signed index,
# and dpkg-source checks them against the package's description.
set -eu
pkg="$1"
version="$2"
dest="$3"

work="$(mktemp -d "${TMPDIR:-/tmp}/debian-source.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/parts" "$work/lists/partial" "$work/cache/archives/partial"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && sed 's/^Types:.*deb\b.*$/Types: deb-src/' "$f" >"$work/parts/$(basename "$f")"
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] && sed -n 's/^deb \(.*\)$/deb-src \1/p' "$f" >>"$work/parts/from-lists.list"
done
o="-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts=$work/parts"
o="$o -o Dir::State::Lists=$work/lists -o Dir::Cache=$work/cache -o APT::Sandbox::User=root"
# shellcheck disable=SC2086
apt-get $o -q update >"$work/update.log" 2>&1 || { cat "$work/update.log" >&2; exit 1; }
cd "$work"
# shellcheck disable=SC2086
if ! apt-get $o -q source --download-only "$pkg=$version" >fetch.log 2>&1; then
  echo "fetch-debian-source: $pkg $version is not in the archive; fetching its current version" >&2
  # shellcheck disable=SC2086
  apt-get $o -q source --download-only "$pkg" >fetch.log 2>&1 || { cat fetch.log >&2; exit 1; }
fi
dpkg-source --no-copy -x ./*.dsc unpacked >unpack.log 2>&1 || { cat unpack.log >&2; exit 1; }
rm -rf "$dest"
mkdir -p "$(dirname "$dest")"
mv unpacked "$dest"
echo "fetch-debian-source: $(basename ./*.dsc .dsc) unpacked in $dest"
