"""quorvane.dask: scipy's Welch averages, the same bits on 1 and 4 worker processes as in one
process, the streaming analyser's averages, the task split, and the corpus errors."""

import numpy as np
import pytest
import scipy.signal

soundfile = pytest.importorskip("soundfile")
distributed = pytest.importorskip("distributed")

import quorvane
from quorvane.dask import SCALINGS, AudioFileError, average_spectra, plan_tasks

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


def bad_files(folder):
    """A missing file, one that is no audio, a directory: (path, the reason as the tool words it)."""
    garbage = folder / "garbage.wav"
    garbage.write_bytes(b"RIFF not really")
    (folder / "a directory.wav").mkdir()
    return [(str(folder / "missing.wav"), "No such file or directory"),
            (str(garbage), "as audio: Format not recognised."),
            (str(folder / "a directory.wav"), "as audio: it is a directory")]


def test_bad_files_raise_with_their_path_or_are_skipped(corpus, tmp_path):
    bad = bad_files(tmp_path)
    mixed = [corpus[0], bad[0][0], corpus[1], bad[1][0], bad[2][0], corpus[2]]
    with pytest.raises(AudioFileError, match=f"cannot read {bad[0][0]}: No such file or directory") as raised:
        one_process(mixed)
    assert raised.value.path == bad[0][0]
    expected = one_process(corpus[:3])
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        for options in ({}, {"client": client}):
            got = one_process(mixed, errors="skip", **options)
            assert [path for path, _ in got.skipped] == [path for path, _ in bad]
            for (path, message), (_, reason) in zip(got.skipped, bad):
                assert message.startswith(f"cannot read {path}") and message.endswith(reason), message
            assert [f.path for f in got.files] == corpus[:3]
            assert np.array_equal(got.spectrum(), expected.spectrum())
        with pytest.raises(AudioFileError, match="missing.wav: No such file"):
            one_process(mixed, client=client)


