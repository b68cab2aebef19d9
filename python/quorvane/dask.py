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
import warnings
from dataclasses import dataclass, field
from typing import Any, List, Optional, Sequence, Tuple, Union

import numpy as np

from . import RealSpectrum, SpectrumScale, export_wisdom, import_wisdom

__all__ = ["AudioFileError", "Average", "CorpusAverage", "FileAverage", "SCALINGS", "average_spectra",
           "average_spectra_delayed", "plan_tasks"]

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
    skipped: Tuple[Tuple[str, str], ...] = ()  # (path, message) of each file left out (errors="skip")
    warnings: Tuple[str, ...] = ()  # files read to another end than their header said

    def to_dataframe(self, scaling: str = "magnitude"):
        """A pandas DataFrame with one row per file: path, frames, blocks, samplerate and
        ``spectrum`` (the file's average in `scaling`, a numpy array of n/2 + 1 bins); the bins'
        frequencies are ``frequencies``. Needs pandas."""
        import pandas

        return pandas.DataFrame({
            "path": [f.path for f in self.files],
            "frames": [f.frames for f in self.files],
            "blocks": [f.blocks for f in self.files],
            "samplerate": [f.samplerate for f in self.files],
            "spectrum": [f.spectrum(scaling) for f in self.files],
        })


@dataclass(frozen=True, eq=False)
class _FileInfo:
    path: str
    frames: int
    samplerate: int
    channels: int
    streams_only: bool  # read in one task from the start (see _streams_only)
    header_frames: int  # what the header says (a WAV file's data chunk), for the warnings


@dataclass(frozen=True, eq=False)
class _Task:
    file_index: int
    path: str
    first_block: int
    blocks: int  # -1: every block to the file's real end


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
    weights: Optional[np.ndarray] = None  # plan="reproducible": the window, computed by the driver


# The library's window names as quorvane.signal's own (periodic) windows.
_SIGNAL_WINDOWS = {"rect": "boxcar", "hann": "hann", "hamming": "hamming", "blackman-harris": "blackmanharris",
                   "flattop": "flattop"}


def _driver_plan(n: int, window: str, plan: str = "measure") -> _Plan:
    import hashlib
    import tempfile

    if plan == "reproducible":
        # No wisdom: every task plans FFTW's estimate without SIMD, which nothing a worker
        # measured or imported before can change; the window's values travel with the plan.
        from .signal import _own_window

        weights = _own_window(_SIGNAL_WINDOWS[window], n)
        digest = "reproducible-" + hashlib.sha256(weights.tobytes()).hexdigest()
        return _Plan(n, window, "", digest, False, weights)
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


class AudioFileError(OSError):
    """A corpus file that cannot be analysed: ``path`` and ``reason`` (worded as quorvane-spectrum
    words it), and the message "cannot read PATH...: REASON"."""

    def __init__(self, path: str, message: str, reason: str) -> None:
        super().__init__(message)
        self.path = path
        self.reason = reason

    def __reduce__(self):  # so that it crosses between processes whole
        return (AudioFileError, (self.path, str(self), self.reason))


def _open_error(path: str) -> Optional[AudioFileError]:
    """Why `path` cannot be opened as a file, in the tool's words, or None."""
    if os.path.isdir(path):
        return AudioFileError(path, f"cannot read {path} as audio: it is a directory", "it is a directory")
    try:
        with open(path, "rb"):
            pass
    except OSError as error:
        reason = error.strerror or str(error)
        return AudioFileError(path, f"cannot read {path}: {reason}", reason)
    return None


def _sound_file(path: str):
    """soundfile.SoundFile(path), or AudioFileError in the tool's words."""
    import soundfile

    failed = _open_error(path)
    if failed is not None:
        raise failed
    try:
        return soundfile.SoundFile(path)
    except soundfile.LibsndfileError as error:
        reason = error.error_string
        raise AudioFileError(path, f"cannot read {path} as audio: {reason}", reason) from None
    except RuntimeError as error:
        raise AudioFileError(path, f"cannot read {path} as audio: {error}", str(error)) from None


# Past this frame count a header's length means "unknown" (libsndfile gives 2**63 - 1 for an Ogg
# file whose end it cannot find).
_UNKNOWN_LENGTH = 1 << 62


