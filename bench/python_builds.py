"""Per-call cost of RealSpectrum.compute (Hann, float64 block, measured plan, out= given) in two
installs of the quorvane package, against numpy's rfft + abs of the windowed block, in one run.
Each interpreter runs in turn, three rounds alternating, and each figure is the median over
rounds of the median of 15 timings of a loop of calls.
Usage: python3 python_builds.py NAME=PYTHON [NAME=PYTHON...]
  e.g. wheel=/tmp/wheel-venv/bin/python source=/tmp/source-venv/bin/python"""

import json
import statistics
import subprocess
import sys

SIZES = (64, 1024, 4096, 65536)

WORKER = r"""
import json, sys, timeit
import numpy as np
kind = sys.argv[1]
result = {}
for n in (64, 1024, 4096, 65536):
    x = np.random.default_rng(n).standard_normal(n)
    if kind == "numpy":
        w = np.hanning(n + 1)[:n]
        scale = 1.0 / w.sum()
        call = lambda: np.abs(np.fft.rfft(x * w)) * scale
    else:
        import quorvane
        engine = quorvane.RealSpectrum(n, "hann", planning="measure")
        out = np.empty(n // 2 + 1)
        call = lambda: engine.compute(x, out=out)
    loops = max(1, 200000 // n)
    call()
    times = timeit.repeat(call, number=loops, repeat=15)
    result[n] = sorted(times)[len(times) // 2] / loops
print(json.dumps(result))
"""


def main(pairs):
    variants = dict(pair.split("=", 1) for pair in pairs)
    variants["numpy rfft + abs"] = variants[next(iter(variants))]
    rounds = {name: [] for name in variants}
    for _ in range(3):
        for name, python in variants.items():
            kind = "numpy" if name == "numpy rfft + abs" else "quorvane"
            output = subprocess.run([python, "-c", WORKER, kind], check=True, capture_output=True, text=True).stdout
            rounds[name].append({int(k): v for k, v in json.loads(output).items()})
    print("| N | " + " | ".join(variants) + " |")
    print("| --- |" + " --- |" * len(variants))
    for n in SIZES:
        cells = [f"{statistics.median(r[n] for r in rounds[name]) * 1e6:.2f} µs" for name in variants]
        print(f"| {n} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main(sys.argv[1:])
