#!/usr/bin/env bash
# Which versions find_package(Quorvane X) accepts, for a 0.x release and for one from 1.0 on: a copy
# of the source tree with its project() version set to each, configured, and its generated
# QuorvaneConfigVersion.cmake asked through find_package itself (beside a stand-in config file, so
# that nothing needs building). A table of cases: version of the copy, requested version, accepted?
# Usage: version_compatibility_test.sh SOURCE-DIR WORK-DIR
set -euo pipefail
source_dir="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work"
off=(-DQUORVANE_TESTS=OFF -DQUORVANE_TOOLS=OFF -DQUORVANE_BENCH=OFF -DQUORVANE_DOTNET=OFF -DQUORVANE_PYTHON=OFF)

cases=(
    "0.3.0 0.3.0 yes" "0.3.0 0.3 yes" "0.3.0 0.2.0 no" "0.3.0 0.4.0 no" "0.3.0 1.0.0 no" "0.3.0 0 no"
    "1.0.0 1.0.0 yes" "1.0.0 1 yes" "1.0.0 0.9.0 no" "1.0.0 1.1.0 no" "1.0.0 2.0.0 no"
    "1.4.2 1.2.0 yes" "1.4.2 1.4.2 yes" "1.4.2 1.4.3 no" "1.4.2 2.0.0 no"
)

# configured VERSION: the copy's package folder (its version file and a stand-in config file).
configured() {
    local version="$1" copy="$work/source-$1"
    if [ ! -d "$work/package-$version" ]; then
        mkdir -p "$copy"
        tar -c --exclude=./build --exclude=./.git -C "$source_dir" . | tar -x -C "$copy"
        sed -i "0,/^    VERSION [0-9.]*$/s//    VERSION $version/" "$copy/CMakeLists.txt"
        grep -qx "    VERSION $version" "$copy/CMakeLists.txt" ||
            { echo "no project() VERSION line to set in $copy/CMakeLists.txt" >&2; return 1; }
        cmake -S "$copy" -B "$work/build-$version" "${off[@]}" >"$work/build-$version.log" 2>&1 ||
            { echo "the copy at $version does not configure:" >&2; tail -20 "$work/build-$version.log" >&2; return 1; }
        mkdir -p "$work/package-$version"
        cp "$work/build-$version/QuorvaneConfigVersion.cmake" "$work/package-$version/"
        echo 'set(Quorvane_STAND_IN TRUE)' >"$work/package-$version/QuorvaneConfig.cmake"
    fi
    echo "$work/package-$version"
}

failures=0
for case in "${cases[@]}"; do
    read -r version requested expected <<<"$case"
    package="$(configured "$version")" || { failures=$((failures + 1)); continue; }
    probe="$work/probe"
    rm -rf "$probe"
    mkdir -p "$probe"
    cat >"$probe/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.23)
project(probe NONE)
find_package(Quorvane $requested CONFIG PATHS "$package" NO_DEFAULT_PATH)
message(STATUS "found=\${Quorvane_FOUND}")
CMAKE
    if ! cmake -S "$probe" -B "$probe/build" >"$probe.log" 2>&1; then
        echo "find_package(Quorvane $requested) against $version: the probe did not configure:" >&2
        tail -10 "$probe.log" >&2
        failures=$((failures + 1))
        continue
    fi
    if grep -qx -- '-- found=1' "$probe.log"; then accepted=yes; else accepted=no; fi
    if [ "$accepted" = "$expected" ]; then
        echo "find_package(Quorvane $requested) against $version: accepted $accepted"
    else
        echo "find_package(Quorvane $requested) against $version: accepted $accepted, expected $expected" >&2
        failures=$((failures + 1))
    fi
done
echo "${#cases[@]} cases: $(( ${#cases[@]} - failures )) passed, $failures failed"
[ "$failures" = 0 ]
