#!/usr/bin/env bash
# Installs a build to a staging prefix and builds the examples against the installed files alone:
# C++ through find_package and through pkg-config, C through pkg-config, C# through Quorvane.dll
# (when mcs and mono are there). Each example checks its own result.
# Usage: check_install.sh <build-dir> <source-dir> <work-dir> <libdir> <shared: ON|OFF>
set -euo pipefail
build="$1"; source="$2"; work="$3"; libdir="$4"; shared="$5"

rm -rf "$work"
stage="$work/stage"
cmake --install "$build" --prefix "$stage" >/dev/null
export PKG_CONFIG_PATH="$stage/$libdir/pkgconfig"
pkg_flags=(--cflags --libs)
[ "$shared" = ON ] || pkg_flags+=(--static)
rpath="-Wl,-rpath,$stage/$libdir"

echo "-- C++ through find_package"
cmake -S "$source/examples/cpp" -B "$work/cpp" -G Ninja -DCMAKE_PREFIX_PATH="$stage" >/dev/null
cmake --build "$work/cpp" >/dev/null
"$work/cpp/quorvane_cpp_example"

echo "-- C++ through pkg-config"
# shellcheck disable=SC2046
c++ -std=c++17 "$source/examples/cpp/main.cpp" -o "$work/cpp_pc" $(pkg-config "${pkg_flags[@]}" quorvane) "$rpath"
"$work/cpp_pc"

echo "-- C through pkg-config"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -pedantic -Werror "$source/examples/c/main.c" -o "$work/c_pc" \
    $(pkg-config "${pkg_flags[@]}" quorvane) -lm "$rpath"
"$work/c_pc"

assembly_dir="$stage/$libdir/cli/quorvane"
if [ -f "$assembly_dir/Quorvane.dll" ] && command -v mcs >/dev/null && command -v mono >/dev/null; then
    echo "-- C# on Mono through Quorvane.dll"
    mcs -nologo -warnaserror+ -r:"$assembly_dir/Quorvane.dll" -r:Facades/netstandard.dll -out:"$work/Example.exe" "$source/examples/csharp/Example.cs"
    MONO_PATH="$assembly_dir" LD_LIBRARY_PATH="$stage/$libdir" mono "$work/Example.exe"
fi

if [ -x "$stage/bin/quorvane-spectrum" ]; then
    echo "-- quorvane-spectrum from a moved prefix, with no loader path"
    # Its RUNPATH is $ORIGIN-relative: the copy finds the copied library, not the build tree's.
    readelf -d "$stage/bin/quorvane-spectrum" | grep -E 'R(UN)?PATH' | grep -qF '$ORIGIN/../'"$libdir" ||
        { [ "$shared" = OFF ] || { echo "quorvane-spectrum has no \$ORIGIN RUNPATH" >&2; exit 1; }; }
    cp -a "$stage" "$work/moved"
    rm -rf "$stage"
    (cd / && env -u LD_LIBRARY_PATH XDG_CACHE_HOME="$work/cache" "$work/moved/bin/quorvane-spectrum" --n 64 --peaks 1 </dev/null |
        grep -q 'strongest peaks') || { echo "the moved quorvane-spectrum did not run" >&2; exit 1; }
    mv "$work/moved" "$stage"
fi
