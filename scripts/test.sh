#!/usr/bin/env bash
# Builds everything in Release and runs the whole test suite through CTest.
# QUORVANE_PRESET picks another configure preset (see CMakePresets.json); CI uses "ci".
# QUORVANE_CTEST_EXCLUDE (a regular expression of test names) leaves those tests out.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
quorvane_require_packages "${QUORVANE_BUILD_PACKAGES[@]}" "${QUORVANE_TEST_PACKAGES[@]}" \
    "${QUORVANE_PYTHON_PACKAGES[@]}"

preset="${QUORVANE_PRESET:-release}"
cmake --preset "$preset"
cmake --build --preset "$preset"
exclude=()
[ -z "${QUORVANE_CTEST_EXCLUDE:-}" ] || exclude=(-E "$QUORVANE_CTEST_EXCLUDE")
ctest --preset "$preset" -j "$(nproc)" "${exclude[@]}"
