#!/usr/bin/env bash
# Makes a Debian 11 (bullseye) root for one architecture, from the Debian archive this machine's
# apt configuration names: glibc 2.31 and GCC 10's libstdc++, what the package's Linux libraries are
# built against (as a sysroot, with clang) so that they load on every glibc from 2.31 on, and where
# the consumer test runs. Absolute symbolic links inside are made relative, so that a linker using
# the root as its sysroot never reaches the host's libraries through them.
# An amd64 root is a complete system (debootstrap's both stages); a foreign one (arm64) is unpacked
# only, which is what a sysroot and qemu-user's -L need. Repeated runs reuse a finished root.
# SUITE (default bullseye) and PACKAGES (a comma-separated list added to the sysroot's) make other
# roots: the Python wheels' test roots (bullseye and bookworm with python3, numpy, venv and
# Python's headers, and no FFTW and no compiler).
# Usage: debian_root.sh ARCH DIR [SUITE [PACKAGES]]   (ARCH: amd64 or arm64). Needs root (debootstrap).
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
source "$repo/scripts/debian_archive.sh"
arch="${1:?usage: debian_root.sh ARCH DIR}"
root="${2:?usage: debian_root.sh ARCH DIR}"
suite="${3:-bullseye}"
# libc6-dev and the suite's libstdc++ headers: the sysroot. The rest of what the tests run comes
# with minbase.
case "$suite" in
    bullseye) packages=libc6-dev,libstdc++-10-dev ;;
    bookworm) packages=libc6-dev,libstdc++-12-dev ;;
    *) echo "debian_root.sh: SUITE is '$suite'; bullseye or bookworm" >&2; exit 1 ;;
esac
[ -z "${4:-}" ] || packages="$packages,$4"
# One maker of a root at a time: a second run (another CI run, or a background maker left by one
# that failed) waits for the first, then finds the root made.
mkdir -p "$(dirname "$root")"
exec {lock}>"$root.lock"
flock "$lock"
stamp="$root/.quorvane-root"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$suite $arch $packages" ]; then
    exit 0
fi
case "$arch" in
    amd64|arm64) ;;
    *) echo "debian_root.sh: ARCH is '$arch'; amd64 or arm64" >&2; exit 1 ;;
esac
rm -rf "$root"
mkdir -p "$root"
archive="$(quorvane_debian_archive)"
host_arch="$(dpkg --print-architecture)"
if [ "$arch" = "$host_arch" ]; then
    debootstrap --variant=minbase --arch="$arch" --include="$packages" --keyring="$QUORVANE_DEBIAN_KEYRING" \
        "$suite" "$root" "$archive" >"$root.log" 2>&1 || { tail -20 "$root.log" >&2; exit 1; }
else
    debootstrap --foreign --variant=minbase --arch="$arch" --include="$packages" \
        --keyring="$QUORVANE_DEBIAN_KEYRING" "$suite" "$root" "$archive" >"$root.log" 2>&1 ||
        { tail -20 "$root.log" >&2; exit 1; }
    # The first stage unpacks the base system only; the included packages wait as .deb files.
    for deb in "$root"/var/cache/apt/archives/*.deb; do
        dpkg-deb --extract "$deb" "$root"
    done
fi
while IFS= read -r -d '' link; do
    target="$(readlink "$link")"
    ln -sfn "$(realpath --no-symlinks --relative-to="$(dirname "$link")" "$root$target")" "$link"
done < <(find "$root/usr" "$root/lib" "$root/lib64" -type l -lname '/*' -print0 2>/dev/null)
echo "$suite $arch $packages" > "$stamp"
