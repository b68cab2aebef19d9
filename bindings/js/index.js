// quorvane: normalised magnitude spectra, Welch averages and refined peaks, computed by the
// Quorvane library (C++ with FFTW 3) compiled to WebAssembly. The module is instantiated once,
// when this file is imported; every class below works on that one instance.
import createQuorvaneModule from './dist/quorvane_wasm.mjs';
import { bindQuorvane } from './src/core.js';

const api = bindQuorvane(await createQuorvaneModule());

export const {
    RealSpectrum,
    SpectrumAnalyser,
    FFTCalculator,
    strongestPeaks,
    refinePeak,
    exportWisdom,
    importWisdom,
    setPlanningTimeLimit,
    liveCounts,
    version,
} = api;
export { QuorvaneError, DisposedError, bindQuorvane } from './src/core.js';
export { default as createQuorvaneModule } from './dist/quorvane_wasm.mjs';
