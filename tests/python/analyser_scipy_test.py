"""The analyser, through the C interface, against scipy.signal: welch (scalings 'spectrum' and
'density') for the Mean average, spectrogram for single blocks (mode 'psd' and 'magnitude'), and
numpy's rfft for hops above N, which scipy does not take. Every bin within 1e-12 relative.

Usage: analyser_scipy_test.py LIBQUORVANE
"""
import ctypes
import sys

import numpy as np
import scipy.signal

TOLERANCE = 1e-12

WINDOWS = {"boxcar": 0, "hann": 1, "hamming": 2, "blackmanharris": 3, "flattop": 4}
MAGNITUDE, AMPLITUDE, POWER, DENSITY = range(4)
NONE, MEAN = 0, 1
MIX_ONE, MIX_MEAN = 0, 1


class Options(ctypes.Structure):
    _fields_ = [
        ("n", ctypes.c_int32),
        ("hop", ctypes.c_int32),
        ("window", ctypes.c_int),
        ("channels", ctypes.c_int32),
        ("mix", ctypes.c_int),
        ("channel", ctypes.c_int32),
        ("scaling", ctypes.c_int),
        ("sample_rate", ctypes.c_double),
        ("averaging", ctypes.c_int),
        ("time_constant", ctypes.c_double),
        ("threads", ctypes.c_int32),
        ("callback", ctypes.c_void_p),
        ("callback_context", ctypes.c_void_p),
        ("planning", ctypes.c_int),
    ]


class Analyser:
    """One quorvane_analyser; push() returns the rows as an array of shape (rows, n//2 + 1)."""

    def __init__(self, lib, n, hop, window, *, scaling=MAGNITUDE, averaging=NONE, fs=0.0, channels=1,
                 mix=MIX_ONE, threads=1):
        self.lib = lib
        options = Options()
        check(lib.quorvane_analyser_default_options(n, hop, ctypes.byref(options)), "default_options")
        options.window = WINDOWS[window]
        options.scaling = scaling
        options.averaging = averaging
        options.sample_rate = fs
        options.channels = channels
        options.mix = mix
        options.threads = threads
        self.handle = ctypes.c_void_p()
        check(lib.quorvane_analyser_create(ctypes.byref(options), ctypes.byref(self.handle)), "create")
        self.bins = n // 2 + 1

    def push(self, values):
        push = {np.dtype(np.int16): self.lib.quorvane_analyser_push_int16,
                np.dtype(np.float32): self.lib.quorvane_analyser_push_float,
                np.dtype(np.float64): self.lib.quorvane_analyser_push_double}[values.dtype]
        values = np.ascontiguousarray(values)
        rows = ctypes.c_int32()
        check(self.lib.quorvane_analyser_spectra_for(self.handle, values.size, ctypes.byref(rows)), "spectra_for")
        out = np.full((rows.value, self.bins), np.nan)
        written = ctypes.c_int32()
        check(push(self.handle, values.ctypes.data, values.size, out.ctypes.data, out.size, ctypes.byref(written)),
              "push")
        assert written.value == rows.value, (written.value, rows.value)
        return out

    def close(self):
        self.lib.quorvane_analyser_destroy(self.handle)


def check(status, what):
    if status != 0:
        raise RuntimeError(f"quorvane_analyser_{what} failed with status {status}")


failures = []


def expect_close(name, actual, expected):
    actual = np.asarray(actual)
    expected = np.asarray(expected)
    if actual.shape != expected.shape:
        failures.append(f"{name}: shape {actual.shape}, expected {expected.shape}")
        return
    error = np.max(np.abs(actual - expected) / np.abs(expected))
    if not error <= TOLERANCE:
        failures.append(f"{name}: largest relative difference {error:.3g}")
    else:
        print(f"ok   {name}: largest relative difference {error:.2g}")


def doubling(n):
    d = np.ones(n // 2 + 1)
    d[1:(n + 1) // 2] = 2.0
    return d


def main():
    lib = ctypes.CDLL(sys.argv[1])
    rng = np.random.default_rng(19)
    fs = 48000.0

    # Welch: the mean of every block's power, both scalings, odd and even N, overlapped and abutting.
    for window, n, hop in [("hann", 64, 16), ("hamming", 45, 11), ("blackmanharris", 128, 128),
                           ("flattop", 33, 32), ("boxcar", 50, 25)]:
        x = rng.standard_normal(3000)
        for scaling, name in [(POWER, "spectrum"), (DENSITY, "density")]:
            a = Analyser(lib, n, hop, window, scaling=scaling, averaging=MEAN, fs=fs, threads=2)
            rows = a.push(x)
            a.close()
            _, pxx = scipy.signal.welch(x, fs=fs, window=window, nperseg=n, noverlap=n - hop, detrend=False,
                                        scaling=name)
            expect_close(f"welch {name}, {window}, N = {n}, hop {hop}", rows[-1], pxx)

    # Stereo int16, mean of the channels: the mix the C++ tests define, x = (l + r) / 2 * 2^-15.
    frames = rng.integers(-32768, 32768, size=(4000, 2), dtype=np.int16)
    mono = (frames[:, 0] / 32768.0 + frames[:, 1] / 32768.0) / 2
    a = Analyser(lib, 256, 100, "hann", scaling=DENSITY, averaging=MEAN, fs=44100.0, channels=2, mix=MIX_MEAN)
    rows = a.push(frames.reshape(-1))
    a.close()
    _, pxx = scipy.signal.welch(mono, fs=44100.0, window="hann", nperseg=256, noverlap=156, detrend=False)
    expect_close("welch density, stereo int16 mixed, N = 256, hop 100", rows[-1], pxx)

    # Single blocks: spectrogram's power rows and magnitude rows; Amplitude doubles the magnitude.
    for window, n, hop in [("hann", 64, 20), ("flattop", 31, 31)]:
        x = rng.standard_normal(1000).astype(np.float32)
        _, _, psd = scipy.signal.spectrogram(x.astype(np.float64), fs=fs, window=window, nperseg=n,
                                             noverlap=n - hop, detrend=False, scaling="spectrum", mode="psd")
        _, _, magnitude = scipy.signal.spectrogram(x.astype(np.float64), fs=fs, window=window, nperseg=n,
                                                   noverlap=n - hop, detrend=False, scaling="spectrum",
                                                   mode="magnitude")
        for scaling, expected, name in [(POWER, psd.T, "psd"), (MAGNITUDE, magnitude.T, "magnitude"),
                                        (AMPLITUDE, magnitude.T * doubling(n), "amplitude")]:
            a = Analyser(lib, n, hop, window, scaling=scaling, fs=fs)
            expect_close(f"spectrogram {name}, {window}, N = {n}, hop {hop}", a.push(x), expected)
            a.close()

    # Hops above N leave samples out between blocks.
    n, hop = 40, 57
    x = rng.standard_normal(1000)
    w = scipy.signal.get_window("hamming", n)
    blocks = np.array([x[s:s + n] for s in range(0, x.size - n + 1, hop)])
    expected = np.abs(np.fft.rfft(blocks * w, axis=1)) ** 2 / w.sum() ** 2 * doubling(n)
    a = Analyser(lib, n, hop, "hamming", scaling=POWER, fs=fs)
    expect_close(f"rfft power, hamming, N = {n}, hop {hop}", a.push(x), expected)
    a.close()

    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
