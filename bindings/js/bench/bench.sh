#!/usr/bin/env bash
# The benchmark of the npm package: bench.mjs (quorvane against fft.js, webfft, kissfft-wasm and
# meyda, installed here as this folder's dev dependencies) and native.c (the native library on the
# same machine, from a native build: build/demo by default, `cmake --preset demo` makes one).
# Usage: bench.sh [native-build-dir]   (the wasm module must be built: scripts/web_check.sh)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repository="$(cd "$here/../../.." && pwd)"
native="${1:-$repository/build/demo}"
sizes=(256 1024 4096 65536)
cd "$here"
[ -d node_modules/fft.js ] || npm install --no-package-lock --no-audit --no-fund
node --no-experimental-fetch bench.mjs "${sizes[@]}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -std=c99 -I"$repository/capi/include" -I"$native/capi/include" -I"$repository/runtime/include" \
   native.c -o "$work/native" -L"$native" -lquorvane -Wl,-rpath,"$native" -lm
echo "native library, microseconds per call:"
"$work/native" "${sizes[@]}"
