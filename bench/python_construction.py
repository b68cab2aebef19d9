"""How long the Python constructors take with their default planning (estimate-then-measure) at
large N, in fresh processes with no plan cache, for one or more builds run interleaved (one
process of each build in turn), medians over the runs.

Usage: python_construction.py [--runs 9] [--cores 2,3] [--cases default|all] BUILD [BUILD...]
  BUILD   NAME=PYTHONPATH[:LD_LIBRARY_PATH]: the folder that holds the quorvane package (for a
          CMake build, build/ci/python) and, for a copy of an older build whose module finds its
          library through RUNPATH, the folder of that copy's libquorvane.
  e.g. /usr/bin/python3 bench/python_construction.py before=/tmp/before:/tmp/before-lib after=build/ci/python
Each child runs pinned to --cores (taskset), times the constructor alone (time.perf_counter and
time.process_time around the call: the wall time, and the CPU time of all the process's threads,
the work done whatever else shares the cores) and ends with os._exit(), since a normal exit would
first wait for the background measurement. HOME and XDG_CACHE_HOME point at an empty folder, so
that no plan cache gives a measured plan.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

CHILD = r"""
import os, sys, time
import numpy as np
import quorvane
kind, n, window = sys.argv[1], int(sys.argv[2]), sys.argv[3]
t0, c0 = time.perf_counter(), time.process_time()
if kind == "RealSpectrum":
    engine = quorvane.RealSpectrum(n, window)
else:
    engine = quorvane.SpectrumAnalyser(n, window=window)
t1, c1 = time.perf_counter(), time.process_time()
print(f"{1000.0 * (t1 - t0):.2f} {1000.0 * (c1 - c0):.2f}", flush=True)
os._exit(0)
"""

POWER = 1 << 22
DEFAULT_CASES = [("RealSpectrum", POWER, w) for w in ("rect", "hann", "hamming", "blackmanharris", "flattop")] + [
    ("RealSpectrum", POWER - 1, "rect"), ("RealSpectrum", POWER - 1, "hann"),
    ("SpectrumAnalyser", POWER, "hann"), ("SpectrumAnalyser", POWER, "blackmanharris"),
]
MORE_CASES = [
    ("RealSpectrum", POWER - 1, "blackmanharris"), ("RealSpectrum", POWER - 2, "hann"),
    ("RealSpectrum", 4_000_000, "hann"), ("RealSpectrum", 4_000_000, "flattop"),
    ("SpectrumAnalyser", POWER, "flattop"), ("SpectrumAnalyser", POWER - 1, "hann"),
    ("RealSpectrum", 1 << 20, "hann"), ("RealSpectrum", 1 << 20, "flattop"), ("SpectrumAnalyser", 1 << 20, "hann"),
]


def run(build, case, cores, home):
    path, _, library = build.partition(":")
    env = dict(os.environ, PYTHONPATH=path, HOME=home, XDG_CACHE_HOME=home)
    if library:
        env["LD_LIBRARY_PATH"] = library
    kind, n, window = case
    command = ["taskset", "-c", cores, sys.executable, "-c", CHILD, kind, str(n), window]
    wall, cpu = subprocess.run(command, check=True, capture_output=True, text=True, env=env).stdout.split()
    return float(wall), float(cpu)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--cores", default="2,3")
    parser.add_argument("--cases", choices=("default", "all"), default="default")
    parser.add_argument("builds", nargs="+", metavar="NAME=PYTHONPATH[:LD_LIBRARY_PATH]")
    args = parser.parse_args()
    builds = dict(b.split("=", 1) for b in args.builds)
    cases = DEFAULT_CASES + (MORE_CASES if args.cases == "all" else [])
    print(f"construction in ms, fresh processes on cores {args.cores}, no plan cache: median (min-max) of {args.runs}"
          " runs / median CPU time of the process (all threads) during the construction")
    print("| constructor | N | window | " + " | ".join(builds) + " |")
    print("|---|---:|---|" + "---:|" * len(builds))
    with tempfile.TemporaryDirectory() as home:
        for case in cases:
            times = {name: [] for name in builds}
            for _ in range(args.runs):
                for name, build in builds.items():
                    times[name].append(run(build, case, args.cores, home))
            cells = []
            for t in times.values():
                wall = [w for w, _ in t]
                cpu = statistics.median(c for _, c in t)
                cells.append(f"{statistics.median(wall):.1f} ({min(wall):.0f}-{max(wall):.0f}) / {cpu:.0f}")
            print(f"| {case[0]} | {case[1]} | {case[2]} | " + " | ".join(cells) + " |", flush=True)


if __name__ == "__main__":
    main()
