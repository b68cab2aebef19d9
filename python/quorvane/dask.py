"""Average spectra of a corpus of audio files, computed on a Dask ``distributed`` cluster.

``average_spectra(files, client=client)`` splits every file into tasks of whole blocks (long files
into several frame ranges), runs them on the cluster's workers and returns the average spectrum
of each file and of the whole corpus. Each task reads its frames through libsndfile (the
``soundfile`` package), computes the spectrum of each block with :class:`quorvane.RealSpectrum`
and returns the sum of the blocks' powers per bin and the number of blocks. The reduction adds
those sums in a fixed order (a file's tasks in frame order, then the files in corpus order), so
the result is the same, bit for bit, for any number of workers and any scheduling, and the same
as ``average_spectra(files)`` without a client, which runs the same tasks one after another in
this process.

Blocks: block b of a file covers frames b*hop .. b*hop + n - 1 of one channel; a file holds the
blocks that end by its last frame (none when it is shorter than n). Samples are libsndfile's
float64 values (full scale 1.0 for every format).

Power: p_b[k] = (|X_w[k]| / sum(w))**2 for block b, the square of :class:`RealSpectrum`'s
magnitude. A file's mean power is sum_b p_b / blocks; the corpus's is the sum over all its blocks
divided by their number (every block weighs the same, so a long file weighs more than a short
one). The scalings of :meth:`Average.spectrum` are computed from the mean power P[k]; see
``SCALINGS``.
"""

from __future__ import annotations

import glob as _glob
import os
import threading
from dataclasses import dataclass, field
from typing import Any, List, Optional, Sequence, Tuple, Union

import numpy as np

from . import RealSpectrum, SpectrumScale, export_wisdom, import_wisdom

__all__ = ["Average", "CorpusAverage", "FileAverage", "SCALINGS", "average_spectra", "plan_tasks"]

# What Average.spectrum(scaling) gives from the mean power q[k] = mean_b (|X_w[k]| / sum(w))**2:
# the scalings of quorvane.SpectrumAnalyser (docs/analyser.md), with the factors of
# quorvane.SpectrumScale; d[k] = 2 for k = 1 .. ceil(N/2) - 1 and 1 otherwise (DC and, for even
# N, the Nyquist bin).
SCALINGS = {
    "magnitude": "sqrt(q[k]): the RMS of the blocks' magnitudes, as quorvane-spectrum --average prints "
    "(an on-bin sine of amplitude A reads A/2)",
    "amplitude": "d[k] * sqrt(q[k]) (an on-bin sine of amplitude A reads A: full scale is 0 dBFS)",
    "power": "d[k] * q[k]: scipy.signal.welch's scaling='spectrum' (an on-bin sine reads A**2/2)",
    "density": "d[k] * q[k] * sum(w)**2 / (rate * sum(w**2)): scipy.signal.welch's scaling='density', "
    "units**2/Hz",
}

# About 87 s at 48 kHz: a task of some tens of milliseconds, far above the scheduler's overhead
# of about a millisecond per task.
_DEFAULT_FRAMES_PER_TASK = 1 << 22
# Files whose headers one task reads: a task per file would cost more in scheduling than reading.
_FILES_PER_INFO_TASK = 16


