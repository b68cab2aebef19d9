#!/usr/bin/env bash
# Builds quorvane-spectrum in Release and runs it on its built-in signal.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
quorvane_require_packages "${QUORVANE_BUILD_PACKAGES[@]}"

cmake --preset release -DQUORVANE_TESTS=OFF >/dev/null
cmake --build --preset release --target quorvane-spectrum
./build/release/tools/spectrum/quorvane-spectrum "$@"
