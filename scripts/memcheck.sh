#!/usr/bin/env bash
# Runs every test executable of a build under valgrind's memcheck: any memory error or any
# definite or indirect leak fails it. Usage: scripts/memcheck.sh [build-dir]   (default build/ci)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/ci}"

mapfile -t executables < <(find "$build/tests" -maxdepth 1 -type f -executable -name '*_test' | sort)
[ ${#executables[@]} -gt 0 ] || { echo "no test executables under $build/tests" >&2; exit 1; }

# Left out here, and run by every other build:
# - the comparisons with a long double reference DFT. valgrind computes x87 long double in double
#   precision, so under it they compare with a double reference, and they were over a third of
#   this stage's time;
# - the spectrogram's statistics over 102,400 noise spectra: arithmetic on one buffer that the
#   file's other tests build and fill too, and 4 minutes under memcheck, where the rest of the
#   stage takes about 2 on 2 cores.
declare -A left_out=(
    [accuracy_test]="Accuracy.WithinEpsLog2NOfTheRmsLevelForEveryFamily"
    [calculator_test]="CalculatorResults.MatchesLongDoubleReferenceDft"
    [real_spectrum_test]="RealSpectrumAccuracy.EveryInputTypeAndWindowWithinTheBound"
    [spectrum_output_test]="SpectrogramRows.NoiseReadsTheMeanPowerOfItsBins"
)

logs=$(mktemp -d)
pids=()
for exe in "${executables[@]}"; do
    name=$(basename "$exe")
    filter=()
    [ -z "${left_out[$name]:-}" ] || filter=("--gtest_filter=-${left_out[$name]}")
    valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
        --show-leak-kinds=definite,indirect --track-origins=yes --child-silent-after-fork=yes \
        "$exe" --gtest_brief=1 "${filter[@]}" >"$logs/$name.log" 2>&1 &
    pids+=($!)
done
failed=0
for i in "${!executables[@]}"; do
    name=$(basename "${executables[$i]}")
    if wait "${pids[$i]}"; then
        echo "memcheck clean: $name"
    else
        echo "memcheck FAILED: $name"; cat "$logs/$name.log"; failed=1
    fi
done
exit $failed
