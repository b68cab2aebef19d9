"""scipy.signal's spectral estimates on Quorvane's engines: ``welch``, ``periodogram``, ``spectrogram``.

The three functions take scipy 1.10's arguments, defaults and warnings and return the same arrays,
in the precision of numpy.result_type(x, complex64) as scipy's (float32 for float32, float16 and
integers of up to 16 bits, float64 otherwise), so that a program switches with one line::

    from quorvane.signal import welch      # instead of: from scipy.signal import welch

The segments are detrended, weighted, transformed (FFTW) and averaged in the library
(``Quorvane::SegmentSpectra``), computed in double precision whatever the input's type. Two
keyword arguments are Quorvane's own:

workers
    Threads that compute the segments of a call (as ``scipy.fft``'s ``workers``: a negative value
    counts back from ``os.cpu_count()``, -1 being all of them). The result has the same bits for
    any number.
planning
    ``"estimate"`` (the default: FFTW's estimate plan, or the wisdom's plan for the length when it
    has one; microseconds to plan) or ``"measure"`` (FFTW measures the transform length the first
    time, seconds for large lengths, and the process's wisdom keeps the plan).

Window names and tuples go to ``scipy.signal.get_window`` when scipy is installed; without it the
package makes the periodic windows ``boxcar``, ``hann``, ``hamming``, ``blackman``,
``blackmanharris``, ``flattop``, ``bartlett``, ``triang``, ``("tukey", alpha)`` and
``("kaiser", beta)`` itself. An array is taken as the window as it is.

Not implemented (``NotImplementedError``, naming what was asked): complex input, and
spectrogram's ``mode="complex"``, ``"angle"`` and ``"phase"``. A callable ``detrend`` runs in
Python on the segments, as scipy runs it, and the rest of the work in the library.
"""

from __future__ import annotations

import operator
import os
import warnings
from typing import Any, Optional, Tuple, Union

import numpy as np

from ._quorvane import _segment_spectra

__all__ = ["periodogram", "spectrogram", "welch"]

_COSINE_TERMS = {
    "boxcar": (1.0,),
    "hann": (0.5, 0.5),
    "hamming": (0.54, 0.46),
    "blackman": (0.42, 0.50, 0.08),
    "blackmanharris": (0.35875, 0.48829, 0.14128, 0.01168),
    "flattop": (0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368),
}
_ALIASES = {
    "rect": "boxcar", "rectangular": "boxcar", "ones": "boxcar", "box": "boxcar",
    "hanning": "hann", "han": "hann", "hamm": "hamming", "ham": "hamming",
    "black": "blackman", "blk": "blackman", "blackharr": "blackmanharris", "bkh": "blackmanharris",
    "flat": "flattop", "flt": "flattop", "bart": "bartlett", "brt": "bartlett", "tri": "triang",
    "tuk": "tukey", "ksr": "kaiser",
}


def _own_window(window: Union[str, tuple], n: int) -> np.ndarray:
    """The periodic window of n values, without scipy (the names above)."""
    name, params = (window[0], window[1:]) if isinstance(window, tuple) else (window, ())
    name = _ALIASES.get(name, name)
    known = (name in _COSINE_TERMS or name in ("bartlett", "triang")) and not params
    known = known or (name == "tukey" and len(params) <= 1) or (name == "kaiser" and len(params) == 1)
    if known and n <= 1:
        return np.ones(n)  # as scipy: every window of one value is 1
    m = n + 1  # periodic: the symmetric window of n + 1 values without its last
    if name in _COSINE_TERMS and not params:
        j = np.arange(m)
        w = np.zeros(m)
        for k, a in enumerate(_COSINE_TERMS[name]):
            w += (-1) ** k * a * np.cos(2 * np.pi * k * j / (m - 1))
    elif name == "bartlett" and not params:
        w = np.bartlett(m)
    elif name == "triang" and not params:
        j = np.arange(1, (m + 1) // 2 + 1)
        half = 2 * j / (m + 1) if m % 2 else (2 * j - 1) / m
        w = np.concatenate([half, half[-2::-1] if m % 2 else half[::-1]])
    elif name == "tukey" and len(params) <= 1:
        alpha = params[0] if params else 0.5
        if alpha <= 0:
            w = np.ones(m)
        elif alpha >= 1:
            w = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(m) / (m - 1))
        else:
            j = np.arange(m)
            width = int(np.floor(alpha * (m - 1) / 2.0))
            w = np.ones(m)
            rise = j[: width + 1]
            w[: width + 1] = 0.5 * (1 + np.cos(np.pi * (-1 + 2.0 * rise / alpha / (m - 1))))
            fall = j[m - width - 1:]
            w[m - width - 1:] = 0.5 * (1 + np.cos(np.pi * (-2.0 / alpha + 1 + 2.0 * fall / alpha / (m - 1))))
    elif name == "kaiser" and len(params) == 1:
        w = np.kaiser(m, params[0])
    else:
        raise ValueError(
            f"window {window!r}: without scipy, quorvane.signal knows the windows boxcar, hann, "
            "hamming, blackman, blackmanharris, flattop, bartlett, triang, ('tukey', alpha) and "
            "('kaiser', beta); install scipy for the others, or pass the window as an array")
    return np.asarray(w[:n], dtype=np.float64)


