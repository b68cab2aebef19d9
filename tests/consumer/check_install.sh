#!/usr/bin/env bash
# Installs a build to a staging prefix and builds the examples against the installed files alone:
# C++ through find_package and through pkg-config, C through pkg-config, C# through Quorvane.dll
# (when mcs and mono are there). Each example checks its own result. Then the versions (SONAME,
# CMake package compatibility, the header's macro against quorvane_version()), and the .pc file
# of a tree configured with an absolute libdir.
# Usage: check_install.sh <build-dir | archive.tar.gz> <source-dir> <work-dir> <libdir> <shared: ON|OFF>
set -euo pipefail
build="$1"; source="$2"; work="$3"; libdir="$4"; shared="$5"

rm -rf "$work"
stage="$work/stage"
if [[ $build == *.tar.gz ]]; then
    # An archive of `--target package`: its one top folder is the prefix.
    mkdir -p "$stage"
    tar -xzf "$build" -C "$stage" --strip-components=1
else
    cmake --install "$build" --prefix "$stage" >/dev/null
fi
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

fail() { echo "check_install: $*" >&2; exit 1; }
echo "-- the licence and the third-party notice, in share/doc/Quorvane"
for notice in LICENSE THIRD-PARTY-NOTICES.txt; do
    [ -f "$stage/share/doc/Quorvane/$notice" ] || fail "the install has no share/doc/Quorvane/$notice"
done
grep -q "GPL-2.0-or-later" "$stage/share/doc/Quorvane/THIRD-PARTY-NOTICES.txt" ||
    fail "share/doc/Quorvane/THIRD-PARTY-NOTICES.txt names no licence"
version="$(pkg-config --modversion quorvane)"
IFS=. read -r major minor patch <<<"$version"
[ -n "$patch" ] || fail "quorvane.pc has version '$version', not major.minor.patch"

echo "-- the header's version and quorvane_version(), $version"
cat >"$work/version.c" <<'C'
#include <stdio.h>
#include <string.h>

#include "quorvane/quorvane.h"

int main(void) {
    printf("%s %s\n", QUORVANE_VERSION_STRING, quorvane_version());
    return strcmp(QUORVANE_VERSION_STRING, quorvane_version()) != 0;
}
C
# shellcheck disable=SC2046
cc -std=c89 -Wall -Wextra -pedantic -Werror "$work/version.c" -o "$work/version" \
    $(pkg-config "${pkg_flags[@]}" quorvane) -lm "$rpath"
[ "$("$work/version")" = "$version $version" ] || fail "header and library versions: $("$work/version"), quorvane.pc: $version"

# Before 1.0 each minor version may break the ABI: the SONAME and the CMake package carry it.
if [ "$major" = 0 ]; then soname="libquorvane.so.0.$minor"; else soname="libquorvane.so.$major"; fi
if [ "$shared" = ON ]; then
    echo "-- SONAME $soname"
    readelf -d "$stage/$libdir/libquorvane.so" | grep -qF "Library soname: [$soname]" ||
        fail "the SONAME is not $soname: $(readelf -d "$stage/$libdir/libquorvane.so" | grep SONAME)"
fi
echo "-- which requested versions the CMake package accepts"
cat >"$work/compatible.cmake" <<'CMAKE'
string(REPLACE "." ";" parts "${PACKAGE_FIND_VERSION}")
list(GET parts 0 PACKAGE_FIND_VERSION_MAJOR)
list(GET parts 1 PACKAGE_FIND_VERSION_MINOR)
list(GET parts 2 PACKAGE_FIND_VERSION_PATCH)
set(PACKAGE_FIND_VERSION_COUNT 3)
include("${VERSION_FILE}")
message(STATUS "compatible=${PACKAGE_VERSION_COMPATIBLE}")
CMAKE
accepts() {
    cmake -DVERSION_FILE="$stage/$libdir/cmake/Quorvane/QuorvaneConfigVersion.cmake" -DPACKAGE_FIND_VERSION="$1" \
        -P "$work/compatible.cmake" | grep -qx -- '-- compatible=TRUE'
}
# requested version | accepted?
cases=("$major.$minor.0 yes" "$major.$minor.$patch yes" "$major.$((minor + 1)).0 no" "$((major + 1)).0.0 no")
if [ "$major" = 0 ]; then
    [ "$minor" = 0 ] || cases+=("0.$((minor - 1)).0 no")
else
    cases+=("$((major - 1)).0.0 no")
    [ "$minor" = 0 ] || cases+=("$major.$((minor - 1)).0 yes")
fi
for case in "${cases[@]}"; do
    read -r requested expected <<<"$case"
    if accepts "$requested"; then accepted=yes; else accepted=no; fi
    [ "$accepted" = "$expected" ] || fail "find_package(Quorvane $requested) against $version: accepted $accepted, expected $expected"
done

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

echo "-- quorvane.pc with an absolute libdir (and the include directory under the prefix)"
# Configuring is enough: the .pc file is installed by itself, as the pkgconfig component.
absolute="$work/absolute"
cmake -S "$source" -B "$absolute/build" -G Ninja -DCMAKE_INSTALL_LIBDIR="$absolute/lib64" \
    -DQUORVANE_SHARED="$shared" -DQUORVANE_TESTS=OFF -DQUORVANE_TOOLS=OFF -DQUORVANE_BENCH=OFF -DQUORVANE_DOTNET=OFF >/dev/null
cmake --install "$absolute/build" --prefix "$absolute/prefix" --component pkgconfig >/dev/null
pc="$absolute/lib64/pkgconfig/quorvane.pc"
[ -f "$pc" ] || fail "no $pc"
read -ra cflags <<<"$(PKG_CONFIG_PATH="$absolute/lib64/pkgconfig" pkg-config --cflags quorvane)"
read -ra libs <<<"$(PKG_CONFIG_PATH="$absolute/lib64/pkgconfig" pkg-config --libs quorvane)"
words=$(printf '%s\n' "${cflags[@]}" "${libs[@]}")
for word in "-I$absolute/prefix/include" "-L$absolute/lib64" -lquorvane; do
    grep -qxF -- "$word" <<<"$words" || fail "pkg-config gives '${cflags[*]} ${libs[*]}', without $word; $pc:
$(cat "$pc")"
done
