"""The wheel's module and the .nupkg's native library give the same bits on this machine: for a few
lengths and windows, RealSpectrum planned with FFTW's estimate (no wisdom, so both make the same
plan) over the same float64 and int16 blocks, through quorvane and through the library's C
interface (ctypes), compared byte for byte.
Usage: python same_bits.py LIBQUORVANE"""

import ctypes
import sys

import numpy as np
import quorvane

WINDOWS = {"rect": 0, "hann": 1}  # quorvane_window
ESTIMATE = 1  # QUORVANE_PLANNING_ESTIMATE


def native_spectrum(library, n, window, block):
    engine = ctypes.c_void_p()
    status = library.quorvane_real_spectrum_create_with_mode(n, WINDOWS[window], ESTIMATE, ctypes.byref(engine))
    assert status == 0, f"quorvane_real_spectrum_create_with_mode({n}): status {status}"
    spectrum = np.empty(n // 2 + 1)
    compute = (library.quorvane_real_spectrum_compute_double if block.dtype == np.float64
               else library.quorvane_real_spectrum_compute_int16)
    status = compute(engine, block.ctypes.data_as(ctypes.c_void_p), n, spectrum.ctypes.data_as(ctypes.c_void_p),
                     spectrum.size)
    library.quorvane_real_spectrum_destroy(engine)
    assert status == 0, f"compute({n}): status {status}"
    return spectrum


def main(path):
    library = ctypes.CDLL(path)
    library.quorvane_real_spectrum_create_with_mode.argtypes = [ctypes.c_int32, ctypes.c_int, ctypes.c_int,
                                                               ctypes.POINTER(ctypes.c_void_p)]
    for name in ("quorvane_real_spectrum_compute_double", "quorvane_real_spectrum_compute_int16"):
        getattr(library, name).argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32, ctypes.c_void_p,
                                           ctypes.c_int32]
    library.quorvane_real_spectrum_destroy.argtypes = [ctypes.c_void_p]
    rng = np.random.default_rng(27)
    compared = 0
    for n in (64, 1000, 4096, 9999):
        for window in WINDOWS:
            for block in (rng.standard_normal(n), rng.integers(-32768, 32768, n).astype(np.int16)):
                wheel = quorvane.RealSpectrum(n, window, planning="estimate").compute(block)
                native = native_spectrum(library, n, window, block)
                if wheel.tobytes() != native.tobytes():
                    worst = int(np.argmax(np.abs(wheel - native)))
                    sys.exit(f"N = {n}, {window}, {block.dtype}: the wheel and {path} differ, most at bin {worst}: "
                             f"{wheel[worst]!r} against {native[worst]!r}")
                compared += 1
    print(f"   {compared} spectra (N = 64, 1000, 4096, 9999; rect, hann; float64, int16): the same bits as {path}")


if __name__ == "__main__":
    main(sys.argv[1])
