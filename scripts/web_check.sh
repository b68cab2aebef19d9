#!/usr/bin/env bash
# The npm package as a user gets it: builds the WebAssembly module with Debian's emscripten
# (bindings/js, preset wasm: FFTW 3.3.10 from the checked tarball, built once and kept in the
# cache) and the library's C++ tests that run under Node (run by CTest), packs the package with `npm pack`, installs the tarball into a fresh project with npm
# offline, and runs the package's node tests there against the installed copy; then the browser
# test of examples/web, when QUORVANE_WEB_BROWSER is not 0, in headless Chromium.
# Caches under ${XDG_CACHE_HOME:-$HOME/.cache}/quorvane: the FFTW source, FFTW built for wasm
# (fftw-wasm/, keyed by its inputs) and npm's cache (npm/).
# Usage: web_check.sh [build-dir]   (default build/wasm)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
quorvane_require_packages "${QUORVANE_BUILD_PACKAGES[@]}" "${QUORVANE_WEB_PACKAGES[@]}" googletest
command -v npm >/dev/null || quorvane_require_packages "${QUORVANE_WEB_NPM_PACKAGES[@]}"

repository=$(pwd)
cache="${XDG_CACHE_HOME:-$HOME/.cache}/quorvane"
build="${1:-build/wasm}"
export NODE_PATH=/usr/share/nodejs  # Debian's emscripten finds its node modules there
unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER  # no compiler cache for emscripten
export QUORVANE_FFTW_SOURCE="$(bash scripts/fftw_source.sh "$cache")"
export QUORVANE_FFTW_CACHE="$cache/fftw-wasm"
export npm_config_cache="$cache/npm" npm_config_update_notifier=false npm_config_fund=false npm_config_audit=false

echo "-- WebAssembly module"
cmake -S bindings/js -B "$build" --preset wasm -DQUORVANE_JS_CXX_TESTS=ON
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-2}"

echo "-- the library's C++ tests under Node"
ctest --test-dir "$build" --output-on-failure --timeout 600 -j"${CMAKE_BUILD_PARALLEL_LEVEL:-2}"

echo "-- npm pack"
out="$repository/$build/npm"
rm -rf "$out" && mkdir -p "$out"
cp LICENSE bindings/js/LICENSE
(cd bindings/js && npm pack --silent --pack-destination "$out" >/dev/null)
tarball=$(ls "$out"/quorvane-*.tgz)
tar -tzf "$tarball" | sort > "$out/contents.txt"
for wanted in package/package.json package/index.js package/index.d.ts package/src/core.js \
              package/dist/quorvane_wasm.mjs package/worklet/analyser-processor.js package/worklet/analyser-node.js \
              package/README.md package/LICENSE; do
    grep -qx "$wanted" "$out/contents.txt" || { echo "web_check.sh: $wanted is not in $tarball" >&2; exit 1; }
done

echo "-- a fresh project installs the tarball offline and runs the tests against it"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/app"
cp -r bindings/js/test "$work/app/test"
cat > "$work/app/package.json" <<'JSON'
{ "name": "quorvane-consumer", "private": true, "type": "module" }
JSON
(cd "$work/app" && npm install --offline --no-save --silent "$tarball")
(cd "$work/app" && node --input-type=module -e "
const where = import.meta.resolve('quorvane');
if (!where.includes('/app/node_modules/quorvane/')) { console.error('quorvane resolves to', where); process.exit(1); }
const q = await import('quorvane');
console.log('installed quorvane', q.version, 'at', where);")
(cd "$work/app" && node --test test/*.test.mjs)

if [ "${QUORVANE_WEB_BROWSER:-1}" != "0" ] && [ -f examples/web/test/browser_test.mjs ]; then
    echo "-- browser test (headless Chromium)"
    bash examples/web/test/run.sh "$work/app"
fi
