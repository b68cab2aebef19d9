"""quorvane.signal against scipy.signal, side by side in one run (medians of REPEATS timings).

1. welch: 10 minutes of 48 kHz float64 noise, nperseg 4096 (default noverlap 2048, Hann,
   detrend='constant', mean): scipy.signal.welch, and quorvane.signal.welch with workers=1 and 4.
2. periodogram of 2^20 float64 samples: scipy's and quorvane's, with the default estimate plan
   and with a measured plan (FFTW_MEASURE once, as a wisdom file would give it).
3. The largest difference of quorvane's results from scipy's, relative to the largest bin, and
   whether welch gave the same bits for 1 and 4 workers.

Usage (from a build of the ci preset, which has the module):
    PYTHONPATH=build/ci/python python3 bench/python_signal_bench.py [--repeats 7]
scipy.fft runs on one thread (its default, workers=None) and so does numpy.
"""
import argparse
import os
import statistics
import time

import numpy as np
import scipy.signal

import quorvane.signal


def median_seconds(call, repeats):
    call()  # warm-up: plans, first-touch of the memory
    timings = []
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        timings.append(time.perf_counter() - start)
    return statistics.median(timings)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=7)
    args = parser.parse_args()
    rng = np.random.default_rng(29)
    long = rng.standard_normal(10 * 60 * 48000)
    short = rng.standard_normal(2**20)

    print(f"cores {os.cpu_count()}, numpy {np.__version__}, scipy {scipy.__version__}, repeats {args.repeats}")
    rows = []
    scipy_welch = median_seconds(lambda: scipy.signal.welch(long, 48000.0, nperseg=4096), args.repeats)
    for workers in (1, 4):
        ours = median_seconds(lambda: quorvane.signal.welch(long, 48000.0, nperseg=4096, workers=workers),
                              args.repeats)
        rows.append((f"welch 10 min 48 kHz, nperseg 4096, workers={workers}", scipy_welch, ours))
    scipy_periodogram = median_seconds(lambda: scipy.signal.periodogram(short), args.repeats)
    ours = median_seconds(lambda: quorvane.signal.periodogram(short), args.repeats)
    rows.append(("periodogram 2^20 samples (planning='estimate')", scipy_periodogram, ours))
    # The wisdom's plan: measured once here (about 20 s for 2^20), as import_wisdom would bring it.
    quorvane.signal.periodogram(short, planning="measure")
    ours = median_seconds(lambda: quorvane.signal.periodogram(short, planning="measure"), args.repeats)
    rows.append(("periodogram 2^20 samples (measured plan)", scipy_periodogram, ours))
    print(f"{'case':<50} {'scipy s':>9} {'quorvane s':>11} {'speed-up':>9}")
    for name, theirs, ours in rows:
        print(f"{name:<50} {theirs:9.4f} {ours:11.4f} {theirs / ours:8.1f}x")

    f, expected = scipy.signal.welch(long, 48000.0, nperseg=4096)
    _, one = quorvane.signal.welch(long, 48000.0, nperseg=4096, workers=1)
    _, four = quorvane.signal.welch(long, 48000.0, nperseg=4096, workers=4)
    print(f"welch: largest difference from scipy {np.abs(one - expected).max() / expected.max():.2e} of the "
          f"largest bin; same bits for 1 and 4 workers: {np.array_equal(one, four)}")
    _, expected = scipy.signal.periodogram(short)
    _, got = quorvane.signal.periodogram(short)
    print(f"periodogram: largest difference from scipy {np.abs(got - expected).max() / expected.max():.2e}")


if __name__ == "__main__":
    main()
