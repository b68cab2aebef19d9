"""quorvane.dask: scipy's Welch averages, the same bits on 1 and 4 worker processes as in one
process, the streaming analyser's averages, the task split, and the corpus errors."""

import numpy as np
import pytest
import scipy.signal

soundfile = pytest.importorskip("soundfile")
distributed = pytest.importorskip("distributed")

import quorvane
from quorvane.dask import SCALINGS, average_spectra, plan_tasks

RATE = 8000
N, HOP, FRAMES_PER_TASK = 256, 96, 1500  # several tasks per file, hop not dividing n


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    """Four tiny files: 16-bit mono, float stereo, 24-bit mono with a tone, and one shorter than N."""
    folder = tmp_path_factory.mktemp("corpus")
    rng = np.random.default_rng(7)
    t = np.arange(9000) / RATE
    files = {
        "a.wav": (rng.uniform(-0.5, 0.5, 12000), "PCM_16"),
        "b.wav": (rng.uniform(-0.9, 0.9, (7001, 2)), "FLOAT"),
        "c.flac": (0.5 * np.sin(2 * np.pi * 1000 * t) + rng.normal(0, 0.01, t.size), "PCM_24"),
        "d.wav": (rng.uniform(-0.5, 0.5, N - 1), "PCM_16"),
    }
    for name, (data, subtype) in files.items():
        soundfile.write(folder / name, data, RATE, subtype=subtype)
    return [str(folder / name) for name in files]


def one_process(corpus, **options):
    return average_spectra(corpus, N, hop=HOP, frames_per_task=FRAMES_PER_TASK, **options)


@pytest.mark.parametrize("scaling, welch_scaling", [("density", "density"), ("power", "spectrum")])
def test_file_averages_match_scipy_welch(corpus, scaling, welch_scaling):
    result = one_process(corpus, window="hann")
    for average in result.files[:3]:
        samples, rate = soundfile.read(average.path, dtype="float64", always_2d=True)
        frequencies, expected = scipy.signal.welch(samples[:, 0], rate, "hann", nperseg=N, noverlap=N - HOP,
                                                   detrend=False, scaling=welch_scaling)
        np.testing.assert_allclose(average.frequencies, frequencies, rtol=1e-15)
        np.testing.assert_allclose(average.spectrum(scaling), expected, rtol=1e-9, atol=1e-12 * expected.max())
        assert average.blocks == (average.frames - N) // HOP + 1


@pytest.mark.parametrize("scaling", list(SCALINGS))
@pytest.mark.parametrize("mix", ["one", "mean"])
def test_file_averages_match_the_streaming_analysers_mean(corpus, scaling, mix):
    # b.wav is stereo; the analyser sums in another order, so to within rounding only.
    result = one_process(corpus, window="flattop", mix=mix)
    for average in result.files[:3]:
        samples, rate = soundfile.read(average.path, dtype="float64")
        with quorvane.SpectrumAnalyser(N, HOP, window="flattop", channels=1 if samples.ndim == 1 else 2, mix=mix,
                                       scaling=scaling, sample_rate=rate, averaging="mean") as analyser:
            assert analyser.feed(samples) == average.blocks
            np.testing.assert_allclose(average.spectrum(scaling), analyser.latest(), rtol=1e-12)


def test_the_corpus_average_weighs_every_block_the_same(corpus):
    result = one_process(corpus)
    counts = [f.blocks for f in result.files]
    assert counts[3] == 0 and np.all(np.isnan(result.files[3].spectrum()))
    assert result.blocks == sum(counts)
    powers = [f.spectrum("power") for f in result.files[:3]]
    expected = sum(p * c for p, c in zip(powers, counts)) / sum(counts)
    np.testing.assert_allclose(result.spectrum("power"), expected, rtol=1e-12)


def test_a_tone_reads_its_amplitude(corpus):
    # c.flac: a 1000 Hz sine of amplitude 0.5, on bin 32 of 256 at 8 kHz.
    average = one_process(corpus).files[2]
    assert average.spectrum("magnitude")[32] == pytest.approx(0.25, rel=1e-3)
    assert average.spectrum("amplitude")[32] == pytest.approx(0.5, rel=1e-3)
    assert average.spectrum("power")[32] == pytest.approx(0.125, rel=2e-3)  # the sine's mean square


