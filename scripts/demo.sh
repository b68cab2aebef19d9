#!/usr/bin/env bash
# Builds quorvane-spectrum in Release (in build/demo of the repository) and runs it in the
# directory this script was called from, so that FILE and plot paths are taken relative to it.
# With no arguments it analyses its built-in signal, with standard input from /dev/null (the tool
# refuses to ignore a pipe on standard input, which the script's caller may have left it). Nothing
# is written into the repository except the build directory.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$repo/scripts/packages.sh"
quorvane_require_packages "${QUORVANE_BUILD_PACKAGES[@]}"

(cd "$repo" && cmake --preset demo >/dev/null && cmake --build --preset demo --target quorvane-spectrum >/dev/null)
tool="$repo/build/demo/tools/spectrum/quorvane-spectrum"
if [ $# -eq 0 ]; then
    exec "$tool" </dev/null
fi
exec "$tool" "$@"