def _streams_only(format_info: str, subtype: str, frames: int) -> bool:
    """Whether a file is read in one task from its start: its length is unknown, or seeking in it
    is not exact (Ogg, Vorbis, Opus and MPEG are read and discarded by the tool too)."""
    lossy = format_info in ("OGG", "MPEG") or subtype in ("VORBIS", "OPUS") or subtype.startswith("MPEG_LAYER")
    return lossy or frames >= _UNKNOWN_LENGTH or frames < 0


def _wav_header_frames(path: str) -> Optional[int]:
    """The frames a RIFF WAVE header's data chunk claims (libsndfile gives the frames present
    instead when the file is cut short), or None for another format or a header it cannot walk."""
    import struct

    with open(path, "rb") as f:
        head = f.read(1 << 16)
    if len(head) < 12 or head[:4] != b"RIFF" or head[8:12] != b"WAVE":
        return None
    offset, align = 12, None
    while offset + 8 <= len(head):
        chunk, size = head[offset : offset + 4], struct.unpack_from("<I", head, offset + 4)[0]
        if chunk == b"fmt " and offset + 22 <= len(head):
            align = struct.unpack_from("<H", head, offset + 20)[0]
        elif chunk == b"data":
            return size // align if align else None
        offset += 8 + size + (size & 1)
    return None


def _file_info(path: str) -> Union[_FileInfo, AudioFileError]:
    try:
        with _sound_file(path) as f:
            frames = int(f.frames)
            header = _wav_header_frames(path) if f.format == "WAV" else None
            return _FileInfo(path, frames, int(f.samplerate), int(f.channels),
                             _streams_only(f.format, f.subtype, frames), frames if header is None else header)
    except AudioFileError as error:
        return error


def _file_infos(paths: Sequence[str]) -> List[Union[_FileInfo, AudioFileError]]:
    return [_file_info(p) for p in paths]


# Frames a task reads at a time: its memory is about 8 * channels * _CHUNK_FRAMES bytes for the
# chunk, 8 * (n + _CHUNK_FRAMES) for the samples not yet analysed (both allocated once per task:
# Dask's workers set MALLOC_TRIM_THRESHOLD_, which makes every large allocation a fresh mapping
# faulted in page by page), and the spectra of one batch of
# blocks (at most 2**18 doubles): about 6 MB for stereo at n = 4096 (4.3 MB measured for mono),
# whatever frames_per_task.
_CHUNK_FRAMES = 1 << 17
_LAST_FRAMES = 1024  # after a failed read, up to the failure


@dataclass(frozen=True, eq=False)
class _TaskResult:
    power_sum: np.ndarray
    blocks: int
    end: int  # the frame after the last one read
    stopped: Optional[str] = None  # why reading stopped before the task's end, in the tool's words
    error: Optional[AudioFileError] = None  # the file could not be opened or positioned


