#!/usr/bin/env bash
# Compiles quorvane.h, the header C programs include (and through it export.h and version.h), in
# every C dialect from C89 to C23 and every C++ dialect from C++98 to C++23, with gcc and clang where
# they are installed, at -Wall -Wextra -pedantic -Werror, with and without QUORVANE_SHARED.
# Usage: check_dialects.sh <work-dir> <include-dir>...
set -euo pipefail
work="$1"; shift
includes=()
for dir in "$@"; do includes+=("-I$dir"); done

mkdir -p "$work"
source_file="$work/includes_quorvane.c"
cat >"$source_file" <<'C'
#include "quorvane/quorvane.h"
#include "quorvane/quorvane.h" /* twice: the include guard holds */
int main(void) {
    quorvane_calculator* c = 0;
    const char* headers = QUORVANE_VERSION_STRING; /* quorvane/version.h, through quorvane.h */
    quorvane_status s = quorvane_calculator_create(4, 0, 0, 0, 0, &c);
    quorvane_calculator_destroy(c);
    return quorvane_status_message(s) == 0 || quorvane_version() == headers || QUORVANE_VERSION_MAJOR < 0;
}
C

c_dialects=(c89 c99 c11 c17 c2x)
cxx_dialects=(c++98 c++11 c++14 c++17 c++20 c++2b)
compilers=0
failed=0
for pair in "gcc g++" "clang clang++"; do
    read -r cc cxx <<<"$pair"
    command -v "$cc" >/dev/null && command -v "$cxx" >/dev/null || { echo "skipped: $cc/$cxx not installed"; continue; }
    compilers=$((compilers + 1))
    for shared in "" "-DQUORVANE_SHARED"; do
        for std in "${c_dialects[@]}"; do
            if "$cc" -std="$std" -Wall -Wextra -pedantic -Wstrict-prototypes -Werror $shared "${includes[@]}" \
                -fsyntax-only -x c "$source_file"; then
                echo "ok: $cc -std=$std $shared"
            else
                echo "FAILED: $cc -std=$std $shared"; failed=1
            fi
        done
        for std in "${cxx_dialects[@]}"; do
            if "$cxx" -std="$std" -Wall -Wextra -pedantic -Werror $shared "${includes[@]}" \
                -fsyntax-only -x c++ "$source_file"; then
                echo "ok: $cxx -std=$std $shared"
            else
                echo "FAILED: $cxx -std=$std $shared"; failed=1
            fi
        done
    done
done
[ $compilers -gt 0 ] || { echo "neither gcc nor clang is installed" >&2; exit 1; }
exit $failed
