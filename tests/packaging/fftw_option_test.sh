#!/usr/bin/env bash
# QUORVANE_FFTW's refusals at configure time: each bad choice stops CMake with a message that says
# what was wrong. A table of cases: cache settings, then a part of the message expected.
# Usage: fftw_option_test.sh SOURCE-DIR WORK-DIR
set -euo pipefail
source_dir="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work"
printf 'not FFTW\n' > "$work/wrong.tar.gz"
wrong_sha256="$(sha256sum "$work/wrong.tar.gz" | cut -d' ' -f1)"
off=(-DQUORVANE_TESTS=OFF -DQUORVANE_TOOLS=OFF -DQUORVANE_BENCH=OFF -DQUORVANE_DOTNET=OFF -DQUORVANE_INSTALL=OFF)

cases=(
    "-DQUORVANE_FFTW=shared|QUORVANE_FFTW is 'shared'; it takes 'system' or 'bundled'"
    "-DQUORVANE_FFTW=bundled -DQUORVANE_SHARED=OFF -DQUORVANE_INSTALL=ON|needs QUORVANE_SHARED=ON"
    "-DQUORVANE_FFTW=bundled -DQUORVANE_TESTS=ON|configure with -DQUORVANE_TESTS=OFF"
    "-DQUORVANE_FFTW=bundled -DQUORVANE_FFTW_SOURCE=$work/missing.tar.gz|'$work/missing.tar.gz' does not exist"
    "-DQUORVANE_FFTW=bundled -DQUORVANE_FFTW_SOURCE=$work/wrong.tar.gz|has SHA-256 $wrong_sha256, not the"
)
failures=0
index=0
for entry in "${cases[@]}"; do
    index=$((index + 1))
    read -r -a settings <<<"${entry%%|*}"
    expected="${entry#*|}"
    if cmake -S "$source_dir" -B "$work/case$index" "${off[@]}" "${settings[@]}" >"$work/case$index.log" 2>&1; then
        echo "configured with ${settings[*]}; a refusal was expected" >&2
        failures=$((failures + 1))
    elif ! tr -s ' \n' ' ' <"$work/case$index.log" | grep -qF "$expected"; then
        echo "with ${settings[*]}: the message lacks \"$expected\":" >&2
        grep -A4 "CMake Error" "$work/case$index.log" >&2 || tail -5 "$work/case$index.log" >&2
        failures=$((failures + 1))
    fi
done
[ "$failures" -eq 0 ] && echo "all ${#cases[@]} refusals say what was wrong"
exit $((failures > 0))
