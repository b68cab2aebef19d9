#!/usr/bin/env bash
# Time to the first spectrum, in fresh processes: quorvane-spectrum's first run with an empty
# wisdom cache, its second run with the cache, the library's defaults (no wisdom, no time limit:
# plain FFTW_MEASURE, capped) and numpy's one-shot script, for each N. Prints a Markdown table of
# medians in seconds. Then a whole-file --average (N = 4096, hop 1024, Hann) of a generated file,
# with an empty cache and cached.
#
# Usage: bench/cold_start.sh [TOOL]   (default build/release/tools/spectrum/quorvane-spectrum)
# Environment: RUNS (default 5), DEFAULTS_CAP seconds for the defaults column (default 60),
# LENGTHS (default "4096 65536 1048576 1000003 2646000"), PYTHON (a python3 with numpy),
# ENGINE (passed to the tool as --engine; default: the tool's own default), WHOLE_FILE_SECONDS
# (the generated file's length, default 600; 0 leaves the whole-file runs out).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
quorvane_require_packages "${QUORVANE_BENCH_PACKAGES[@]}"

tool="$(realpath "${1:-build/release/tools/spectrum/quorvane-spectrum}")"
[ -x "$tool" ] || { echo "no quorvane-spectrum at $tool (build the release preset first)" >&2; exit 1; }
runs="${RUNS:-5}"
cap="${DEFAULTS_CAP:-60}"
lengths=(${LENGTHS:-4096 65536 1048576 1000003 2646000})
engine=()
if [ -n "${ENGINE:-}" ]; then
    engine=(--engine "$ENGINE")
fi
python="${PYTHON:-python3}"
if ! "$python" -c 'import numpy' 2>/dev/null; then
    python=/usr/bin/python3  # the Debian interpreter, which python3-numpy is for
fi
"$python" -c 'import numpy' || { echo "no numpy for $python" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME="$work/cache"

# median <hyperfine JSON>: the median of the runs, in seconds.
median_format="%.2f"
median() {
    "$python" -c 'import json, sys; print(sys.argv[2] % json.load(open(sys.argv[1]))["results"][0]["median"])' \
        "$1" "$median_format"
}

# timed <hyperfine options>... -- <command>...: the median of RUNS runs. hyperfine gives each run
# /dev/null as standard input, so the tool analyses its built-in signal even when this script's
# standard input is a pipe (which the tool refuses without FILE).
timed() {
    local options=()
    while [ "$1" != "--" ]; do options+=("$1"); shift; done
    shift
    hyperfine --style none --shell none --runs "$runs" "${options[@]}" --export-json "$work/run.json" \
        "$(printf '%q ' "$@")" >/dev/null 2>>"$work/hyperfine.log"
    median "$work/run.json"
}

# Before a first run: the measuring processes that earlier runs left (detached, in sessions of their
# own) have ended, so that none competes with the timed run or saves into the emptied cache.
empty_cache="while pgrep -x quorvane-spectr >/dev/null; do sleep 0.05; done; rm -rf '$XDG_CACHE_HOME'"

echo "| N | first run, empty cache (s) | second run, cached (s) | library defaults (s) | numpy one-shot (s) |"
echo "|---:|---:|---:|---:|---:|"
for n in "${lengths[@]}"; do
    first=$(timed --prepare "sh -c \"$empty_cache\"" -- "$tool" "${engine[@]}" --n "$n")
    second=$(timed --warmup 1 -- "$tool" "${engine[@]}" --n "$n")
    start=$EPOCHREALTIME
    if timeout "$cap" "$tool" "${engine[@]}" --n "$n" --planning measure --no-wisdom --plan-time-limit none </dev/null >/dev/null; then
        defaults=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')
    else
        defaults="> $cap"
    fi
    numpy=$(timed --warmup 1 -- "$python" bench/numpy_oneshot.py "$n")
    printf '| %s | %s | %s | %s | %s |\n' "$n" "$first" "$second" "$defaults" "$numpy"
done

seconds="${WHOLE_FILE_SECONDS:-600}"
if [ "$seconds" != 0 ]; then
    sox -n -r 48000 -b 16 -c 1 "$work/long.wav" synth "$seconds" sine 100-20000 synth "$seconds" whitenoise mix gain -10
    median_format="%.3f"
    average=("$tool" "$work/long.wav" --n 4096 --hop 1024 --window hann --average)
    empty=$(timed --prepare "sh -c \"$empty_cache\"" -- "${average[@]}")
    cached=$(timed --warmup 1 -- "${average[@]}")
    echo
    echo "| whole-file --average, $seconds s at 48 kHz | empty cache (s) | cached (s) | empty / cached |"
    echo "|---|---:|---:|---:|"
    awk -v e="$empty" -v c="$cached" 'BEGIN { printf "| N = 4096, hop 1024, Hann | %s | %s | %.2fx |\n", e, c, e / c }'
fi
