#!/usr/bin/env bash
# Runs browser_test.mjs: puppeteer-core from the npm registry (by name, into the cache, with npm's
# cache there too), quorvane-spectrum from a native build (QUORVANE_SPECTRUM, else build/ci's or
# build/demo's, built with the demo preset when there is none).
set -euo pipefail
repository="$(cd "$(dirname "$0")/../../.." && pwd)"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/quorvane"
tools="$cache/web-tools"
export npm_config_cache="$cache/npm" npm_config_update_notifier=false npm_config_fund=false npm_config_audit=false
if [ ! -f "$tools/node_modules/puppeteer-core/package.json" ]; then
    mkdir -p "$tools"
    echo '{ "name": "quorvane-web-tools", "private": true }' > "$tools/package.json"
    (cd "$tools" && npm install --no-package-lock --silent puppeteer-core)
fi
if [ -z "${QUORVANE_SPECTRUM:-}" ]; then
    for build in build/ci build/demo; do
        if [ -x "$repository/$build/tools/spectrum/quorvane-spectrum" ]; then
            QUORVANE_SPECTRUM="$repository/$build/tools/spectrum/quorvane-spectrum"
            break
        fi
    done
fi
if [ -z "${QUORVANE_SPECTRUM:-}" ]; then
    (cd "$repository" && cmake --preset demo >/dev/null && cmake --build --preset demo -j"${CMAKE_BUILD_PARALLEL_LEVEL:-2}" >/dev/null)
    QUORVANE_SPECTRUM="$repository/build/demo/tools/spectrum/quorvane-spectrum"
fi
export QUORVANE_SPECTRUM PUPPETEER_DIR="$tools"
node --test "$repository/examples/web/test/browser_test.mjs"