@dataclass(frozen=True, eq=False)
class Average:
    """Sums of block powers over some blocks, and how to scale their mean."""

    n: int
    hop: int
    window: str
    samplerate: int
    blocks: int
    power_sum: np.ndarray = field(repr=False)

    @property
    def frequencies(self) -> np.ndarray:
        """The frequency of each bin in Hz: k * samplerate / n."""
        return np.arange(self.n // 2 + 1) * (self.samplerate / self.n)

    def spectrum(self, scaling: str = "magnitude") -> np.ndarray:
        """The average in one of ``SCALINGS``; all NaN when there are no blocks."""
        if scaling not in SCALINGS:
            raise ValueError(f"unknown scaling {scaling!r}; the scalings are {', '.join(map(repr, SCALINGS))}")
        if self.blocks == 0:
            return np.full(self.n // 2 + 1, np.nan)
        q = self.power_sum / self.blocks
        scale = SpectrumScale(self.n, self.window, scaling, float(self.samplerate))
        return scale.factors * (q if scale.squares else np.sqrt(q))


@dataclass(frozen=True, eq=False)
class FileAverage(Average):
    """The average of one file: its path and frame count besides."""

    path: str = ""
    frames: int = 0


@dataclass(frozen=True, eq=False)
class CorpusAverage(Average):
    """The average over every block of the corpus, and each file's."""

    files: Tuple[FileAverage, ...] = ()
    tasks: int = 0


@dataclass(frozen=True, eq=False)
class _FileInfo:
    path: str
    frames: int
    samplerate: int
    channels: int


@dataclass(frozen=True, eq=False)
class _Task:
    file_index: int
    path: str
    first_block: int
    blocks: int


def _file_info(path: str) -> _FileInfo:
    import soundfile

    info = soundfile.info(path)
    return _FileInfo(path, int(info.frames), int(info.samplerate), int(info.channels))


def _file_infos(paths: Sequence[str]) -> List[_FileInfo]:
    return [_file_info(p) for p in paths]


def _block_count(frames: int, n: int, hop: int) -> int:
    return 0 if frames < n else (frames - n) // hop + 1


def plan_tasks(frames: Sequence[int], n: int, hop: int, frames_per_task: int) -> List[Tuple[int, int, int]]:
    """(file index, first block, blocks) of every task: each file's blocks in runs of
    max(1, (frames_per_task - n) // hop + 1) blocks, in file order, then frame order."""
    per_task = max(1, _block_count(frames_per_task, n, hop))
    tasks = []
    for index, count in enumerate(frames):
        total = _block_count(count, n, hop)
        for first in range(0, total, per_task):
            tasks.append((index, first, min(per_task, total - first)))
    return tasks


# Bits: FFTW_MEASURE picks a transform algorithm by timing, so two processes that plan the same N
# can round differently. The driver plans first and every task gets its wisdom: with it, FFTW
# makes the same plan in every process. RealSpectrum's transform kind follows from N alone (real
# input for even N, complex for odd N); a task checks that its engine agrees with the driver's, so
# that a worker running another build of the library is refused rather than rounding differently.


@dataclass(frozen=True, eq=False)
class _Plan:
    n: int
    window: str
    wisdom: str  # FFTW's wisdom text from the driver
    digest: str
    complex_transform: bool


def _driver_plan(n: int, window: str) -> _Plan:
    import hashlib
    import tempfile

    engine = RealSpectrum(n, window, planning="measure")
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "wisdom")
        export_wisdom(path)
        with open(path, encoding="ascii") as f:
            wisdom = f.read()
    digest = hashlib.sha256(wisdom.encode("ascii")).hexdigest()
    plan = _Plan(n, window, wisdom, digest, engine.uses_complex_transform)
    _store_engine(plan, engine)
    return plan


# Per process: the wisdom digests imported. Per thread: one engine per plan, so a worker thread
# plans once per analysis, not once per task.
_imported = set()
_imported_lock = threading.Lock()
_engines = threading.local()


def _store_engine(plan: _Plan, engine: RealSpectrum) -> None:
    if not hasattr(_engines, "cache"):
        _engines.cache = {}
    _engines.cache[(plan.n, plan.window, plan.digest)] = engine


def _engine(plan: _Plan) -> RealSpectrum:
    import tempfile

    cache = getattr(_engines, "cache", {})
    engine = cache.get((plan.n, plan.window, plan.digest))
    if engine is not None:
        return engine
    with _imported_lock:
        if plan.digest not in _imported:
            with tempfile.TemporaryDirectory() as directory:
                path = os.path.join(directory, "wisdom")
                with open(path, "w", encoding="ascii") as f:
                    f.write(plan.wisdom)
                import_wisdom(path)
            _imported.add(plan.digest)
    engine = RealSpectrum(plan.n, plan.window, planning="measure")
    if engine.uses_complex_transform != plan.complex_transform:
        engine.release()
        kind = "complex" if plan.complex_transform else "real-input"
        raise RuntimeError(
            f"N = {plan.n}: this process's RealSpectrum chose another transform kind than the driver's "
            f"({kind}): another build of the library? Its results would differ in the last bits"
        )
    _store_engine(plan, engine)
    return engine


def _run_task(task: _Task, plan: _Plan, hop: int, channel: int, mix: str) -> Tuple[np.ndarray, int]:
    """The sum of the powers of the task's blocks, in block order, and their number."""
    import soundfile

    n = plan.n
    start = task.first_block * hop
    stop = start + (task.blocks - 1) * hop + n
    samples, _ = soundfile.read(task.path, start=start, stop=stop, dtype="float64", always_2d=True)
    if samples.shape[0] != stop - start:
        raise OSError(f"{task.path}: read {samples.shape[0]} frames from frame {start}, expected {stop - start}")
    if mix == "mean":  # as SpectrumAnalyser's ChannelMix::Mean: summed in channel order, then divided
        x = samples[:, 0].copy()
        for c in range(1, samples.shape[1]):
            x += samples[:, c]
        x /= samples.shape[1]
    else:
        x = np.ascontiguousarray(samples[:, channel])
    blocks = np.lib.stride_tricks.sliding_window_view(x, n)[::hop]
    engine = _engine(plan)
    # Batches of blocks small enough for their spectra and squares to stay in the processor's
    # caches, in one buffer; the blocks are rows of the view above, read where they are.
    batch = max(1, min(task.blocks, (1 << 18) // n))
    power = np.empty((batch, n // 2 + 1))
    total = np.zeros(n // 2 + 1)
    for first in range(0, task.blocks, batch):
        count = min(batch, task.blocks - first)
        engine.compute(blocks[first : first + count], out=power[:count])
        np.multiply(power[:count], power[:count], out=power[:count])
        for row in power[:count]:  # block order, one addition per block: the same bits wherever it runs
            total += row
    return total, task.blocks


def _files_of(files: Union[str, os.PathLike, Sequence[Union[str, os.PathLike]]]) -> List[str]:
    if isinstance(files, (str, os.PathLike)):
        pattern = os.fspath(files)
        paths = sorted(_glob.glob(pattern, recursive=True))
        if not paths:
            raise ValueError(f"no file matches {pattern!r}")
        return paths
    paths = [os.fspath(f) for f in files]
    if not paths:
        raise ValueError("the corpus is empty: no files given")
    return paths


def average_spectra(
    files: Union[str, os.PathLike, Sequence[Union[str, os.PathLike]]],
    n: int = 4096,
    *,
    hop: Optional[int] = None,
    window: str = "hann",
    channel: int = 0,
    mix: str = "one",
    frames_per_task: int = _DEFAULT_FRAMES_PER_TASK,
    client: Optional[Any] = None,
) -> CorpusAverage:
    """The average spectrum of each file and of the corpus.

    files: a list of paths (kept in its order), or a glob pattern (its matches sorted; ``**``
    matches across directories). n: the block length; hop: frames from one block to the next
    (default n // 2); window: as for RealSpectrum; mix: "one" analyses channel `channel` (from 0),
    "mean" the mean of each frame's channels. frames_per_task: how many
    frames a task covers at most (default 2**22, about 87 s at 48 kHz; rounded down to whole
    blocks, and at least one block per task).
    client: a ``distributed.Client``; None runs every task in this process, one after another,
    with the same result to the bit.

    Every worker reads the files by the same paths: on a cluster, put them on storage that every
    machine mounts at the same place. Raises ValueError for a bad n, hop, channel, window or
    frames_per_task, an empty corpus, files of different sample rates or a file with too few
    channels; the errors of libsndfile (soundfile.LibsndfileError, a RuntimeError) for a file it
    cannot read.
    """
    paths = _files_of(files)
    if n < 1:
        raise ValueError(f"n must be at least 1, got {n}")
    hop = n // 2 if hop is None else hop
    if hop < 1:
        raise ValueError(f"hop must be at least 1, got {hop} (n = {n})")
    if mix not in ("one", "mean"):
        raise ValueError(f"unknown mix {mix!r}; the choices are 'one', 'mean'")
    if channel < 0:
        raise ValueError(f"channel must be at least 0, got {channel}")
    if frames_per_task < 1:
        raise ValueError(f"frames_per_task must be at least 1, got {frames_per_task}")
    window = RealSpectrum(1, window, planning="estimate").window  # checks the name, and takes its canonical form

    if client is None:
        infos = [_file_info(p) for p in paths]
    else:
        groups = [paths[i : i + _FILES_PER_INFO_TASK] for i in range(0, len(paths), _FILES_PER_INFO_TASK)]
        infos = [info for group in client.gather(client.map(_file_infos, groups, pure=False)) for info in group]
    rates = sorted({info.samplerate for info in infos})
    if len(rates) > 1:
        by_rate = {rate: next(i.path for i in infos if i.samplerate == rate) for rate in rates}
        raise ValueError(
            "the files have different sample rates: "
            + ", ".join(f"{rate} Hz ({path!r})" for rate, path in by_rate.items())
            + "; analyse each rate on its own"
        )
    for info in infos:
        if mix == "one" and channel >= info.channels:
            raise ValueError(f"{info.path!r} has {info.channels} channel(s), channel {channel} was asked for")

    planned = plan_tasks([i.frames for i in infos], n, hop, frames_per_task)
    tasks = [_Task(index, paths[index], first, count) for index, first, count in planned]
    plan = _driver_plan(n, window)
    if client is None:
        results = [_run_task(t, plan, hop, channel, mix) for t in tasks]
    else:
        [shared_plan] = client.scatter([plan], broadcast=True)
        futures = client.map(_run_task, tasks, plan=shared_plan, hop=hop, channel=channel, mix=mix,
                             pure=False)
        results = client.gather(futures)  # in the order of tasks, however they ran

    bins = n // 2 + 1
    sums = [np.zeros(bins) for _ in paths]
    counts = [0] * len(paths)
    for task, (power_sum, blocks) in zip(tasks, results):  # each file's tasks in frame order
        sums[task.file_index] = sums[task.file_index] + power_sum
        counts[task.file_index] += blocks
    corpus_sum = np.zeros(bins)
    for s in sums:  # the files in corpus order
        corpus_sum = corpus_sum + s
    rate = rates[0]
    file_averages = tuple(
        FileAverage(n, hop, window, info.samplerate, counts[i], sums[i], path=info.path, frames=info.frames)
        for i, info in enumerate(infos)
    )
    return CorpusAverage(n, hop, window, rate, sum(counts), corpus_sum, files=file_averages, tasks=len(tasks))
