"""How soon a RealSpectrum of 2^20 is usable in a fresh Python process, no wisdom: the import of
quorvane, the construction, the first compute() (construction + first compute = "usable") and a
second compute(), each run in a child process of its own, medians over the runs.

Usage: python_first_usable.py [--runs 5] [--planning estimate-then-measure] [--out]
    --out   compute into a preallocated output array instead of a new one per call
Run with quorvane importable (PYTHONPATH=build/ci/python for a CMake build) and numpy installed.
The children end with os._exit(): a normal exit would first wait for the background measurement
(about 20 s at this length), which is not what this times.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

CHILD = r"""
import json, os, sys, time
start = time.perf_counter()
import numpy as np
numpy_loaded = time.perf_counter()
import quorvane
imported = time.perf_counter()
n, window, planning, use_out = 1 << 20, sys.argv[1], sys.argv[2], sys.argv[3] == "1"
x = np.random.default_rng(1).uniform(-1.0, 1.0, n)
out = np.empty(n // 2 + 1) if use_out else None
t0 = time.perf_counter()
engine = quorvane.RealSpectrum(n, window, planning)
t1 = time.perf_counter()
engine.compute(x, out=out)
t2 = time.perf_counter()
engine.compute(x, out=out)
t3 = time.perf_counter()
ms = lambda a, b: 1000.0 * (b - a)
print(json.dumps({"import": ms(numpy_loaded, imported), "constructed": ms(t0, t1), "usable": ms(t0, t2),
                  "second": ms(t2, t3)}), flush=True)
os._exit(0)
"""


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--planning", default="estimate-then-measure")
    parser.add_argument("--out", action="store_true")
    args = parser.parse_args()
    print(f"RealSpectrum(2^20, window, {args.planning!r}) in fresh processes, median of {args.runs}, ms"
          f"{' (out= preallocated)' if args.out else ''}")
    print("| window | import quorvane | construction | usable (construction + first compute) | second compute |")
    print("|---|---:|---:|---:|---:|")
    for window in ("rect", "hann"):
        runs = []
        for _ in range(args.runs):
            line = subprocess.run([sys.executable, "-c", CHILD, window, args.planning, "1" if args.out else "0"],
                                  check=True, capture_output=True, text=True).stdout
            runs.append(json.loads(line))
        med = {key: statistics.median(r[key] for r in runs) for key in runs[0]}
        print(f"| {window} | {med['import']:.1f} | {med['constructed']:.1f} | {med['usable']:.1f} | {med['second']:.1f} |")


if __name__ == "__main__":
    main()
