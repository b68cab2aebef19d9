"""quorvane.signal beyond scipy's own tests (test_scipy_spectral.py): the same answers as scipy on
the options those tests touch lightly, the workers' bits, dtypes, the windows without scipy, and the
errors of what is not implemented."""

import sys
import warnings

import numpy as np
import pytest

import quorvane.signal as qs

ss = pytest.importorskip("scipy.signal")


@pytest.fixture
def signal(rng):
    return rng.standard_normal((2, 3000)) + np.linspace(0, 4, 3000)  # a trend, for the detrends


CASES = [
    ("welch", dict(nperseg=256, detrend="linear")),
    ("welch", dict(nperseg=255, noverlap=100, nfft=400, average="median")),
    ("welch", dict(nperseg=100, return_onesided=False, scaling="spectrum", detrend=False)),
    ("welch", dict(window=("kaiser", 8.0), nperseg=128, axis=0)),
    ("welch", dict(window=np.arange(64.0), noverlap=3, average="median")),
    ("welch", dict(window="bartlett", nperseg=33, detrend=lambda seg: seg - seg[..., :1])),
    ("periodogram", dict(window="hann", nfft=4001)),
    ("periodogram", dict(window=("tukey", 0.3), detrend="linear", return_onesided=False)),
    ("spectrogram", dict(nperseg=200, mode="magnitude")),
    ("spectrogram", dict(window="flattop", nperseg=64, noverlap=10, nfft=100, return_onesided=False)),
    ("spectrogram", dict(nperseg=50, axis=0, detrend="linear")),
]


@pytest.mark.parametrize("name, kwargs", CASES, ids=[f"{n}-{i}" for i, (n, _) in enumerate(CASES)])
def test_agrees_with_scipy(signal, name, kwargs):
    x = signal.T.copy() if kwargs.get("axis") == 0 else signal
    ours = getattr(qs, name)(x, 48000.0, **kwargs)
    theirs = getattr(ss, name)(x, 48000.0, **kwargs)
    assert len(ours) == len(theirs)
    for got, expected in zip(ours, theirs):
        assert got.shape == expected.shape and got.dtype == expected.dtype
        np.testing.assert_allclose(got, expected, rtol=1e-10, atol=1e-12 * np.abs(expected).max())


@pytest.mark.parametrize("dtype, result", [(np.float16, np.float32), (np.float32, np.float32),
                                           (np.int16, np.float32), (np.int32, np.float64),
                                           (np.float64, np.float64)])
def test_result_dtype_follows_scipy(dtype, result):
    x = (np.arange(600) % 7).astype(dtype)
    for f, p in (qs.welch(x, nperseg=64), qs.periodogram(x)):
        assert p.dtype == result and f.dtype == np.float64
    assert qs.spectrogram(x, nperseg=64)[2].dtype == result


@pytest.mark.parametrize("call", [
    lambda x, w: qs.welch(x, nperseg=512, workers=w),
    lambda x, w: qs.welch(x, nperseg=300, nfft=512, average="median", detrend="linear", workers=w),
    lambda x, w: qs.spectrogram(x, nperseg=128, workers=w)[2],
], ids=["welch-mean", "welch-median", "spectrogram"])
def test_workers_give_the_same_bits(rng, call):
    x = rng.standard_normal(200_000)
    one = call(x, 1)
    for workers in (2, 5, -1):
        np.testing.assert_array_equal(call(x, workers), one)


def test_workers_outside_the_range_raise():
    with pytest.raises(ValueError, match="workers must be from 1 to 256.*got 0"):
        qs.welch(np.zeros(100), nperseg=10, workers=0)


@pytest.mark.parametrize("window", ["boxcar", "hann", "hamming", "blackman", "blackmanharris", "flattop",
                                    "bartlett", "triang", ("tukey", 0.25), ("tukey", 0.0), ("tukey", 1.0),
                                    ("kaiser", 6.5)])
@pytest.mark.parametrize("n", [1, 2, 15, 64])
def test_own_windows_are_scipys(window, n):
    np.testing.assert_allclose(qs._own_window(window, n), ss.get_window(window, n), rtol=1e-13, atol=1e-15)


def test_without_scipy_the_own_windows_are_used(monkeypatch, rng):
    x = rng.standard_normal(2000)
    expected = qs.welch(x, window=("tukey", 0.4), nperseg=100)
    monkeypatch.setitem(sys.modules, "scipy.signal", None)  # import scipy.signal raises ImportError
    got = qs.welch(x, window=("tukey", 0.4), nperseg=100)
    np.testing.assert_allclose(got[1], expected[1], rtol=1e-12)
    with pytest.raises(ValueError, match="install scipy"):
        qs.welch(x, window="cosine", nperseg=100)


@pytest.mark.parametrize("call, message", [
    (lambda: qs.welch(np.zeros(64, complex), nperseg=8), "complex input"),
    (lambda: qs.periodogram(np.zeros(64, np.complex64)), "complex input"),
    (lambda: qs.spectrogram(np.zeros(64), nperseg=8, mode="complex"), "mode='complex'"),
    (lambda: qs.spectrogram(np.zeros(64), nperseg=8, mode="angle"), "mode='angle'"),
    (lambda: qs.spectrogram(np.zeros(64), nperseg=8, mode="phase"), "mode='phase'"),
])
def test_what_is_not_implemented_says_so(call, message):
    with pytest.raises(NotImplementedError, match=message):
        call()


def test_short_input_shrinks_nperseg_with_scipys_warning():
    with pytest.warns(UserWarning, match="nperseg = 256 is greater than input length  = 100, using nperseg = 100"):
        f, p = qs.welch(np.ones(100))
    assert p.shape == (51,)


def test_measured_plans_give_scipys_answer(rng):
    x = rng.standard_normal(5000)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        got = qs.welch(x, nperseg=96, planning="measure")
    np.testing.assert_allclose(got[1], ss.welch(x, nperseg=96)[1], rtol=1e-10)
    with pytest.raises(ValueError, match="planning"):
        qs.welch(x, planning="guess")


def test_kept_engines_follow_every_argument(rng):
    # The engines kept between calls are found by all their options, the window's values included.
    x = rng.standard_normal(4000)
    calls = [dict(window="hann"), dict(window="hamming"), dict(window="hann", scaling="spectrum"),
             dict(window="hann", detrend="linear"), dict(window="hann", nfft=300), dict(window="hann", noverlap=10)]
    for _ in range(2):
        for kwargs in calls:
            np.testing.assert_allclose(qs.welch(x, nperseg=256, **kwargs)[1], ss.welch(x, nperseg=256, **kwargs)[1],
                                       rtol=1e-10, err_msg=str(kwargs))
