"""quorvane.SpectrumAnalyser: scipy's spectrogram and welch, the averages' recursions, pushes split
anywhere, threads, out=, and each failure point."""

import math
import sys
import threading

import numpy as np
import pytest
import scipy.signal

import quorvane
from conftest import unaligned

N, HOP, RATE = 256, 96, 8000.0


@pytest.fixture
def signal(rng):
    t = np.arange(5000) / RATE
    return 0.5 * np.sin(2 * np.pi * 1000 * t) + rng.normal(0, 0.1, t.size)


def analyser(**options):
    settings = dict(window="hann", sample_rate=RATE, planning="measure")  # the same plan for every analyser
    settings.update(options)
    return quorvane.SpectrumAnalyser(N, HOP, **settings)


def block_magnitudes(x, window="hann"):
    blocks = np.lib.stride_tricks.sliding_window_view(x, N)[::HOP]
    w = scipy.signal.get_window(window, N)
    return np.abs(np.fft.rfft(blocks * w, axis=-1)) / w.sum()


D = np.where((np.arange(N // 2 + 1) > 0) & (np.arange(N // 2 + 1) < N // 2), 2.0, 1.0)


@pytest.mark.parametrize("scaling", ["power", "density"])
def test_rows_match_scipy_spectrogram_and_the_mean_matches_welch(signal, scaling):
    with analyser(scaling=scaling, averaging="none") as each, analyser(scaling=scaling, averaging="mean") as mean:
        rows = each.push(signal)
        assert mean.feed(signal) == rows.shape[0] == (signal.size - N) // HOP + 1
        welch_scaling = "spectrum" if scaling == "power" else "density"
        _, _, expected = scipy.signal.spectrogram(signal, RATE, "hann", nperseg=N, noverlap=N - HOP, detrend=False,
                                                  scaling=welch_scaling, mode="psd")
        np.testing.assert_allclose(rows, expected.T, rtol=1e-10, atol=1e-14 * expected.max())
        _, welch = scipy.signal.welch(signal, RATE, "hann", nperseg=N, noverlap=N - HOP, detrend=False,
                                      scaling=welch_scaling)
        np.testing.assert_allclose(mean.latest(), welch, rtol=1e-10, atol=1e-14 * welch.max())


def test_magnitude_and_amplitude_rows_and_the_averages(signal):
    m = block_magnitudes(signal)
    p = m * m
    a = 1 - math.exp(-HOP / (0.05 * RATE))
    exponential = [p[0]]
    for row in p[1:]:
        exponential.append(exponential[-1] + a * (row - exponential[-1]))
    cases = [  # (scaling, averaging, expected rows)
        ("magnitude", "none", m),
        ("amplitude", "none", D * m),
        ("magnitude", "mean", np.sqrt(np.cumsum(p, axis=0) / np.arange(1, len(p) + 1)[:, None])),
        ("magnitude", "peak-hold", np.maximum.accumulate(m, axis=0)),
        ("power", "exponential", D * np.array(exponential)),
    ]
    for scaling, averaging, expected in cases:
        with analyser(scaling=scaling, averaging=averaging, time_constant=0.05) as a_:
            np.testing.assert_allclose(a_.push(signal), expected, rtol=1e-9, atol=1e-15,
                                       err_msg=f"{scaling}, {averaging}")


def test_pushes_split_anywhere_give_the_same_bits(rng, signal):
    stereo = np.stack([signal, signal[::-1].copy()], axis=1)  # (frames, 2): interleaved in C order
    whole = analyser(channels=2, mix="mean", averaging="mean").push(stereo)
    values = stereo.reshape(-1)
    pieces = np.sort(rng.choice(values.size, size=40, replace=False))  # odd cuts split frames too
    split = analyser(channels=2, mix="mean", averaging="mean")
    rows = [split.push(piece) for piece in np.split(values, pieces)]
    assert np.array_equal(np.concatenate(rows), whole)
    assert split.blocks == whole.shape[0]


def test_channel_and_mix_pick_the_analysed_samples(signal):
    other = signal[::-1].copy()
    stereo = np.stack([signal, other], axis=1)
    second = analyser(channels=2, channel=1).push(stereo)
    np.testing.assert_allclose(second, block_magnitudes(other), rtol=1e-10, atol=1e-16)
    mean = analyser(channels=2, mix="mean").push(stereo)
    np.testing.assert_allclose(mean, block_magnitudes((signal + other) / 2), rtol=1e-10, atol=1e-16)


def test_int16_and_float32_values_are_scaled_as_the_engine_does(rng):
    samples = rng.integers(-32768, 32768, 3000, dtype=np.int16)
    np.testing.assert_allclose(analyser().push(samples), block_magnitudes(samples / 32768.0), rtol=1e-10,
                               atol=1e-16)
    floats = (samples / 32768.0).astype(np.float32)
    np.testing.assert_allclose(analyser().push(floats), block_magnitudes(floats.astype(np.float64)),
                               rtol=1e-10, atol=1e-16)


def test_any_number_of_threads_gives_the_same_bits(signal):
    long = np.tile(signal, 8)
    one = analyser(averaging="mean", threads=1).push(long)
    for threads in (2, 4, 7):
        assert np.array_equal(analyser(averaging="mean", threads=threads).push(long), one)


def test_out_gets_the_rows_and_a_short_out_consumes_nothing(signal):
    a = analyser()
    expected = analyser().push(signal)
    rows = expected.shape[0]
    too_small = np.zeros((rows - 1, N // 2 + 1))
    with pytest.raises(ValueError, match=f"out has shape \\({rows - 1}, 129\\), the push gives {rows} rows"):
        a.push(signal, out=too_small)
    assert a.blocks == 0 and np.all(too_small == 0)
    out = np.full((rows + 2, N // 2 + 1), -1.0)
    got = a.push(signal, out=out)
    assert got.shape == expected.shape and np.shares_memory(got, out)
    assert np.array_equal(got, expected) and np.all(out[rows:] == -1.0)


# In place (0), rows from the middle of x on (300 doubles in: row 0 lands on values 300 .. 428 of
# float64 x), and x starting in the middle of the rows (-300); float64 x, and float32 x under
# float64 rows.
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("rows_at", [0, 300, -300])
def test_out_overlapping_the_input_reads_every_value_first(signal, rows_at, dtype):
    values = signal.astype(dtype)
    expected = analyser().push(values)
    x_at = max(0, -rows_at) * 8  # in bytes from the buffer's start
    out_at = x_at + rows_at * 8
    raw = np.zeros(max(x_at + values.nbytes, out_at + expected.nbytes), dtype=np.uint8)
    x = raw[x_at : x_at + values.nbytes].view(dtype)
    x[:] = values
    out = raw[out_at : out_at + expected.nbytes].view(np.float64).reshape(expected.shape)
    assert np.shares_memory(x, out)
    assert np.array_equal(analyser().push(x, out=out), expected)


def test_latest_reset_and_spectra_for(signal):
    a = analyser(averaging="mean")
    assert a.latest() is None and a.spectra_for(N - 1) == 0 and a.spectra_for(N) == 1
    a.feed(signal[:N + HOP - 1])
    assert a.blocks == 1 and a.spectra_for(1) == 1
    a.reset()
    assert a.blocks == 0 and a.latest() is None
    assert np.array_equal(a.push(signal)[-1], analyser(averaging="mean").push(signal)[-1])


# (options, a piece of the message)
BAD_OPTIONS = [
    (dict(n=0), "n"),
    (dict(hop=0), "hop"),
    (dict(channels=0), "channels"),
    (dict(threads=0), "threads"),
    (dict(threads=257), "threads"),
    (dict(channels=2, channel=2), "channel"),
    (dict(scaling="db"), "unknown scaling 'db'; the choices are 'magnitude', 'amplitude', 'power', 'density'"),
    (dict(averaging="median"), "unknown averaging 'median'; the choices are 'none', 'mean', 'exponential', 'peak-hold'"),
    (dict(mix="sum"), "unknown mix 'sum'; the choices are 'one', 'mean'"),
    (dict(window="kaiser"), "unknown window 'kaiser'"),
    (dict(scaling="density", sample_rate=0.0), "ample"),
    (dict(averaging="exponential", time_constant=0.0), "ime"),
    (dict(sample_rate=-1.0), "ample"),
    (dict(sample_rate=math.nan), "ample"),
    (dict(hop=2**31), "hop = 2147483648 is outside the 32-bit range"),
]

# (options, the message of the TypeError)
BOOL_OPTIONS = [(dict(hop=True), "hop must be an int, got bool"),
                (dict(channels=True), "channels must be an int, got bool"),
                (dict(channel=False), "channel must be an int, got bool"),
                (dict(threads=True), "threads must be an int, got bool")]


@pytest.mark.parametrize("changed, message", BOOL_OPTIONS)
def test_bools_are_no_integer_options(changed, message):
    options = dict(hop=HOP, sample_rate=RATE)
    options.update(changed)
    with pytest.raises(TypeError, match="SpectrumAnalyser: " + message):
        quorvane.SpectrumAnalyser(N, options.pop("hop"), **options)


@pytest.mark.parametrize("changed, message", BAD_OPTIONS)
def test_construction_refuses(changed, message):
    options = dict(n=N, hop=HOP, sample_rate=RATE)
    options.update(changed)
    n, hop = options.pop("n"), options.pop("hop")
    with pytest.raises(ValueError, match=message):
        quorvane.SpectrumAnalyser(n, hop, **options)


def test_other_dtypes_raise_type_error_and_consume_nothing():
    a = analyser()
    with pytest.raises(TypeError, match="SpectrumAnalyser.push: cannot compute from dtype int32"):
        a.push(np.zeros(1000, np.int32))
    assert a.blocks == 0


def test_close_then_every_call_raises_disposed_error(signal):
    with analyser(threads=3) as a:
        a.feed(signal)
    assert a.closed and (a.n, a.hop, a.scaling, a.threads) == (N, HOP, "magnitude", 3)
    for call in (lambda: a.push(signal), lambda: a.feed(signal), a.latest, a.reset, lambda: a.blocks,
                 lambda: a.spectra_for(10)):
        with pytest.raises(quorvane.DisposedError, match="SpectrumAnalyser after it has been disposed"):
            call()
    a.close()  # again: nothing


def test_eight_threads_one_analyser_each(rng):
    inputs = [rng.uniform(-1, 1, 40000) for _ in range(8)]
    expected = [analyser(averaging="mean").push(x) for x in inputs]
    results, errors = [None] * 8, []
    start = threading.Barrier(8)

    def work(index):
        try:
            with analyser(averaging="mean") as a:
                start.wait()
                results[index] = np.concatenate([a.push(piece) for piece in np.array_split(inputs[index], 37)])
        except BaseException as e:  # reported below, on the test's thread
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    for got, want in zip(results, expected):
        assert np.array_equal(got, want)


@pytest.mark.parametrize("call", ["push", "feed"])
def test_push_and_feed_release_the_gil(call):
    # The test's thread runs while the worker is inside the call only if the call lets go of the
    # GIL: with a switch interval of a minute, the worker would otherwise keep it to the end.
    a = quorvane.SpectrumAnalyser(4096, 256, planning="estimate")
    x = np.ones(4096 * 200)
    started, finished = threading.Event(), []

    def work():
        started.set()
        getattr(a, call)(x)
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


@pytest.mark.parametrize("n", [1, 2, 7, 256])
def test_spectrum_scale_factors_and_apply(rng, n):
    bins = n // 2 + 1
    d = np.ones(bins)
    d[1:(n + 1) // 2] = 2.0
    w = scipy.signal.get_window("blackmanharris", n) if n > 1 else np.ones(1)
    expected = {"magnitude": np.ones(bins), "amplitude": d, "power": d,
                "density": d * w.sum() ** 2 / (RATE * np.sum(w * w))}
    m = rng.uniform(0, 1, size=(3, bins))
    for scaling, factors in expected.items():
        scale = quorvane.SpectrumScale(n, "blackman-harris", scaling, RATE)
        np.testing.assert_allclose(scale.factors, factors, rtol=1e-12)
        assert scale.squares == (scaling in ("power", "density"))
        assert np.array_equal(scale.apply(m), scale.factors * (m * m if scale.squares else m))
        inplace = m.copy()
        assert scale.apply(inplace, out=inplace) is inplace
        assert np.array_equal(inplace, scale.apply(m))


def test_spectrum_scale_agrees_with_the_analyser(signal):
    for scaling in ("amplitude", "power", "density"):
        rows = analyser(scaling=scaling).push(signal)
        magnitudes = analyser().push(signal)
        assert np.array_equal(quorvane.SpectrumScale(N, "hann", scaling, RATE).apply(magnitudes), rows)


def test_spectrum_scale_refuses():
    with pytest.raises(ValueError, match=r"^SpectrumScale: n = 2147483648 is outside the 32-bit range"):
        quorvane.SpectrumScale(2**31)
    with pytest.raises(ValueError, match="out must be a writeable, aligned, C-contiguous array"):
        quorvane.SpectrumScale(8).apply(np.ones(5), out=unaligned(np.zeros(5)))
    assert np.array_equal(quorvane.SpectrumScale(8, "hann", "power").apply(unaligned(np.ones(5))),
                          quorvane.SpectrumScale(8, "hann", "power").apply(np.ones(5)))
    with pytest.raises(ValueError, match="unknown scaling 'db'"):
        quorvane.SpectrumScale(8, "hann", "db")
    with pytest.raises(ValueError):
        quorvane.SpectrumScale(8, "hann", "density", 0.0)
    with pytest.raises(ValueError, match="must have 5 bins along their last axis"):
        quorvane.SpectrumScale(8).apply(np.zeros(4))
    with pytest.raises(ValueError, match="read-only"):
        quorvane.SpectrumScale(8).factors[0] = 2.0


@pytest.mark.parametrize("dtype", [np.int16, np.float32, np.float64])
def test_misaligned_values_are_copied_and_misaligned_out_refused(signal, dtype):
    x = (signal * 16000).astype(dtype) if dtype == np.int16 else signal.astype(dtype)
    expected = analyser().push(x)
    assert np.array_equal(analyser().push(unaligned(x)), expected)
    a = analyser()
    with pytest.raises(ValueError, match="out must be aligned for float64"):
        a.push(x, out=unaligned(np.zeros(expected.shape)))
    assert a.blocks == 0


@pytest.mark.parametrize("scale", [1e300, 1e-290])
def test_very_large_and_very_small_input_gives_finite_magnitudes(signal, scale):
    # As RealSpectrum's: the magnitude rows of input up to 1e300 are finite and scale with it.
    np.testing.assert_allclose(analyser().push(signal * scale) / scale, analyser().push(signal), rtol=1e-13,
                               atol=1e-16)