@pytest.mark.parametrize("workers", [1, 4])
def test_a_cluster_gives_the_one_process_bits(corpus, workers):
    # N = 63 is odd: a complex transform, planned from the driver's wisdom in every process.
    cases = {("hann", N): None, ("rect", 63): None}
    for window, n in cases:
        cases[window, n] = average_spectra(corpus, n, hop=HOP, frames_per_task=FRAMES_PER_TASK, window=window)
    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        for run in range(2):  # a second run on workers that have planned already
            for (window, n), reference in cases.items():
                got = average_spectra(corpus, n, hop=HOP, frames_per_task=FRAMES_PER_TASK, window=window,
                                      client=client)
                assert got.tasks == reference.tasks > len(corpus)
                for scaling in SCALINGS:
                    assert np.array_equal(got.spectrum(scaling), reference.spectrum(scaling), equal_nan=True)
                    for mine, theirs in zip(got.files, reference.files):
                        assert mine.blocks == theirs.blocks
                        assert np.array_equal(mine.spectrum(scaling), theirs.spectrum(scaling), equal_nan=True)


# (frames of each file, n, hop, frames per task, the tasks)
TASK_SPLITS = [
    ([10], 16, 8, 100, []),                                  # shorter than a block: no task
    ([16], 16, 8, 100, [(0, 0, 1)]),                         # exactly one block
    ([100], 16, 8, 32, [(0, 0, 3), (0, 3, 3), (0, 6, 3), (0, 9, 2)]),  # 11 blocks, 3 per task
    ([100], 16, 8, 4, [(0, b, 1) for b in range(11)]),      # a task smaller than a block: one block
    ([20, 0, 40], 16, 16, 1000, [(0, 0, 1), (2, 0, 2)]),     # file order; an empty file has no task
]


@pytest.mark.parametrize("frames, n, hop, per_task, expected", TASK_SPLITS)
def test_task_split(frames, n, hop, per_task, expected):
    assert plan_tasks(frames, n, hop, per_task) == expected


def test_a_glob_is_sorted_and_a_list_keeps_its_order(corpus):
    folder = corpus[0].rsplit("/", 1)[0]
    assert [f.path for f in average_spectra(folder + "/*.wav", N).files] == sorted(
        [corpus[0], corpus[1], corpus[3]])
    assert [f.path for f in average_spectra(corpus[::-1], N).files] == corpus[::-1]


def test_corpus_errors(corpus, tmp_path):
    other_rate = tmp_path / "other.wav"
    soundfile.write(other_rate, np.zeros(1000), 16000)
    cases = [
        (lambda: average_spectra(corpus + [str(other_rate)], N), r"different sample rates: 8000 Hz .*16000 Hz"),
        (lambda: average_spectra(corpus, N, channel=1), r"a.wav' has 1 channel\(s\), channel 1 was asked for"),
        (lambda: average_spectra(str(tmp_path / "*.none"), N), "no file matches"),
        (lambda: average_spectra([], N), "the corpus is empty"),
        (lambda: average_spectra(corpus, 0), "n must be at least 1, got 0"),
        (lambda: average_spectra(corpus, N, hop=0), "hop must be at least 1, got 0"),
        (lambda: average_spectra(corpus, N, window="kaiser"), "unknown window 'kaiser'"),
        (lambda: average_spectra(corpus, N, mix="sum"), "unknown mix 'sum'"),
        (lambda: one_process(corpus).spectrum("db"), "unknown scaling 'db'"),
    ]
    for call, message in cases:
        with pytest.raises(ValueError, match=message):
            call()


def test_an_unreadable_file_raises_libsndfile_error(tmp_path):
    bad = tmp_path / "bad.wav"
    bad.write_bytes(b"RIFF not really")
    with pytest.raises(RuntimeError):
        average_spectra([str(bad)], N)


def test_an_engine_of_another_transform_kind_than_the_drivers_is_refused():
    # Even N above 128 always takes the real-input transform: a plan that says "complex" can never
    # be matched, and the task must refuse rather than compute other bits.
    import dataclasses

    from quorvane import dask as quorvane_dask

    plan = quorvane_dask._driver_plan(N, "hann")
    assert not plan.complex_transform
    other = dataclasses.replace(plan, complex_transform=True, digest=plan.digest + "-other")
    with pytest.raises(RuntimeError, match=r"N = 256: this process's RealSpectrum chose another transform kind"):
        quorvane_dask._engine(other)
