#!/usr/bin/env bash
# Builds quorvane-spectrum in Release and runs it; with no arguments it analyses its built-in signal.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
quorvane_require_packages "${QUORVANE_BUILD_PACKAGES[@]}"

cmake --preset demo >/dev/null
cmake --build --preset demo --target quorvane-spectrum >/dev/null
./build/demo/tools/spectrum/quorvane-spectrum "$@"