@pytest.fixture(scope="module")
def truncated(tmp_path_factory):
    """The first half of the bytes of a FLAC, an Ogg Vorbis and a WAV file of 20 s: each header
    says another length than the audio has (the Ogg file's none at all)."""
    folder = tmp_path_factory.mktemp("truncated")
    x = np.random.default_rng(3).uniform(-0.5, 0.5, 20 * RATE)
    paths = []
    for name, subtype in (("t.flac", "PCM_16"), ("t.ogg", "VORBIS"), ("t.wav", "PCM_16")):
        whole = folder / ("whole-" + name)
        soundfile.write(whole, x, RATE, subtype=subtype)
        data = whole.read_bytes()
        (folder / name).write_bytes(data[: len(data) // 2])
        paths.append(str(folder / name))
    return paths


def readable_frames(path):
    """The frames soundfile reads before the file ends or fails, in pieces of 1024 frames (as a
    task reads near a failure)."""
    frames = []
    with soundfile.SoundFile(path) as f:
        try:
            while True:
                chunk = f.read(1024, dtype="float64")
                if chunk.shape[0] == 0:
                    break
                frames.append(chunk)
        except RuntimeError:
            pass
    return np.concatenate(frames)


def test_truncated_files_are_read_to_their_real_end_with_a_warning(truncated):
    for path in truncated:
        header = soundfile.info(path.replace("/t.", "/whole-t.")).frames  # what the cut header still says
        if path.endswith(".ogg"):
            header = soundfile.info(path).frames  # libsndfile finds no end: 2**63 - 1
        with pytest.warns(UserWarning) as caught:
            got = one_process([path])
        messages = [str(w.message) for w in caught]
        said = "an unknown length" if header > 2**62 else f"{header} frames"
        assert any(m.startswith(f"{path}: the header says {said}") for m in messages), messages
        frames = got.files[0].frames
        if path.endswith(".ogg"):  # read to its end with no error: every frame soundfile gives
            samples = readable_frames(path)
            assert frames == samples.size
        else:  # lossless: the frames before the cut are the whole file's, and nearly all are kept
            samples = soundfile.read(path.replace("/t.", "/whole-t."), dtype="float64")[0][:frames]
            assert frames >= readable_frames(path).size
        assert got.files[0].blocks == (frames - N) // HOP + 1 > 0
        _, expected = scipy.signal.welch(samples, RATE, "hann", nperseg=N, noverlap=N - HOP, detrend=False,
                                         scaling="spectrum")
        np.testing.assert_allclose(got.spectrum("power"), expected, rtol=1e-9, atol=1e-12 * expected.max())


def test_a_task_reads_in_chunks_whatever_its_size(tmp_path):
    import tracemalloc

    path = tmp_path / "long.wav"
    soundfile.write(path, np.zeros(1 << 21), RATE, subtype="PCM_16")  # 16 MB as float64
    average_spectra([str(path)], N, frames_per_task=1 << 26)  # plans once, imports soundfile
    tracemalloc.start()
    try:
        average_spectra([str(path)], N, frames_per_task=1 << 26)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert peak < 8 << 20, f"peak {peak} bytes"


def test_a_path_with_glob_characters_is_that_file(corpus, tmp_path):
    path = tmp_path / "take[1].wav"
    path.write_bytes(open(corpus[0], "rb").read())
    got = average_spectra(str(path), N)
    assert [f.path for f in got.files] == [str(path)]


def test_the_delayed_form_gives_the_blocking_bits(corpus):
    import dask

    from quorvane.dask import average_spectra_delayed

    expected = one_process(corpus)
    lazy = average_spectra_delayed(corpus, N, hop=HOP, frames_per_task=FRAMES_PER_TASK)
    assert isinstance(lazy, dask.delayed.__self__.Delayed if hasattr(dask.delayed, "__self__") else object)
    assert hasattr(lazy, "persist") and hasattr(lazy, "compute")
    (got,) = dask.compute(lazy, scheduler="threads")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        on_cluster = client.compute(lazy).result()
    for result in (got, on_cluster):
        assert np.array_equal(result.spectrum(), expected.spectrum())
        assert [f.blocks for f in result.files] == [f.blocks for f in expected.files]


def test_to_dataframe(corpus):
    pytest.importorskip("pandas")
    result = one_process(corpus)
    frame = result.to_dataframe("power")
    assert list(frame.columns) == ["path", "frames", "blocks", "samplerate", "spectrum"]
    assert list(frame["path"]) == corpus
    for row, average in zip(frame.itertuples(), result.files):
        assert row.blocks == average.blocks
        assert np.array_equal(row.spectrum, average.spectrum("power"), equal_nan=True)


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


def digest(result):
    import hashlib

    return hashlib.sha256(b"".join(f.power_sum.tobytes() for f in result.files)).hexdigest()


@pytest.mark.new_interpreter
def test_the_reproducible_plan_gives_the_same_bits_in_every_session_and_cluster(tmp_path):
    """A scheduler and 4 workers started from the command line with this Python; the cluster
    first serves another client with measured plans, then a reproducible run loses a worker to
    SIGKILL while it runs; and a fresh Python process computes the same corpus on its own."""
    import os
    import signal
    import subprocess
    import sys
    import time

    rng = np.random.default_rng(11)
    paths = []
    for i in range(6):
        path = tmp_path / f"long{i}.wav"
        soundfile.write(path, rng.uniform(-0.5, 0.5, 40 * RATE), RATE, subtype="PCM_16")
        paths.append(str(path))
    options = dict(hop=HOP, frames_per_task=FRAMES_PER_TASK, plan="reproducible")
    reference = digest(average_spectra(paths, N, **options))
    script = ("import sys, hashlib, quorvane.dask as d; r = d.average_spectra(sys.argv[1:], %d, hop=%d, "
              "frames_per_task=%d, plan='reproducible'); print(hashlib.sha256(b''.join(f.power_sum.tobytes() "
              "for f in r.files)).hexdigest())" % (N, HOP, FRAMES_PER_TASK))
    session = subprocess.run([sys.executable, "-c", script, *paths], capture_output=True, text=True, check=True,
                             env=dict(os.environ), timeout=120)
    assert session.stdout.strip() == reference

    scheduler_file = tmp_path / "scheduler.json"
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    processes = [subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_scheduler", "--no-dashboard",
                                   "--port", "0", "--scheduler-file", str(scheduler_file)], **quiet)]
    try:
        for _ in range(600):
            if scheduler_file.exists():
                break
            time.sleep(0.05)
        for _ in range(4):
            processes.append(subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_worker", "--nthreads",
                                               "1", "--no-dashboard", "--scheduler-file", str(scheduler_file)],
                                              **quiet))
        with distributed.Client(scheduler_file=str(scheduler_file), timeout=60) as other:
            other.wait_for_workers(4, timeout=60)
            average_spectra(paths[:2], N, hop=HOP, frames_per_task=FRAMES_PER_TASK, client=other)  # measured plans
        with distributed.Client(scheduler_file=str(scheduler_file), timeout=60) as client:
            from quorvane.dask import average_spectra_delayed

            future = client.compute(average_spectra_delayed(paths, N, **options))
            victim = next(iter(client.run(os.getpid).values()))
            for _ in range(6000):  # until the first tasks have finished: the run is under way
                if any(client.has_what().values()):
                    break
                time.sleep(0.01)
            assert not future.done()
            os.kill(victim, signal.SIGKILL)
            assert digest(future.result(timeout=120)) == reference
            assert victim not in client.run(os.getpid).values()  # the worker was gone, and replaced
            assert digest(average_spectra(paths, N, client=client, **options)) == reference
    finally:
        for process in reversed(processes):
            process.terminate()
        for process in processes:
            process.wait(timeout=30)


def test_a_hop_longer_than_the_block_skips_across_reads(tmp_path):
    # 300,000 frames span three reads of 2**17; with hop > n the samples between blocks are
    # dropped, also where a gap spans the end of a read.
    path = tmp_path / "gaps.wav"
    x = np.random.default_rng(5).uniform(-0.5, 0.5, 300_000)
    soundfile.write(path, x, RATE, subtype="FLOAT")
    hop = 1009
    got = average_spectra([str(path)], N, hop=hop)
    blocks = np.lib.stride_tricks.sliding_window_view(x.astype(np.float32).astype(np.float64), N)[::hop]
    expected = np.mean(quorvane.RealSpectrum(N, "hann").compute(blocks) ** 2, axis=0)
    assert got.files[0].blocks == blocks.shape[0]
    np.testing.assert_allclose(got.files[0].power_sum / got.files[0].blocks, expected, rtol=1e-12)