def _run_task(task: _Task, plan: _Plan, hop: int, channel: int, mix: str) -> _TaskResult:
    """The sum of the powers of the task's blocks, in block order, read in chunks of
    _CHUNK_FRAMES frames; a task with blocks = -1 reads to the file's end."""
    import soundfile

    n = plan.n
    bins = n // 2 + 1
    total = np.zeros(bins)
    start = task.first_block * hop
    wanted = None if task.blocks < 0 else task.blocks
    try:
        f = _sound_file(task.path)
    except AudioFileError as error:
        return _TaskResult(total, 0, start, error=error)
    engine = None if plan.weights is not None else _engine(plan)
    batch = max(1, (1 << 18) // n)
    power = np.empty((batch, bins))
    done = 0
    position = 0
    stopped = None
    with f:
        try:
            if start > 0:
                if f.seekable() and not _streams_only(f.format, f.subtype, f.frames) and start <= f.frames:
                    position = f.seek(start)
                else:
                    while position < start:  # read and discard, as the tool does where seeking is not exact
                        got = f.read(min(_CHUNK_FRAMES, start - position), dtype="float64", always_2d=True)
                        if got.shape[0] == 0:
                            break
                        position += got.shape[0]
        except (soundfile.LibsndfileError, RuntimeError) as error:
            reason = getattr(error, "error_string", str(error))
            return _TaskResult(total, 0, 0, stopped=f"cannot read {task.path} at frame {start}: {reason}")
        if position < start:
            return _TaskResult(total, 0, position)
        # Buffers made once per task and reused: each chunk is read into `chunk` and its analysed
        # samples appended to `pending` (the samples from the next block's start on); `skip`
        # counts samples still to drop before it (between blocks, when hop > n).
        chunk_frames = _CHUNK_FRAMES
        chunk = np.empty((chunk_frames, f.channels))
        pending = np.empty(n + chunk_frames)
        have = 0
        skip = 0
        exact = f.seekable() and not _streams_only(f.format, f.subtype, f.frames)
        while wanted is None or done < wanted:
            try:
                got = f.read(chunk_frames, dtype="float64", always_2d=True, out=chunk[:chunk_frames])
            except (soundfile.LibsndfileError, RuntimeError) as error:
                if exact and chunk_frames > _LAST_FRAMES:
                    # A failed read gives none of its frames: go back and read up to the failure
                    # in small pieces, so that a truncated file keeps nearly all of its audio.
                    chunk_frames = _LAST_FRAMES
                    try:
                        f.seek(position)
                        continue
                    except (soundfile.LibsndfileError, RuntimeError):
                        pass
                reason = getattr(error, "error_string", str(error))
                stopped = f"cannot read {task.path} after frame {position}: {reason}"
                break
            frames = got.shape[0]
            if frames == 0:
                break
            position += frames
            dropped = min(skip, frames)
            skip -= dropped
            got = got[dropped:]
            x = pending[have : have + got.shape[0]]
            if mix == "mean":  # as SpectrumAnalyser's ChannelMix::Mean: summed in channel order, then divided
                np.copyto(x, got[:, 0])
                for c in range(1, got.shape[1]):
                    x += got[:, c]
                x /= got.shape[1]
            else:
                np.copyto(x, got[:, channel])
            have += got.shape[0]
            ready = _block_count(have, n, hop)
            if wanted is not None:
                ready = min(ready, wanted - done)
            if ready == 0:
                continue
            blocks = np.lib.stride_tricks.sliding_window_view(pending[:have], n)[::hop][:ready]
            for first in range(0, ready, batch):
                count = min(batch, ready - first)
                if engine is None:
                    power[:count] = _reproducible_powers(pending[first * hop : (first + count - 1) * hop + n], plan, hop)
                else:
                    engine.compute(blocks[first : first + count], out=power[:count])
                    np.multiply(power[:count], power[:count], out=power[:count])
                for row in power[:count]:  # block order, one addition per block: the same bits anywhere
                    total += row
            done += ready
            consumed = ready * hop
            if consumed >= have:
                skip += consumed - have
                have = 0
            else:
                pending[: have - consumed] = pending[consumed:have]  # numpy copies overlapping slices safely
                have -= consumed
    return _TaskResult(total, done, position, stopped=stopped)


def _reproducible_powers(samples: np.ndarray, plan: _Plan, hop: int) -> np.ndarray:
    """(|X_w[k]| / sum(w))**2 of each block of `samples`, k = 0 .. n/2, with the reproducible plan."""
    from ._quorvane import _segment_spectra

    w = plan.weights
    scale = 1.0 / float(np.sum(w)) ** 2
    each = _segment_spectra(samples[np.newaxis, :], w, hop, plan.n, "none", True, "power", scale, "none",
                            "reproducible", 1)[0]
    each[1 : (plan.n + 1) // 2] /= 2.0  # the one-sided doubling undone (exactly: a power of two)
    return each.T


def _files_of(files: Union[str, os.PathLike, Sequence[Union[str, os.PathLike]]]) -> List[str]:
    if isinstance(files, (str, os.PathLike)):
        pattern = os.fspath(files)
        if os.path.isfile(pattern):  # a file's own name, even with glob characters in it
            return [pattern]
        paths = sorted(_glob.glob(pattern, recursive=True))
        if not paths:
            raise ValueError(f"no file matches {pattern!r}")
        return paths
    paths = [os.fspath(f) for f in files]
    if not paths:
        raise ValueError("the corpus is empty: no files given")
    return paths


@dataclass(frozen=True, eq=False)
class _Prepared:
    n: int
    hop: int
    window: str
    channel: int
    mix: str
    errors: str
    infos: Tuple[_FileInfo, ...]
    skipped: Tuple[Tuple[str, str], ...]
    tasks: Tuple[_Task, ...]
    plan: _Plan


def _prepare(files, n, hop, window, channel, mix, frames_per_task, errors, client, plan) -> _Prepared:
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
    if errors not in ("raise", "skip"):
        raise ValueError(f"errors must be 'raise' or 'skip', got {errors!r}")
    if plan not in ("measure", "reproducible"):
        raise ValueError(f"plan must be 'measure' or 'reproducible', got {plan!r}")
    window = RealSpectrum(1, window, planning="estimate").window  # checks the name, and takes its canonical form

    if client is None:
        found = [_file_info(p) for p in paths]
    else:
        groups = [paths[i : i + _FILES_PER_INFO_TASK] for i in range(0, len(paths), _FILES_PER_INFO_TASK)]
        found = [info for group in client.gather(client.map(_file_infos, groups, pure=False)) for info in group]
    skipped = []
    infos = []
    for item in found:
        if isinstance(item, AudioFileError):
            if errors == "raise":
                raise item
            skipped.append((item.path, str(item)))
        elif mix == "one" and channel >= item.channels:
            message = f"{item.path!r} has {item.channels} channel(s), channel {channel} was asked for"
            if errors == "raise":
                raise ValueError(message)
            skipped.append((item.path, message))
        else:
            infos.append(item)
    if not infos:
        raise ValueError("no file of the corpus can be analysed: " + "; ".join(m for _, m in skipped))
    rates = sorted({info.samplerate for info in infos})
    if len(rates) > 1:
        by_rate = {rate: next(i.path for i in infos if i.samplerate == rate) for rate in rates}
        raise ValueError(
            "the files have different sample rates: "
            + ", ".join(f"{rate} Hz ({path!r})" for rate, path in by_rate.items())
            + "; analyse each rate on its own"
        )

    # Files read in one task: unknown length, or no exact seeking. The others in tasks by the
    # header's length, the last of each reading on to the file's real end.
    tasks = []
    for index, info in enumerate(infos):
        if info.streams_only:
            tasks.append(_Task(index, info.path, 0, -1))
            continue
        planned = plan_tasks([info.frames], n, hop, frames_per_task)
        if not planned:
            planned = [(0, 0, 0)]
        for k, (_, first, count) in enumerate(planned):
            tasks.append(_Task(index, info.path, first, -1 if k == len(planned) - 1 else count))
    return _Prepared(n, hop, window, channel, mix, errors, tuple(infos), tuple(skipped), tuple(tasks),
                     _driver_plan(n, window, plan))


def _reduce(prepared: _Prepared, results: Sequence[_TaskResult]) -> CorpusAverage:
    """The averages from the tasks' results: each file's tasks in frame order, then the files in
    corpus order. A file whose reading stopped early keeps the blocks before that point."""
    n, bins = prepared.n, prepared.n // 2 + 1
    count_files = len(prepared.infos)
    sums = [np.zeros(bins) for _ in range(count_files)]
    counts = [0] * count_files
    ends = [0] * count_files
    stopped: List[Optional[str]] = [None] * count_files
    failed: List[Optional[AudioFileError]] = [None] * count_files
    for task, result in zip(prepared.tasks, results):
        i = task.file_index
        if failed[i] is not None or stopped[i] is not None:
            continue  # past the point where the file ended
        if result.error is not None:
            failed[i] = result.error
            continue
        sums[i] = sums[i] + result.power_sum
        counts[i] += result.blocks
        ends[i] = result.end  # the last task read (to the end, or to where reading stopped)
        stopped[i] = result.stopped
    skipped = list(prepared.skipped)
    notes = []
    keep = []
    for i, info in enumerate(prepared.infos):
        if failed[i] is not None:
            if prepared.errors == "raise":
                raise failed[i]
            skipped.append((info.path, str(failed[i])))
            continue
        keep.append(i)
        said = info.header_frames
        header = "an unknown length" if said >= _UNKNOWN_LENGTH else f"{said} frames"
        if stopped[i] is not None:
            notes.append(f"{info.path}: the header says {header}; {stopped[i]}; analysed its first {ends[i]} frames")
        elif ends[i] != said:
            notes.append(f"{info.path}: the header says {header}, the audio ends at frame {ends[i]}; "
                         "analysed it to its end")
    corpus_sum = np.zeros(bins)
    for i in keep:  # the files in corpus order
        corpus_sum = corpus_sum + sums[i]
    rate = prepared.infos[keep[0]].samplerate if keep else prepared.infos[0].samplerate
    file_averages = tuple(
        FileAverage(n, prepared.hop, prepared.window, prepared.infos[i].samplerate, counts[i], sums[i],
                    path=prepared.infos[i].path, frames=ends[i])
        for i in keep
    )
    return CorpusAverage(n, prepared.hop, prepared.window, rate, sum(counts[i] for i in keep), corpus_sum,
                         files=file_averages, tasks=len(prepared.tasks), skipped=tuple(skipped),
                         warnings=tuple(notes))


def average_spectra(
    files: Union[str, os.PathLike, Sequence[Union[str, os.PathLike]]],
    n: int = 4096,
    *,
    hop: Optional[int] = None,
    window: str = "hann",
    channel: int = 0,
    mix: str = "one",
    frames_per_task: int = _DEFAULT_FRAMES_PER_TASK,
    errors: str = "raise",
    plan: str = "measure",
    client: Optional[Any] = None,
) -> CorpusAverage:
    """The average spectrum of each file and of the corpus.

    files: a list of paths (kept in its order), a path (a file of that name, even one with glob
    characters in it), or else a glob pattern (its matches sorted; ``**`` matches across
    directories). n: the block length; hop: frames from one block to the next (default n // 2);
    window: as for RealSpectrum; mix: "one" analyses channel `channel` (from 0), "mean" the mean of
    each frame's channels. frames_per_task: how many frames a task covers at most (default 2**22,
    about 87 s at 48 kHz; rounded down to whole blocks, and at least one block per task). A task
    reads 2**17 frames at a time, so its memory stays near 6 MB (stereo, n = 4096) whatever
    frames_per_task.
    errors: "raise" raises the first bad file's AudioFileError (its path, and libsndfile's or the
    system's reason as quorvane-spectrum words it); "skip" leaves bad files out, lists them in
    ``skipped`` as (path, message) and returns the others' averages.
    plan: "measure" (the default) measures the transform in this process and sends its wisdom to
    the tasks: the same bits on every worker of a run, as long as no worker process had planned N
    from other wisdom before (a long-running cluster that served other clients may round
    differently), and each session measures anew. "reproducible" uses FFTW's estimate plan without
    SIMD codelets, which no wisdom changes, and a window computed here: the same bits in every
    session, on every cluster (fresh, long-running, shared, with workers restarted) with the same
    FFTW build, at the cost of a slower transform.
    client: a ``distributed.Client``; None runs every task in this process, one after another,
    with the same result to the bit.

    A file whose header gives no length (a truncated Ogg file), or another length than its audio
    has (a truncated FLAC or WAV file), is read to its real end: a UserWarning names the file and
    what its header said, and so does ``warnings`` of the result; files that seek inexactly (Ogg,
    MPEG) are read from the start in one task.

    Every worker reads the files by the same paths: on a cluster, put them on storage that every
    machine mounts at the same place. Raises ValueError for a bad n, hop, channel, window, errors
    or frames_per_task, an empty corpus, files of different sample rates, or (with "raise") a file
    with too few channels.
    """
    prepared = _prepare(files, n, hop, window, channel, mix, frames_per_task, errors, client, plan)
    if client is None:
        results = [_run_task(t, prepared.plan, prepared.hop, channel, mix) for t in prepared.tasks]
    else:
        [shared_plan] = client.scatter([prepared.plan], broadcast=True)
        futures = client.map(_run_task, list(prepared.tasks), plan=shared_plan, hop=prepared.hop, channel=channel,
                             mix=mix, pure=False)
        results = client.gather(futures)  # in the order of tasks, however they ran
    result = _reduce(prepared, results)
    for note in result.warnings:
        warnings.warn(note, UserWarning, stacklevel=2)
    return result


def average_spectra_delayed(
    files: Union[str, os.PathLike, Sequence[Union[str, os.PathLike]]],
    n: int = 4096,
    *,
    hop: Optional[int] = None,
    window: str = "hann",
    channel: int = 0,
    mix: str = "one",
    frames_per_task: int = _DEFAULT_FRAMES_PER_TASK,
    errors: str = "raise",
    plan: str = "measure",
):
    """average_spectra as a ``dask.delayed.Delayed`` whose value is the CorpusAverage: compute it
    with ``dask.compute`` or ``client.compute`` (a future), ``persist`` it, watch it with
    ``distributed.progress``, or combine it with other work. The same tasks and the same bits as
    the blocking call. The files' headers are read and the plan made now, in this process; the
    tasks and the reduction run where the graph runs, and the warnings about files' lengths are in
    the result's ``warnings`` (not raised as UserWarning, which would be raised on a worker).
    """
    import dask

    prepared = _prepare(files, n, hop, window, channel, mix, frames_per_task, errors, None, plan)
    plan = dask.delayed(prepared.plan)
    run = dask.delayed(_run_task, pure=False)
    results = [run(t, plan, prepared.hop, channel, mix) for t in prepared.tasks]
    return dask.delayed(_reduce, pure=False)(prepared, results)
