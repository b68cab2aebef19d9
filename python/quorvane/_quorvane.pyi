"""Type stubs of quorvane's extension module."""

import os
from types import TracebackType
from typing import Literal, Optional, Type, Union

import numpy as np
import numpy.typing as npt

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
PlanningName = Literal["measure", "estimate", "estimate-then-measure"]
WindowName = Literal["rect", "hann", "hamming", "blackman-harris", "flattop", "rectangular", "boxcar", "blackmanharris"]

class DisposedError(ValueError):
    """An object was used after dispose() or release()."""

class WisdomFileError(OSError):
    """A wisdom file could not be read or written; path names it."""

    path: str

class FFTCalculator:
    """The normalised magnitude spectrum of blocks of 16-bit samples, bound to two arrays."""

    def __init__(self, n: int, samples: npt.NDArray[np.int16], spectrum: npt.NDArray[np.float64]) -> None: ...
    def calculate(self) -> None: ...
    def dispose(self) -> None: ...
    def __enter__(self) -> "FFTCalculator": ...
    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> Literal[False]: ...
    @property
    def n(self) -> int: ...
    @property
    def bins(self) -> int: ...
    @property
    def disposed(self) -> bool: ...
    @property
    def samples(self) -> Optional[npt.NDArray[np.int16]]: ...
    @property
    def spectrum(self) -> Optional[npt.NDArray[np.float64]]: ...

class RealSpectrum:
    """The windowed, normalised magnitude spectrum of blocks of real samples."""

    def __init__(
        self, n: int, window: WindowName = "rect", planning: PlanningName = "estimate-then-measure"
    ) -> None: ...
    @property
    def planning(self) -> PlanningName: ...
    @property
    def is_measured(self) -> bool: ...
    def wait_until_measured(self, timeout: Optional[float] = None) -> bool: ...
    def compute(
        self,
        x: npt.ArrayLike,
        out: Optional[npt.NDArray[np.float64]] = None,
    ) -> npt.NDArray[np.float64]: ...
    def release(self) -> None: ...
    def __enter__(self) -> "RealSpectrum": ...
    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> Literal[False]: ...
    @property
    def n(self) -> int: ...
    @property
    def bins(self) -> int: ...
    @property
    def window(self) -> str: ...
    @property
    def released(self) -> bool: ...
    @property
    def uses_complex_transform(self) -> bool: ...

Scaling = Literal["magnitude", "amplitude", "power", "density"]
AveragingName = Literal["none", "mean", "exponential", "peak-hold"]
Mix = Literal["one", "mean"]

class SpectrumAnalyser:
    """Spectra of a stream of samples, one per hop, scaled and averaged."""

    def __init__(
        self,
        n: int,
        hop: Optional[int] = None,
        *,
        window: WindowName = "hann",
        channels: int = 1,
        mix: Mix = "one",
        channel: int = 0,
        scaling: Scaling = "magnitude",
        sample_rate: float = 0.0,
        averaging: AveragingName = "none",
        time_constant: float = 0.0,
        threads: int = 1,
        planning: PlanningName = "estimate-then-measure",
    ) -> None: ...
    @property
    def planning(self) -> PlanningName: ...
    @property
    def is_measured(self) -> bool: ...
    def wait_until_measured(self, timeout: Optional[float] = None) -> bool: ...
    def push(
        self,
        x: npt.ArrayLike,
        out: Optional[npt.NDArray[np.float64]] = None,
    ) -> npt.NDArray[np.float64]:
        """The spectra of the blocks x completes, in out[:rows] or a new array.

        out may share memory with x (in place or partly): x is then copied first. With
        planning="estimate-then-measure", the one push that switches to the measured plan makes
        threads - 1 engines (allocating, and waiting for the FFTW lock while another plan is
        made) and may raise MemoryError or RuntimeError, having consumed nothing.
        """
    def feed(self, x: npt.ArrayLike) -> int: ...
    def latest(self) -> Optional[npt.NDArray[np.float64]]: ...
    def spectra_for(self, count: int) -> int: ...
    def reset(self) -> None: ...
    def close(self) -> None: ...
    def __enter__(self) -> "SpectrumAnalyser": ...
    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> Literal[False]: ...
    @property
    def blocks(self) -> int: ...
    @property
    def bins(self) -> int: ...
    @property
    def closed(self) -> bool: ...
    @property
    def n(self) -> int: ...
    @property
    def hop(self) -> int: ...
    @property
    def window(self) -> str: ...
    @property
    def channels(self) -> int: ...
    @property
    def mix(self) -> str: ...
    @property
    def channel(self) -> int: ...
    @property
    def scaling(self) -> str: ...
    @property
    def sample_rate(self) -> float: ...
    @property
    def averaging(self) -> str: ...
    @property
    def time_constant(self) -> float: ...
    @property
    def threads(self) -> int: ...

class SpectrumScale:
    """The analyser's scalings as factors, for spectra computed elsewhere."""

    def __init__(self, n: int, window: WindowName = "hann", scaling: Scaling = "magnitude", sample_rate: float = 0.0) -> None: ...
    def apply(
        self, magnitude: npt.ArrayLike, out: Optional[npt.NDArray[np.float64]] = None
    ) -> npt.NDArray[np.float64]: ...
    @property
    def factors(self) -> npt.NDArray[np.float64]: ...
    @property
    def squares(self) -> bool: ...
    @property
    def n(self) -> int: ...
    @property
    def bins(self) -> int: ...
    @property
    def window(self) -> str: ...
    @property
    def scaling(self) -> str: ...
    @property
    def sample_rate(self) -> float: ...

def import_wisdom(path: _Path) -> None: ...
def import_system_wisdom() -> bool: ...
def export_wisdom(path: _Path) -> None:
    """Writes this process's wisdom to path atomically; WisdomFileError, path untouched, when it
    cannot, or when path (or what its links name) is not a regular file (a directory, a device
    node such as /dev/null, a FIFO, a socket)."""
def plan_cache_path() -> Optional[str]:
    """$XDG_CACHE_HOME/quorvane/wisdom (an absolute XDG_CACHE_HOME only), else
    ~/.cache/quorvane/wisdom; None when there is no home directory."""
def load_plan_cache(path: Optional[_Path] = None) -> bool:
    """Imports the plan cache (plan_cache_path() for None), making its directory and the one above
    it when missing; False when there is no file yet; WisdomFileError when it is unusable."""
def merge_into_plan_cache(path: Optional[_Path] = None) -> None:
    """Writes this process's wisdom into the plan cache, merged with the file's under a lock, so
    that concurrent merges lose nothing; WisdomFileError, the file as it was, when it cannot."""
def measure_into_plan_cache_detached(path: Optional[_Path], n: int) -> bool:
    """Measures n's plan into the plan cache (plan_cache_path() for None) in a detached process;
    True when it started, False when another process is measuring n for the cache, the cache's
    directory is missing or path is a directory; ValueError for n < 1."""
def set_planning_time_limit(seconds: float) -> None: ...
def clear_planning_time_limit() -> None: ...