def _get_window(window: Union[str, tuple], n: int) -> np.ndarray:
    try:
        from scipy.signal import get_window
    except ImportError:
        return _own_window(window, n)
    return get_window(window, n)


def _triage_segments(window: Any, nperseg: Optional[int], input_length: int) -> Tuple[np.ndarray, int]:
    """The window array and the segment length, as scipy chooses them (and warns)."""
    if isinstance(window, (str, tuple)):
        if nperseg is None:
            nperseg = 256
        if nperseg > input_length:
            warnings.warn(f"nperseg = {nperseg:d} is greater than input length  = {input_length:d}, "
                          f"using nperseg = {input_length:d}", stacklevel=4)
            nperseg = input_length
        win = _get_window(window, nperseg)
    else:
        win = np.asarray(window)
        if len(win.shape) != 1:
            raise ValueError("window must be 1-D")
        if input_length < win.shape[-1]:
            raise ValueError("window is longer than input signal")
        if nperseg is None:
            nperseg = win.shape[0]
        elif nperseg != win.shape[0]:
            raise ValueError("value specified for nperseg is different from length of window")
    return win, nperseg


def _workers(workers: Optional[int]) -> int:
    if workers is None:
        return 1
    count = operator.index(workers)
    if count < 0:
        count += (os.cpu_count() or 1) + 1
    if count < 1 or count > 256:
        raise ValueError(f"workers must be from 1 to 256 (or negative, counting back from the "
                         f"{os.cpu_count()} CPUs), got {workers}")
    return count


def _detrend_kind(detrend: Any) -> Optional[str]:
    """'none', 'constant' or 'linear' for the library, or None for a callable."""
    if not detrend:
        return "none"
    if callable(detrend):
        return None
    if detrend in ("constant", "c"):
        return "constant"
    if detrend in ("linear", "l"):
        return "linear"
    raise ValueError("Trend type must be 'linear' or 'constant'.")


def _spectral(x: np.ndarray, fs: float, window: Any, nperseg: Optional[int], noverlap: Optional[int],
              nfft: Optional[int], detrend: Any, return_onesided: bool, scaling: str, axis: int,
              output: str, average: str, planning: str, workers: Optional[int]):
    """scipy's segment analysis of x along `axis`: (freqs, times, result); with average "none" the
    result has frequency axis at `axis` and the segments last, else the segments averaged away."""
    axis = int(axis)
    if x.size == 0:
        return np.empty(x.shape), np.empty(x.shape), np.empty(x.shape)
    if x.ndim > 1 and axis != -1:
        x = np.moveaxis(x, axis, -1)
    if nperseg is not None:
        nperseg = int(nperseg)
        if nperseg < 1:
            raise ValueError("nperseg must be a positive integer")
    win, nperseg = _triage_segments(window, nperseg, input_length=x.shape[-1])
    if nfft is None:
        nfft = nperseg
    elif nfft < nperseg:
        raise ValueError("nfft must be greater than or equal to nperseg.")
    else:
        nfft = int(nfft)
    noverlap = nperseg // 2 if noverlap is None else int(noverlap)
    if noverlap >= nperseg:
        raise ValueError("noverlap must be less than nperseg.")
    step = nperseg - noverlap
    kind = _detrend_kind(detrend)
    if np.iscomplexobj(win):
        raise NotImplementedError("quorvane.signal: a complex window is not implemented")
    win = np.asarray(win, dtype=np.float64)
    if scaling == "density":
        scale = 1.0 / (fs * np.einsum("i,i->", win, win))  # numpy's own loop: faster than a reference BLAS
    elif scaling == "spectrum":
        scale = 1.0 / win.sum() ** 2
    else:
        raise ValueError("Unknown scaling: %r" % scaling)
    if np.iscomplexobj(x):
        raise NotImplementedError(f"quorvane.signal: complex input ({x.dtype}) is not implemented; "
                                  "scipy.signal computes it")
    count = _workers(workers)
    out_dtype = np.empty(0, np.result_type(x, np.complex64)).real.dtype
    freqs = np.fft.rfftfreq(nfft, 1 / fs) if return_onesided else np.fft.fftfreq(nfft, 1 / fs)
    time = np.arange(nperseg / 2, x.shape[-1] - nperseg / 2 + 1, step) / float(fs)

    samples = x.astype(np.float32 if x.dtype in (np.float16, np.float32) else np.float64, copy=False)
    outer = samples.shape[:-1]
    if kind is None:
        # The user's detrend on the segments as scipy hands them over, then the library with none.
        segments = (samples.shape[-1] - noverlap) // step
        view = np.lib.stride_tricks.as_strided(
            samples, shape=outer + (segments, nperseg),
            strides=samples.strides[:-1] + (step * samples.strides[-1], samples.strides[-1]))
        if axis != -1:
            view = np.moveaxis(detrend(np.moveaxis(view, -1, axis)), axis, -1)
        else:
            view = detrend(view)
        samples = np.ascontiguousarray(view, dtype=samples.dtype).reshape(outer + (segments * nperseg,))
        step, kind = nperseg, "none"
    rows = samples.reshape((-1, samples.shape[-1]))
    result = _segment_spectra(rows, win, step, nfft, kind, bool(return_onesided), output, float(scale),
                              average, planning, count)
    result = result.astype(out_dtype, copy=False)
    if average == "none":
        # scipy's layout: the segments last, the frequencies moved to `axis`.
        result = np.swapaxes(result.reshape(outer + result.shape[1:]), -1, -2)
        result = np.moveaxis(result, -1, axis - 1 if axis < 0 else axis)
    else:
        result = np.moveaxis(result.reshape(outer + result.shape[1:]), -1, axis)
    return freqs, time, result


