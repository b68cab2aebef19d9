"""quorvane.RealSpectrum: numpy's and scipy's numbers for every window and sample type, batches,
out=, the dtype rules, and each failure point."""

import gc
import inspect
import sys
import threading
import tracemalloc

import numpy as np
import pytest
import scipy.signal

import quorvane
from conftest import full_scale_int16, tolerance, unaligned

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
    engine = quorvane.RealSpectrum(n, "hann", planning="measure")
    x = samples_of(rng, np.float64, (2, 3, n))
    got = engine.compute(x)
    assert got.shape == (2, 3, n // 2 + 1)
    for i in range(2):
        for j in range(3):
            assert np.array_equal(got[i, j], engine.compute(x[i, j]))
    assert engine.compute(np.zeros((0, n))).shape == (0, n // 2 + 1)


def test_out_is_written_and_returned(rng):
    n = 64
    engine = quorvane.RealSpectrum(n, "hamming", planning="measure")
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
    engine = quorvane.RealSpectrum(n, "hann", planning="measure")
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
    engine = quorvane.RealSpectrum(n, "hann", planning="measure")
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
    engine = quorvane.RealSpectrum(n, "hann", planning="measure")
    assert np.array_equal(engine.compute(x), engine.compute(x.astype(computed_as)))


def test_non_contiguous_input_and_lists_are_taken(rng):
    n = 32
    engine = quorvane.RealSpectrum(n, planning="measure")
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


# (N, x's shape, planning): a batch, and one long block, which compute() takes on its one-block
# path (estimated, as measuring 2^20 would take seconds)
GIL_CALLS = [(4096, (2000, 4096), "measure"), (2**20, (2**20,), "estimate")]


@pytest.mark.parametrize("n, shape, planning", GIL_CALLS)
def test_compute_releases_the_gil(n, shape, planning):
    # As for FFTCalculator: the test's thread runs while the worker is inside compute() only if
    # compute() lets go of the GIL.
    engine = quorvane.RealSpectrum(n, "hann", planning=planning)
    x = np.ones(shape)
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


# One block (1-D, C-contiguous, N native int16, float32 or float64 samples, out None or N/2 + 1
# float64) is computed without pybind11's argument matching; every other call goes through it.
# Each way of passing one block, as (args, kwargs) of x and out; "out" marks where out goes.
ONE_BLOCK_CALLS = [
    ((), {"x": None}),
    (("x",), {}),
    (("x", None), {}),
    (("x",), {"out": None}),
    (("x", "out"), {}),
    (("x",), {"out": "out"}),
    ((), {"x": "x", "out": "out"}),
    ((), {"out": "out", "x": "x"}),
]


def one_block_call(engine, form, x, out):
    args, kwargs = form
    value = {"x": x, "out": out, None: None}
    return engine.compute(*[value[a] for a in args], **{k: value[v if k == "out" else "x"] for k, v in kwargs.items()})


@pytest.mark.parametrize("form", ONE_BLOCK_CALLS)
@pytest.mark.parametrize("dtype", [np.int16, np.float32, np.float64])
def test_one_block_calls_give_the_bits_of_a_batch_of_one(rng, form, dtype):
    n = 48
    engine = quorvane.RealSpectrum(n, "hann", planning="measure")
    x = samples_of(rng, dtype, n)
    expected = engine.compute(x[np.newaxis])[0]  # a 2-D x: pybind11's path
    out = np.full(n // 2 + 1, -1.0)
    got = one_block_call(engine, form, x, out)
    assert got.shape == (n // 2 + 1,) and got.dtype == np.float64
    assert np.array_equal(got, expected)
    uses_out = "out" in form[0] or "out" in form[1].values()
    assert (got is out) == uses_out
    assert np.array_equal(out, expected) == uses_out


class Samples(np.ndarray):
    pass


def test_one_block_from_a_subclass_and_into_out_on_its_own_samples(rng):
    n = 64
    engine = quorvane.RealSpectrum(n, "hann", planning="measure")
    buffer = rng.uniform(-1, 1, size=n)
    expected = engine.compute(buffer[np.newaxis])[0]
    assert np.array_equal(engine.compute(buffer.view(Samples)), expected)
    out = buffer[: n // 2 + 1]  # the spectrum overwrites the samples it is computed from
    assert engine.compute(buffer, out=out) is out
    assert np.array_equal(out, expected)


# 1-D calls that the one-block path leaves to pybind11's, with what they are computed as
ONE_BLOCK_CONVERTED = [
    (lambda x: x.astype(">f8"), lambda x: x),
    (lambda x: x.astype(np.float16), lambda x: x.astype(np.float16).astype(np.float32)),
    (lambda x: np.repeat(x, 2)[::2], lambda x: x),
    (lambda x: x.tolist(), lambda x: x),
]


@pytest.mark.parametrize("given, computed_as", ONE_BLOCK_CONVERTED)
def test_one_block_of_another_layout_or_dtype_is_converted(rng, given, computed_as):
    n = 32
    engine = quorvane.RealSpectrum(n, "hann", planning="measure")
    x = samples_of(rng, np.float64, n)
    assert np.array_equal(engine.compute(given(x)), engine.compute(computed_as(x)))


# (positional arguments, keyword arguments, error, a piece of its message): x and out stand for
# a block of 8 samples and an out of 5 bins
BAD_CALLS = [
    ((), {}, TypeError, "incompatible function arguments"),
    (("x", "out", None), {}, TypeError, "incompatible function arguments"),
    (("x",), {"x": "x"}, TypeError, "incompatible function arguments"),
    (("x", "out"), {"out": "out"}, TypeError, "incompatible function arguments"),
    (("x",), {"spectrum": "out"}, TypeError, "incompatible function arguments"),
    (("x",), {"out": "column"}, ValueError, "out must be C-contiguous"),
    (("x", "float32"), {}, TypeError, "out must have dtype float64, got float32"),
    (("int32",), {}, TypeError, "cannot compute from dtype int32"),
]


@pytest.mark.parametrize("args, kwargs, error, message", BAD_CALLS)
def test_bad_calls_raise_what_pybind11_raises(args, kwargs, error, message):
    values = {"x": np.zeros(8), "out": np.full(5, -1.0), "column": np.full((5, 2), -1.0)[:, 0],
              "float32": np.zeros(5, np.float32), "int32": np.zeros(8, np.int32), None: None}
    with pytest.raises(error, match=message):
        quorvane.RealSpectrum(8).compute(*[values[a] for a in args], **{k: values[v] for k, v in kwargs.items()})
    assert np.all(values["out"] == -1.0) and np.all(values["column"] == -1.0)


@pytest.mark.parametrize("form", ONE_BLOCK_CALLS)
def test_every_one_block_call_raises_disposed_error_after_release(form):
    engine = quorvane.RealSpectrum(8)
    engine.release()
    out = np.full(5, -1.0)
    with pytest.raises(quorvane.DisposedError):
        one_block_call(engine, form, np.zeros(8), out)
    assert np.all(out == -1.0)


def test_compute_keeps_no_references_and_no_memory():
    engine = quorvane.RealSpectrum(16)
    x, out, bad = np.zeros(16), np.zeros(9), np.zeros(9, np.float32)
    calls = [lambda: engine.compute(x), lambda: engine.compute(x, out), lambda: engine.compute(x=x, out=out),
             lambda: engine.compute(x[np.newaxis]), lambda: engine.compute(x[::-1])]

    def run():
        for _ in range(2000):
            for call in calls:
                call()
            with pytest.raises(TypeError):
                engine.compute(x, out=bad)

    run()  # warm-up: pytest's and numpy's caches
    counts = [sys.getrefcount(a) for a in (engine, x, out, bad)]
    gc.collect()
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        run()
        gc.collect()
        grown = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    assert [sys.getrefcount(a) for a in (engine, x, out, bad)] == counts
    # Freelists and numpy's caches move a few kB either way; one leaked spectrum (an array object
    # and 72 bytes of bins) per call of one form alone would be some 350 kB here.
    assert grown < 100_000


def test_compute_has_its_signature_and_docstring():
    signature = inspect.signature(quorvane.RealSpectrum.compute)
    assert list(signature.parameters) == ["self", "x", "out"]
    assert signature.parameters["out"].default is None
    assert signature.parameters["x"].kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
    assert quorvane.RealSpectrum.compute.__doc__.startswith("The spectrum of each block of n samples")
    assert "DisposedError" in quorvane.RealSpectrum.compute.__doc__


@pytest.mark.parametrize("dtype", [np.int16, np.float32, np.float64])
@pytest.mark.parametrize("shape", [(64,), (3, 64)])
def test_misaligned_input_is_copied_and_misaligned_out_refused(rng, dtype, shape):
    # The library loads whole elements: a misaligned x is copied first (both the one-block path
    # and the general one), and a misaligned out, which is never copied, is refused.
    engine = quorvane.RealSpectrum(64, "hann", planning="measure")
    x = samples_of(rng, dtype, shape)
    expected = engine.compute(x)
    assert np.array_equal(engine.compute(unaligned(x)), expected)
    out = unaligned(np.zeros(shape[:-1] + (33,)))
    with pytest.raises(ValueError, match="out must be aligned for float64"):
        engine.compute(x, out=out)
    assert not out.any()


@pytest.mark.parametrize("make", [lambda n: quorvane.RealSpectrum(n), lambda n: quorvane.SpectrumAnalyser(n),
                                  lambda n: quorvane.SpectrumScale(n),
                                  lambda n: quorvane.FFTCalculator(n, np.zeros(8, np.int16), np.zeros(5))])
def test_a_bool_is_no_length(make):
    with pytest.raises(TypeError, match=r"n must be an int, got bool"):
        make(True)
    assert make(np.int64(8)).n == 8  # numpy's integers are ints


@pytest.mark.parametrize("n", [64, 65])
@pytest.mark.parametrize("scale", [1e300, 1e155, 1e-170, 1e-290])
def test_very_large_and_very_small_input_gives_numpys_magnitudes(rng, n, scale):
    # Finite input up to 1e300 in magnitude gives finite bins, and input down to 1e-290 keeps its
    # precision: the squares of the magnitude pass neither overflow nor underflow.
    x = scale * rng.uniform(-1.0, 1.0, n)
    x[0] = scale
    for window, engine in (("hann", quorvane.RealSpectrum(n, "hann", planning="measure")),
                           ("boxcar", quorvane.RealSpectrum(n, planning="measure"))):
        w = scipy.signal.get_window(window, n)
        expected = np.abs(np.fft.rfft(w * x)) / w.sum()
        got = engine.compute(x)
        assert np.isfinite(got).all()
        np.testing.assert_allclose(got / scale, expected / scale, rtol=0, atol=tolerance(n))
        assert engine.compute(np.full(n, -scale))[0] == pytest.approx(scale, rel=1e-14)
