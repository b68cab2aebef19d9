"""Quorvane for Python: normalised magnitude spectra of audio blocks, computed with FFTW.

FFTCalculator
    The 16-bit block calculator, bound to a sample array and a spectrum array of the caller's.
RealSpectrum
    The windowed real-input engine over int16, float32 and float64 arrays, one block or a batch.
SpectrumAnalyser
    Spectra of a stream, one per hop, in four scalings and four averages (docs/analyser.md).
SpectrumScale
    The analyser's scalings as factors, for spectra computed elsewhere.
import_wisdom, export_wisdom, import_system_wisdom, set_planning_time_limit,
clear_planning_time_limit
    How FFTW's plans are made, for every object in the process.
plan_cache_path, load_plan_cache, merge_into_plan_cache, measure_into_plan_cache_detached
    The per-user plan cache that every process using the library shares.
quorvane.signal
    scipy.signal's welch, periodogram and spectrogram on the library (import it explicitly).
quorvane.dask
    Average spectra of a corpus of audio files on a Dask cluster (import it explicitly).

Every spectrum is |X_w[k]| / sum(w): a sine of amplitude A exactly on a bin reads A/2 whatever
the window, a constant c reads |c| at bin 0.
"""

from ._quorvane import (
    DisposedError,
    FFTCalculator,
    RealSpectrum,
    SpectrumAnalyser,
    SpectrumScale,
    WisdomFileError,
    clear_planning_time_limit,
    export_wisdom,
    import_system_wisdom,
    import_wisdom,
    load_plan_cache,
    measure_into_plan_cache_detached,
    merge_into_plan_cache,
    plan_cache_path,
    set_planning_time_limit,
)

from ._version import __version__  # written by the build from the library's version

__all__ = [
    "DisposedError",
    "FFTCalculator",
    "RealSpectrum",
    "SpectrumAnalyser",
    "SpectrumScale",
    "WisdomFileError",
    "clear_planning_time_limit",
    "export_wisdom",
    "import_system_wisdom",
    "import_wisdom",
    "load_plan_cache",
    "measure_into_plan_cache_detached",
    "merge_into_plan_cache",
    "plan_cache_path",
    "set_planning_time_limit",
]

