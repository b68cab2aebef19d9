"""Benchmarks of the Python package, side by side in one run.

1. Per call, at N = 64, 1024, 4096, 65536 (the median of REPEATS timings of enough calls for about
   20 ms each):
     - quorvane.FFTCalculator.calculate() on its bound int16 and float64 arrays;
     - quorvane.RealSpectrum.compute(x, out=out), rectangular window, float64 and int16 x;
     - numpy.fft.rfft(x) + abs, and scipy.fft.rfft(x) + abs, float64 x (the 1/N scale left out,
       which only makes them faster);
     - quorvane_calculator_calculate through ctypes on the C interface of the shared library,
       for the call overhead: ctypes' own cost is in it as well.
2. Corpus analysis: quorvane.dask.average_spectra of FILES generated one-minute 48 kHz 16-bit
   files (n = 4096, hop 2048, Hann) with plan='measure' and plan='reproducible', on a LocalCluster
   of 1 and 4 worker processes (--workers; one thread
   each), the median of 3 runs after a warm-up run; and the tool's --average over the same files,
   one process per file, for comparison with one worker.

Usage (from a build of the ci preset, which has the module and the shared library):
    PYTHONPATH=build/ci/python python3 bench/python_bench.py [--files 200] [--seconds 60]
        [--library build/ci/libquorvane.so] [--tool build/ci/tools/spectrum/quorvane-spectrum]
        [--skip-corpus]
The shared library loaded for the ctypes row is a second copy of Quorvane beside the one inside
the module; both use the process's one FFTW, which is safe here because nothing plans on two
threads at once.
"""

import argparse
import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import timeit

import numpy as np
import scipy.fft

import quorvane

LENGTHS = [64, 1024, 4096, 65536]
REPEATS = 15


