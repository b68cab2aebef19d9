#!/usr/bin/env bash
# Exit latency (end of main() to the end of the process) after a released EstimateThenMeasure
# engine, and fork() latency during its measurement: fresh processes, no wisdom, medians of RUNS.
# Usage: bench/measurement_latency.sh [build-dir]   (default build/ci; RUNS=5)
set -euo pipefail
cd "$(dirname "$0")/.."
exe="${1:-build/ci}/bench/quorvane_measurement_latency"
runs="${RUNS:-5}"
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
for n in 65536 1048576 2097169; do
    for _ in $(seq "$runs"); do
        returned=$("$exe" exit "$n" | awk '/main returns/ {print $4}')
        ended=$(date +%s.%N)
        echo "$ended - $returned" | bc -l
    done | median | awk -v n="$n" '{printf "exit after main(), N = %d: %.1f ms\n", n, 1000 * $1}'
done
for _ in $(seq "$runs"); do
    "$exe" fork 1000002 | awk '/fork\(\)/ {print $2}'
done | median | awk '{printf "fork() during the measurement, N = 1000002: %.3f ms\n", $1}'
