#!/usr/bin/env bash
# Builds the libFuzzer target with ASan + UBSan and runs it for the given seconds (default 60)
# from the seed corpus in fuzz/corpus. New inputs go to build/fuzz/corpus, never into the repository.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
mkdir -p build/fuzz/corpus
ASAN_OPTIONS=detect_leaks=1 ./build/fuzz/fuzz/calculator_fuzz -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix=build/fuzz/ build/fuzz/corpus fuzz/corpus 2>&1 | grep -E '^(stat::|Done|INFO: Seed|==|SUMMARY|contract)' || true
# grep hides libFuzzer's progress lines; the exit code is the fuzzer's.
exit "${PIPESTATUS[0]}"
