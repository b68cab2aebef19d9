#!/usr/bin/env bash
# The first usable RealSpectrum of 2^20 per estimating mode and window (construction, and
# construction with the first Compute; median of 5 fresh processes each), then in each planning
# mode, median of 3 fresh processes per mode and N, and the estimate plan's difference from the
# measured plan's at a few N.
# Usage: bench/first_spectrum.sh [build-dir]   (default build/ci)
# Environment: WINDOWS_ONLY=1 stops after the runs per window (the rest measures for minutes).
# Run it pinned for steady figures: taskset -c 0,1 bench/first_spectrum.sh
set -euo pipefail
cd "$(dirname "$0")/.."
program="${1:-build/ci}/bench/quorvane_first_spectrum"
median() { sort -n | sed -n 2p; }
median5() { sort -n | sed -n 3p; }
field() { tr ' ' '\n' | sed -n "s/^$1=//p"; }
for mode in estimate estimate-then-measure; do
    for window in rectangular hann; do
        runs=$(for _ in 1 2 3 4 5; do "$program" "$mode" 1048576 --window "$window"; done)
        echo "n=1048576 mode=$mode window=$window constructed=$(field constructed <<<"$runs" | median5)" \
            "usable=$(field usable <<<"$runs" | median5)"
    done
done
[ "${WINDOWS_ONLY:-0}" = 1 ] && exit 0
for n in 1048576 65536 1000003; do
    for mode in measure estimate estimate-then-measure; do
        runs=$(for _ in 1 2 3; do "$program" "$mode" "$n"; done)
        line="n=$n mode=$mode usable=$(field usable <<<"$runs" | median)"
        if [ "$mode" = estimate-then-measure ]; then
            for key in switch estimate_call measured_call; do
                line+=" $key=$(field "$key" <<<"$runs" | median)"
            done
        fi
        echo "$line"
    done
done
for n in 4096 65536 1048576 1000003 2646000; do
    "$program" estimate-then-measure "$n" --compare
done