def welch(x, fs=1.0, window="hann", nperseg=None, noverlap=None, nfft=None, detrend="constant",
          return_onesided=True, scaling="density", axis=-1, average="mean", *, workers=None,
          planning="estimate"):
    """Welch's power spectral density estimate, as ``scipy.signal.welch``: returns ``(f, Pxx)``.

    Same arguments, defaults, warnings and errors as scipy 1.10's (see its documentation), and
    ``workers`` and ``planning`` (the module's documentation). ``average`` must be ``'mean'`` or
    ``'median'`` even when there is only one segment (scipy checks it only for several).
    """
    if average not in ("mean", "median"):
        raise ValueError('average must be "median" or "mean", got %s' % (average,))
    x = np.asarray(x)
    freqs, _, pxx = _spectral(x, fs, window, nperseg, noverlap, nfft, detrend, return_onesided,
                              scaling, axis, "power", average, planning, workers)
    return freqs, pxx


def periodogram(x, fs=1.0, window="boxcar", nfft=None, detrend="constant", return_onesided=True,
                scaling="density", axis=-1, *, workers=None, planning="estimate"):
    """The periodogram, as ``scipy.signal.periodogram``: returns ``(f, Pxx)``.

    Same arguments, defaults and errors as scipy 1.10's, and ``workers`` (used when the signal has
    several rows) and ``planning``.
    """
    x = np.asarray(x)
    if x.size == 0:
        return np.empty(x.shape), np.empty(x.shape)
    if window is None:
        window = "boxcar"
    length = x.shape[axis]
    if nfft is None or nfft == length:
        nperseg = length
    elif nfft > length:
        nperseg = length
    else:
        index = [np.s_[:]] * x.ndim
        index[axis] = np.s_[:nfft]
        x = x[tuple(index)]
        nperseg, nfft = nfft, None
    if hasattr(window, "size") and window.size != nperseg:
        raise ValueError("the size of the window must be the same size of the input on the specified axis")
    return welch(x, fs=fs, window=window, nperseg=nperseg, noverlap=0, nfft=nfft, detrend=detrend,
                 return_onesided=return_onesided, scaling=scaling, axis=axis, workers=workers,
                 planning=planning)


def spectrogram(x, fs=1.0, window=("tukey", 0.25), nperseg=None, noverlap=None, nfft=None,
                detrend="constant", return_onesided=True, scaling="density", axis=-1, mode="psd", *,
                workers=None, planning="estimate"):
    """A spectrogram, as ``scipy.signal.spectrogram``: returns ``(f, t, Sxx)``, the segments on the
    last axis.

    ``mode`` is ``'psd'`` or ``'magnitude'``; ``'complex'``, ``'angle'`` and ``'phase'`` raise
    NotImplementedError. Otherwise as scipy 1.10's, with ``workers`` and ``planning``.
    """
    modes = ["psd", "complex", "magnitude", "angle", "phase"]
    if mode not in modes:
        raise ValueError("unknown value for mode {}, must be one of {}".format(mode, modes))
    if mode not in ("psd", "magnitude"):
        raise NotImplementedError(f"quorvane.signal.spectrogram: mode={mode!r} is not implemented "
                                  "(only 'psd' and 'magnitude'); scipy.signal.spectrogram computes it")
    x = np.asarray(x)
    if x.size == 0:
        return np.empty(x.shape), np.empty(x.shape), np.empty(x.shape)
    window, nperseg = _triage_segments(window, nperseg, input_length=x.shape[axis])
    if noverlap is None:
        noverlap = nperseg // 8
    return _spectral(x, fs, window, nperseg, noverlap, nfft, detrend, return_onesided, scaling, axis,
                     "power" if mode == "psd" else "magnitude", "none", planning, workers)
