"""quorvane.RealSpectrum: numpy's and scipy's numbers for every window and sample type, batches,
out=, the dtype rules, and each failure point."""

import sys
import threading

import numpy as np
import pytest
import scipy.signal

import quorvane
from conftest import full_scale_int16, tolerance

SCIPY_NAMES = {"rect": "boxcar", "hann": "hann", "hamming": "hamming",
               "blackman-harris": "blackmanharris", "flattop": "flattop"}


def reference(x, window):
    """|rfft(w * x)| / sum(w) along the last axis, x as full scale 1.0, w periodic from scipy."""
    n = x.shape[-1]
    values = x / 32768.0 if x.dtype == np.int16 else x.astype(np.float64)
    w = scipy.signal.get_window(SCIPY_NAMES[window], n) if n > 1 else np.ones(1)
    return np.abs(np.fft.rfft(w * values, axis=-1)) / w.sum()


def samples_of(rng, dtype, shape):
    if dtype == np.int16:
        return full_scale_int16(rng, shape)
    return rng.uniform(-1.0, 1.0, size=shape).astype(dtype)


@pytest.mark.parametrize("window", list(SCIPY_NAMES))
@pytest.mark.parametrize("dtype", [np.int16, np.float32, np.float64])
@pytest.mark.parametrize("n", [1, 2, 7, 64, 1000, 1024])
def test_matches_numpy_and_scipy_windows(rng, window, dtype, n):
    x = samples_of(rng, dtype, (3, n))
    with quorvane.RealSpectrum(n, window) as engine:
        assert (engine.n, engine.bins, engine.window) == (n, n // 2 + 1, window)
        got = engine.compute(x)
    assert got.shape == (3, n // 2 + 1) and got.dtype == np.float64
    np.testing.assert_allclose(got, reference(x, window), rtol=0, atol=tolerance(n))


def test_an_on_bin_sine_reads_half_its_amplitude_for_every_window():
    n, k, amplitude = 256, 19, 0.8
    x = amplitude * np.sin(2 * np.pi * k * np.arange(n) / n)
    for window in SCIPY_NAMES:
        assert quorvane.RealSpectrum(n, window).compute(x)[k] == pytest.approx(amplitude / 2, rel=1e-12)


@pytest.mark.parametrize("alias, name", [("boxcar", "rect"), ("rectangular", "rect"),
                                         ("blackmanharris", "blackman-harris")])
def test_scipy_names_are_accepted(alias, name):
    assert quorvane.RealSpectrum(16, alias).window == name


def test_batches_of_any_shape_match_block_by_block(rng):
    n = 100
    engine = quorvane.RealSpectrum(n, "hann")
    x = samples_of(rng, np.float64, (2, 3, n))
    got = engine.compute(x)
    assert got.shape == (2, 3, n // 2 + 1)
    for i in range(2):
        for j in range(3):
            assert np.array_equal(got[i, j], engine.compute(x[i, j]))
    assert engine.compute(np.zeros((0, n))).shape == (0, n // 2 + 1)


def test_out_is_written_and_returned(rng):
    n = 64
    engine = quorvane.RealSpectrum(n, "hamming")
    x = samples_of(rng, np.float32, (4, n))
    out = np.full((4, n // 2 + 1), -1.0)
    assert engine.compute(x, out=out) is out
    assert np.array_equal(out, engine.compute(x))


@pytest.mark.parametrize("offset", [0, 1, 64, 150])
def test_out_may_overlap_the_input(rng, offset):
    # out starts `offset` doubles into x's buffer: from 64 on, block 0's result lands on the
    # samples of later blocks, which must have been read (copied) before.
    n, blocks, bins = 64, 5, 33
    buffer = rng.uniform(-1, 1, size=max(blocks * n, offset + blocks * bins))
    x = buffer[:blocks * n].reshape(blocks, n)
    engine = quorvane.RealSpectrum(n, "hann")
    expected = engine.compute(x.copy())
    out = buffer[offset:offset + blocks * bins].reshape(blocks, bins)
    engine.compute(x, out=out)
    assert np.array_equal(out, expected)


def test_blocks_of_a_sliding_window_view_are_read_where_they_are(rng):
    # Rows apart (and overlapping one another), in either direction; and an out on the same
    # memory, which must not overwrite blocks before they are read.
    n, hop = 64, 24
    buffer = rng.uniform(-1, 1, size=2000)
    x = buffer[:1000]
    blocks = np.lib.stride_tricks.sliding_window_view(x, n)[::hop]
    engine = quorvane.RealSpectrum(n, "hann")
    expected = engine.compute(np.ascontiguousarray(blocks))
    assert np.array_equal(engine.compute(blocks), expected)
    assert np.array_equal(engine.compute(blocks[::-1]), expected[::-1])
    out = buffer[100 : 100 + expected.size].reshape(expected.shape)
    assert np.array_equal(engine.compute(blocks, out=out), expected)


# Input dtypes: (dtype, the dtype it is computed as)
CONVERTED = [
    (np.float16, np.float32),
    (np.longdouble, np.float64),
    (np.dtype(">i2"), np.int16),
    (np.dtype(">f8"), np.float64),
]


@pytest.mark.parametrize("dtype, computed_as", CONVERTED)
def test_other_floating_types_and_byte_orders_are_converted(rng, dtype, computed_as):
    n = 32
    base = samples_of(rng, computed_as, (2, n))
    x = base.astype(dtype)
    engine = quorvane.RealSpectrum(n, "hann")
    assert np.array_equal(engine.compute(x), engine.compute(x.astype(computed_as)))


def test_non_contiguous_input_and_lists_are_taken(rng):
    n = 32
    engine = quorvane.RealSpectrum(n)
    x = samples_of(rng, np.float64, (4, 2 * n))
    assert np.array_equal(engine.compute(x[:, ::2]), engine.compute(np.ascontiguousarray(x[:, ::2])))
    assert np.array_equal(engine.compute(x[0, :n].tolist()), engine.compute(x[0, :n]))


@pytest.mark.parametrize("dtype", [np.int8, np.uint16, np.int32, np.int64, np.bool_, np.complex128, object])
def test_other_dtypes_raise_type_error(dtype):
    with pytest.raises(TypeError, match="cannot compute from dtype"):
        quorvane.RealSpectrum(8).compute(np.zeros(8, dtype))


# (input shape, out, error, a piece of its message); the engine has n = 8 (5 bins)
BAD_COMPUTE = [
    ((7,), None, ValueError, "blocks of N = 8 samples, got an input whose last axis has 7 samples"),
    ((8, 1), None, ValueError, "last axis has 1 samples"),
    ((), None, ValueError, "a 0-dimensional input"),
    ((8,), np.zeros(5, np.float32), TypeError, "out must have dtype float64, got float32"),
    ((8,), [0.0] * 5, TypeError, "out must be a numpy.ndarray of float64, got list"),
    ((8,), np.zeros(6), ValueError, r"out has shape \(6,\), the input needs \(5,\)"),
    ((2, 8), np.zeros(5), ValueError, r"out has shape \(5,\), the input needs \(2, 5\)"),
    ((2, 8), np.zeros((5, 2)).T, ValueError, "out must be C-contiguous"),
]


@pytest.mark.parametrize("shape, out, error, message", BAD_COMPUTE)
def test_compute_refuses_and_leaves_out_alone(shape, out, error, message):
    engine = quorvane.RealSpectrum(8)
    if isinstance(out, np.ndarray):
        out[...] = -1.0
    with pytest.raises(error, match=message):
        engine.compute(np.zeros(shape), out=out)
    if isinstance(out, np.ndarray):
        assert np.all(out == -1.0)


def test_compute_refuses_a_read_only_out():
    out = np.zeros(5)
    out.flags.writeable = False
    with pytest.raises(ValueError, match="out must be writeable"):
        quorvane.RealSpectrum(8).compute(np.zeros(8), out=out)


@pytest.mark.parametrize("n, window, message", [
    (0, "hann", "n must be from 1 to 2147483647, got 0"),
    (2**31, "hann", "got 2147483648"),
    (8, "kaiser", "unknown window 'kaiser'; the choices are 'rect', 'hann', 'hamming', 'blackman-harris', 'flattop'"),
])
def test_construction_refuses(n, window, message):
    with pytest.raises(ValueError, match=message):
        quorvane.RealSpectrum(n, window)


def test_release_then_compute_raises_disposed_error():
    out = np.full(5, -1.0)
    with quorvane.RealSpectrum(8, "hann") as engine:
        pass
    assert engine.released and (engine.n, engine.window) == (8, "hann")
    with pytest.raises(quorvane.DisposedError, match="RealSpectrum after it has been disposed"):
        engine.compute(np.zeros(8), out=out)
    assert np.all(out == -1.0)
    engine.release()  # again: nothing


def test_eight_threads_one_engine_each(rng):
    n, blocks = 1000, 300
    inputs = [samples_of(rng, dtype, (blocks, n)) for dtype in [np.int16, np.float32, np.float64] * 3][:8]
    results, errors = [None] * 8, []
    start = threading.Barrier(8)

    def work(index):
        try:
            with quorvane.RealSpectrum(n, "blackman-harris") as engine:
                start.wait()
                results[index] = np.stack([engine.compute(block) for block in inputs[index]])
        except BaseException as e:  # reported below, on the test's thread
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    for index in range(8):
        np.testing.assert_allclose(results[index], reference(inputs[index], "blackman-harris"),
                                   rtol=0, atol=tolerance(n))


def test_compute_releases_the_gil():
    # As for FFTCalculator: the test's thread runs while the worker is inside compute() only if
    # compute() lets go of the GIL.
    n = 4096
    engine = quorvane.RealSpectrum(n, "hann")
    x = np.ones((2000, n))
    started, finished = threading.Event(), []

    def work():
        started.set()
        engine.compute(x)
        finished.append(True)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(60)
    try:
        worker = threading.Thread(target=work)
        worker.start()
        started.wait()
        seen_running = not finished
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert seen_running
