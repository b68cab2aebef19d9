// Per call, real input of N samples to N/2 + 1 magnitudes, in one Node process: quorvane's
// RealSpectrum.compute (Hann; FFTW_MEASURE) against fft.js (realTransform + magnitudes), webfft
// (fftr with the sub-library its profile() picks + magnitudes), kissfft-wasm (RealFFTConfig.work,
// the input copied into its memory, + magnitudes) and meyda's amplitudeSpectrum. Medians of
// rounds of calls. Usage: node --no-experimental-fetch bench.mjs [N ...] (kissfft-wasm loads its
// .wasm by fetch otherwise, which Node cannot do for a file; npm install --no-package-lock first)
import { createRequire } from 'node:module';

import { RealSpectrum } from '../index.js';
import { microsecondsPerCall as time } from './timing.mjs';

const require = createRequire(import.meta.url);
const FFT = require('fft.js');
const kiss = require('kissfft-wasm');
await require('kissfft-wasm/lib/wasm.js').waitLoading();
const Meyda = require('meyda');
const { default: WebFFT } = await import('webfft');

const sizes = process.argv.length > 2 ? process.argv.slice(2).map(Number) : [256, 1024, 4096, 65536];

function magnitudes(complex, out, n) {
    for (let k = 0; k < out.length; ++k) {
        const re = complex[2 * k];
        const im = complex[2 * k + 1];
        out[k] = Math.sqrt(re * re + im * im) / n;
    }
}

const rows = [];
for (const n of sizes) {
    const input = new Float32Array(n);
    for (let j = 0; j < n; ++j) input[j] = Math.sin(j * 0.37) * 0.5 + Math.cos(j * 0.011) * 0.25;
    const bins = n / 2 + 1;
    const result = {};

    const engine = new RealSpectrum(n, { window: 'hann', planning: 'measure' });
    const out = new Float64Array(bins);
    result.quorvane = time(() => engine.compute(input, out));
    engine.dispose();

    const fftjs = new FFT(n);
    const complex = fftjs.createComplexArray();
    const fftjsOut = new Float64Array(bins);
    result['fft.js'] = time(() => {
        fftjs.realTransform(complex, input);
        magnitudes(complex, fftjsOut, n);
    });

    const web = new WebFFT(n);
    web.profile(0.5);
    const webOut = new Float64Array(bins);
    result.webfft = time(() => magnitudes(web.fftr(input), webOut, n));
    web.dispose();

    const config = new kiss.RealFFTConfig(n);
    const kissIn = new kiss.RealArray(n);
    const kissOut = new kiss.ComplexArray(n); // its check wants n values, of which it writes n/2 + 1
    const kissMag = new Float64Array(bins);
    result['kissfft-wasm'] = time(() => {
        kissIn.asFloat32Array().set(input);
        config.work(kissIn, kissOut);
        magnitudes(kissOut.asFloat32Array(), kissMag, n);
    });
    config.free();
    kissIn.free();
    kissOut.free();

    Meyda.bufferSize = n;
    result.meyda = time(() => Meyda.extract('amplitudeSpectrum', input));
    rows.push({ n, ...result });
}

const names = Object.keys(rows[0]).filter((k) => k !== 'n');
console.log(`| N | ${names.join(' | ')} | fastest other / quorvane |`);
console.log(`| --- | ${names.map(() => '---').join(' | ')} | --- |`);
for (const row of rows) {
    const others = Math.min(...names.filter((k) => k !== 'quorvane').map((k) => row[k]));
    console.log(`| ${row.n} | ${names.map((k) => row[k].toFixed(2)).join(' | ')} | ${(others / row.quorvane).toFixed(2)}x |`);
}
console.log('(microseconds per call, median of 15 rounds)');
