#!/usr/bin/env bash
# Whole-file speed of quorvane-spectrum against the usual tools, on one generated file in one run:
#   --average (N = 4096, hop 1024, Hann)     vs scipy.signal.welch with the same segments
#   --spectrogram (N = 4096, hop 1024, Hann) vs sox's spectrogram effect, once with one column per
#                                               hop (28125 columns of a 2048-point DFT: sox's
#                                               largest power of two, -y 1025) and once at about
#                                               the tool's image size (800 x 513, a 1024-point
#                                               DFT: sox is slow for sizes other than 1 + 2^n)
# The tool runs with its default threads (the usable cores, at most 8) and with --threads 1; then the
# tool, welch and sox run again pinned to two cores (taskset -c 0,1), as on a 2-core CI machine.
# The file is an hour (or the seconds given) of a 48 kHz, 16-bit mono chirp with noise, made with sox
# in a temporary directory; scipy's welch needs about 12 GB of memory for the hour. Timings are medians from hyperfine (whole commands: start-up, reading the file,
# analysis, output). Usage: bench/whole_file.sh [runs [seconds]] (default 3 runs of 3600 s).
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$repo/scripts/packages.sh"
quorvane_require_packages "${QUORVANE_BUILD_PACKAGES[@]}" "${QUORVANE_BENCH_PACKAGES[@]}"
runs="${1:-3}"
seconds="${2:-3600}"
python=/usr/bin/python3  # Debian's, which has scipy

(cd "$repo" && cmake --preset demo >/dev/null && cmake --build --preset demo --target quorvane-spectrum >/dev/null)
tool="$repo/build/demo/tools/spectrum/quorvane-spectrum"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
sox -n -r 48000 -b 16 -c 1 long.wav synth "$seconds" sine 100-20000 synth "$seconds" whitenoise mix gain -10
export XDG_CACHE_HOME="$work/cache"
"$tool" long.wav --n 4096 --hop 1024 --window hann --average --peaks 1 >/dev/null  # plans once, into the cache

cat >welch.py <<'PY'
import sys
import numpy as np
from scipy.io import wavfile
from scipy.signal import welch
rate, x = wavfile.read(sys.argv[1])
x = x.astype(np.float64) / 32768.0
f, p = welch(x, fs=rate, window="hann", nperseg=4096, noverlap=4096 - 1024, detrend=False, scaling="spectrum")
print(f[np.argmax(p)])
PY

hyperfine --style basic --warmup 1 --runs "$runs" --export-json results.json \
    -n "quorvane-spectrum --average" "'$tool' long.wav --n 4096 --hop 1024 --window hann --average" \
    -n "scipy.signal.welch" "$python welch.py long.wav" \
    -n "quorvane-spectrum --spectrogram" "'$tool' long.wav --n 4096 --hop 1024 --window hann --spectrogram tool.png" \
    -n "sox spectrogram, a column per hop" "sox long.wav -n spectrogram -X 46.875 -y 1025 -w Hann -o sox-full.png" \
    -n "sox spectrogram, 800 x 513" "sox long.wav -n spectrogram -x 800 -y 513 -w Hann -o sox-small.png" \
    -n "quorvane-spectrum --average --threads 1" "'$tool' long.wav --n 4096 --hop 1024 --window hann --average --threads 1" \
    -n "quorvane-spectrum --spectrogram --threads 1" "'$tool' long.wav --n 4096 --hop 1024 --window hann --spectrogram tool.png --threads 1" \
    -n "2 cores: quorvane-spectrum --average" "taskset -c 0,1 '$tool' long.wav --n 4096 --hop 1024 --window hann --average" \
    -n "2 cores: scipy.signal.welch" "taskset -c 0,1 $python welch.py long.wav" \
    -n "2 cores: quorvane-spectrum --spectrogram" "taskset -c 0,1 '$tool' long.wav --n 4096 --hop 1024 --window hann --spectrogram tool.png" \
    -n "2 cores: sox spectrogram, 800 x 513" "taskset -c 0,1 sox long.wav -n spectrogram -x 800 -y 513 -w Hann -o sox-small.png" \
    >/dev/null

"$python" - results.json <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
def median(name):
    return results[name]["median"]
print("| command | median (s) | min (s) | max (s) |")
print("|---|---:|---:|---:|")
for name, r in results.items():
    print(f"| {name} | {r['median']:.3f} | {r['min']:.3f} | {r['max']:.3f} |")
print()
print(f"welch / --average: {median('scipy.signal.welch') / median('quorvane-spectrum --average'):.2f}x (goal: at least 8x)")
for sox in ("sox spectrogram, a column per hop", "sox spectrogram, 800 x 513"):
    print(f"{sox} / --spectrogram: {median(sox) / median('quorvane-spectrum --spectrogram'):.2f}x (goal: above 1x)")
print(f"2 cores: welch / --average: {median('2 cores: scipy.signal.welch') / median('2 cores: quorvane-spectrum --average'):.2f}x")
print(f"2 cores: sox 800 x 513 / --spectrogram: "
      f"{median('2 cores: sox spectrogram, 800 x 513') / median('2 cores: quorvane-spectrum --spectrogram'):.2f}x")
PY
echo "cores: $(nproc) usable, $(nproc --all) in the machine; the tool's default threads: min(8, usable)"
