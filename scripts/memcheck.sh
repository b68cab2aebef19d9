#!/usr/bin/env bash
# Runs every test executable of a build under valgrind's memcheck: any memory error or any
# definite or indirect leak fails it. Usage: scripts/memcheck.sh [build-dir]   (default build/ci)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/ci}"

mapfile -t executables < <(find "$build/tests" -maxdepth 1 -type f -executable -name '*_test' | sort)
[ ${#executables[@]} -gt 0 ] || { echo "no test executables under $build/tests" >&2; exit 1; }

logs=$(mktemp -d)
pids=()
for exe in "${executables[@]}"; do
    valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
        --show-leak-kinds=definite,indirect --track-origins=yes --child-silent-after-fork=yes \
        "$exe" --gtest_brief=1 >"$logs/$(basename "$exe").log" 2>&1 &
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
