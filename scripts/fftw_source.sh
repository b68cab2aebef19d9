#!/usr/bin/env bash
# Fetches the FFTW source that libquorvane's bundled FFTW is built from: the upstream tarball inside
# Debian's source package of fftw3 (apt-get source, from the Debian archive this machine's apt
# configuration names), checked against the SHA-256 in cmake/fftw3.sha256. apt runs with a private
# configuration and state folder of its own; the machine's apt configuration is only read.
# Prints the tarball's path. Repeated runs reuse the checked tarball from the cache folder.
# Usage: fftw_source.sh [cache-dir]   (default ${XDG_CACHE_HOME:-$HOME/.cache}/quorvane)
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
source "$repo/scripts/debian_archive.sh"
cache="${1:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvane}"

read -r sha256 tarball < "$repo/cmake/fftw3.sha256"
# The upstream version is in the tarball's name: fftw3_3.3.10.orig.tar.gz.
upstream_version="${tarball#fftw3_}"
upstream_version="${upstream_version%.orig.tar.gz}"
store="$cache/fftw3-$sha256"
if [ -f "$store/$tarball" ] && (cd "$store" && echo "$sha256  $tarball" | sha256sum --check --status); then
    echo "$store/$tarball"
    exit 0
fi

archive="$(quorvane_debian_archive)"
codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
work="$(mktemp -d)"
chmod 755 "$work"  # apt's download user must reach its folders
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/sources.list.d" "$work/lists/partial" "$work/cache/archives/partial" "$work/download"
cat > "$work/sources.list.d/debian-source.sources" <<SOURCES
Types: deb-src
URIs: $archive
Suites: $codename
Components: main
Signed-By: $QUORVANE_DEBIAN_KEYRING
SOURCES
apt_options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/sources.list.d"
             -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o Debug::NoLocking=1)
if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
    # apt downloads as its unprivileged user _apt, which must be able to write there.
    chown -R _apt "$work/lists" "$work/download"
fi
apt-get "${apt_options[@]}" update -qq >&2
# The source package's own version is whatever the release carries; the tarball's hash pins FFTW.
(cd "$work/download" && apt-get "${apt_options[@]}" source --download-only -qq "fftw3" >&2)
if [ ! -f "$work/download/$tarball" ]; then
    echo "fftw_source.sh: Debian's fftw3 source package in $codename has no $tarball (FFTW" \
         "$upstream_version); it holds: $(ls "$work/download")" >&2
    exit 1
fi
if ! (cd "$work/download" && echo "$sha256  $tarball" | sha256sum --check --status); then
    echo "fftw_source.sh: $tarball has SHA-256 $(sha256sum "$work/download/$tarball" | cut -d' ' -f1)," \
         "not the $sha256 that cmake/fftw3.sha256 pins" >&2
    exit 1
fi
mkdir -p "$store"
cp "$work/download/$tarball" "$store/$tarball.partial"
mv "$store/$tarball.partial" "$store/$tarball"
echo "$store/$tarball"