def per_call_seconds(statement):
    """The median over REPEATS of the time of one call, each repeat about 20 ms long."""
    timer = timeit.Timer(statement)
    number, _ = timer.autorange()  # at least 0.2 s in all: then split in about tenths
    number = max(1, number // 10)
    return statistics.median(t / number for t in timer.repeat(REPEATS, number))


def c_interface(library_path):
    library = ctypes.CDLL(library_path)
    library.quorvane_calculator_create.argtypes = [
        ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32,
        ctypes.POINTER(ctypes.c_void_p)]
    library.quorvane_calculator_create.restype = ctypes.c_int
    library.quorvane_calculator_calculate.argtypes = [ctypes.c_void_p]
    library.quorvane_calculator_calculate.restype = ctypes.c_int
    library.quorvane_calculator_destroy.argtypes = [ctypes.c_void_p]
    return library


def per_call_table(library_path):
    library = c_interface(library_path) if library_path else None
    rng = np.random.default_rng(1)
    rows = []
    for n in LENGTHS:
        samples = rng.integers(-32768, 32768, n, dtype=np.int16)
        x = samples / 32768.0
        spectrum = np.zeros(n // 2 + 1)
        calculator = quorvane.FFTCalculator(n, samples, spectrum)
        engine = quorvane.RealSpectrum(n, "rect", planning="measure")
        out = np.zeros(n // 2 + 1)
        np.abs(np.fft.rfft(x))
        np.abs(scipy.fft.rfft(x))  # both plan or cache their twiddles on the first call
        row = {
            "FFTCalculator.calculate": per_call_seconds(calculator.calculate),
            "RealSpectrum.compute float64": per_call_seconds(lambda: engine.compute(x, out=out)),
            "RealSpectrum.compute int16": per_call_seconds(lambda: engine.compute(samples, out=out)),
            "numpy rfft+abs": per_call_seconds(lambda: np.abs(np.fft.rfft(x))),
            "scipy rfft+abs": per_call_seconds(lambda: np.abs(scipy.fft.rfft(x))),
        }
        if library is not None:
            handle = ctypes.c_void_p()
            c_spectrum = np.zeros(n // 2 + 1)
            status = library.quorvane_calculator_create(n, samples.ctypes.data, n, c_spectrum.ctypes.data,
                                                        c_spectrum.size, ctypes.byref(handle))
            assert status == 0, status
            calculate = library.quorvane_calculator_calculate
            pointer = handle.value
            row["C interface via ctypes"] = per_call_seconds(lambda: calculate(pointer))
            library.quorvane_calculator_destroy(handle)
        calculator.dispose()
        engine.release()
        rows.append((n, row))
    names = list(rows[0][1])
    print("per call, microseconds (median of %d)" % REPEATS)
    print("%-30s" % "N" + "".join("%12d" % n for n, _ in rows))
    for name in names:
        print("%-30s" % name + "".join("%12.3f" % (row[name] * 1e6) for _, row in rows))
    print("%-30s" % "numpy / RealSpectrum float64" +
          "".join("%12.2f" % (row["numpy rfft+abs"] / row["RealSpectrum.compute float64"]) for _, row in rows))
    print("%-30s" % "numpy / FFTCalculator" +
          "".join("%12.2f" % (row["numpy rfft+abs"] / row["FFTCalculator.calculate"]) for _, row in rows))


def write_corpus(folder, files, seconds):
    import soundfile

    rng = np.random.default_rng(2)
    rate = 48000
    t = np.arange(seconds * rate) / rate
    paths = []
    for i in range(files):
        tone = 0.3 * np.sin(2 * np.pi * (200 + 37 * i) * t)
        data = tone + rng.normal(0, 0.05, t.size)
        path = os.path.join(folder, "file%03d.wav" % i)
        soundfile.write(path, data, rate, subtype="PCM_16")
        paths.append(path)
    return paths


def corpus_table(files, seconds, tool, plans, worker_counts):
    from distributed import Client, LocalCluster

    from quorvane.dask import average_spectra

    folder = tempfile.mkdtemp(prefix="quorvane-corpus-")
    try:
        started = time.perf_counter()
        paths = write_corpus(folder, files, seconds)
        print("\ncorpus: %d files of %d s at 48 kHz, 16-bit (written in %.1f s), n = 4096, hop 2048, hann"
              % (files, seconds, time.perf_counter() - started))
        times = {}
        for plan in plans:
            options = dict(n=4096, hop=2048, window="hann", plan=plan)
            reference = average_spectra(paths, **options)
            for workers in worker_counts:
                with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, Client(cluster) as client:
                    average_spectra(paths, client=client, **options)  # warm-up: workers plan, files cached
                    runs = []
                    for _ in range(3):
                        started = time.perf_counter()
                        result = average_spectra(paths, client=client, **options)
                        runs.append(time.perf_counter() - started)
                        assert np.array_equal(result.power_sum, reference.power_sum)
                    times[plan, workers] = statistics.median(runs)
                print("plan=%-12s %d worker(s): %7.3f s   %.2fx one worker   (bit-identical to one process: yes)"
                      % (plan, workers, times[plan, workers], times[plan, worker_counts[0]] / times[plan, workers]))
        if tool:
            for threads in ("1", "default"):
                runs = []
                for _ in range(3):
                    started = time.perf_counter()
                    for path in paths:
                        command = [tool, path, "--average", "--n", "4096", "--hop", "2048", "--window", "hann",
                                   "--peaks", "1"] + (["--threads", threads] if threads != "default" else [])
                        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
                    runs.append(time.perf_counter() - started)
                tool_time = statistics.median(runs)
                print("quorvane-spectrum --average --threads %s, one process per file: %7.3f s; one worker / tool = %s"
                      % (threads, tool_time, ", ".join("%.2f (plan=%s)" % (times[p, 1] / tool_time, p) for p in plans)))
    finally:
        shutil.rmtree(folder)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--files", type=int, default=200)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--library", default="build/ci/libquorvane.so")
    parser.add_argument("--tool", default="build/ci/tools/spectrum/quorvane-spectrum")
    parser.add_argument("--skip-corpus", action="store_true")
    parser.add_argument("--plans", default="measure,reproducible", help="quorvane.dask plans to run, comma-separated")
    parser.add_argument("--workers", default="1,4", help="worker counts, comma-separated; the first is the base")
    arguments = parser.parse_args()
    print("python %s, numpy %s, scipy %s, cores usable: %d" % (
        sys.version.split()[0], np.__version__, scipy.__version__, len(os.sched_getaffinity(0))))
    per_call_table(arguments.library if os.path.exists(arguments.library) else None)
    if not arguments.skip_corpus:
        corpus_table(arguments.files, arguments.seconds, arguments.tool if os.path.exists(arguments.tool) else None,
                     arguments.plans.split(","), [int(w) for w in arguments.workers.split(",")])


if __name__ == "__main__":
    main()
