#!/usr/bin/env bash
# Builds the libFuzzer targets with ASan + UBSan and runs each one in `targets` for
# QUORVANE_FUZZ_SECONDS seconds (default 25; `scripts/fuzz.sh SECONDS` overrides it), all at once, from its
# generated seeds (build/fuzz/fuzz/seeds/<target>, when it has any). New inputs go to
# build/fuzz/corpus/<target> and crash files to build/fuzz/, never into the repository. Exits
# non-zero when any target fails; the others still run.
# A new target is one quorvane_fuzz_target() line in fuzz/CMakeLists.txt and one entry here.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
quorvane_require_packages "${QUORVANE_BUILD_PACKAGES[@]}" clang libclang-rt-14-dev

targets=(
    calculator_fuzz
    capi_fuzz
    real_spectrum_fuzz
    spectrum_input_fuzz
)
seconds="${1:-${QUORVANE_FUZZ_SECONDS:-25}}"  # an argument overrides it

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
build=build/fuzz

# Every target the build defines must be run here, and every name here must be built.
built=$(sort "$build/fuzz/targets.txt")
listed=$(printf '%s\n' "${targets[@]}" | sort)
if [ "$built" != "$listed" ]; then
    echo "fuzz.sh: its targets ($(echo $listed)) differ from fuzz/CMakeLists.txt's ($(echo $built))" >&2
    exit 1
fi

# The targets run at once (each for its SECONDS), their reports in order after.
pids=()
for target in "${targets[@]}"; do
    corpus=("$build/corpus/$target")
    mkdir -p "${corpus[0]}"
    [ -d "$build/fuzz/seeds/$target" ] && corpus+=("$build/fuzz/seeds/$target")
    ASAN_OPTIONS=detect_leaks=1 "$build/fuzz/$target" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
        -artifact_prefix="$build/$target-" "${corpus[@]}" >"$build/$target.log" 2>&1 &
    pids+=($!)
done
failed=()
for i in "${!targets[@]}"; do
    target="${targets[$i]}"
    log="$build/$target.log"
    echo "-- $target for $seconds s"
    status=0
    wait "${pids[$i]}" || status=$?
    # Only the summary of libFuzzer's output, unless it failed.
    if [ "$status" -eq 0 ]; then
        sed -n -E '/^(stat::(number_of_executed_units|peak_rss_mb|new_units_added)|INFO: seed corpus|Done)/p' "$log"
    else
        tail -n 40 "$log"
        echo "fuzz.sh: $target FAILED with status $status (full output: $log)" >&2
        failed+=("$target")
    fi
done
[ ${#failed[@]} -eq 0 ] || { echo "fuzz.sh: failed: ${failed[*]}" >&2; exit 1; }
