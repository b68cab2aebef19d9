// The 128-bit SIMD build of the module (preset wasm-simd128) against the scalar one: median time
// per call of the C interface's compute (Hann, FFTW_MEASURE, float input), without the JavaScript
// copies. Usage: node bench/simd.mjs SIMD.mjs SCALAR.mjs [N ...]
import { microsecondsPerCall } from './timing.mjs';

const [simdPath, scalarPath, ...rest] = process.argv.slice(2);
const sizes = rest.length > 0 ? rest.map(Number) : [256, 1024, 4096, 65536];

async function timings(path) {
    const M = await (await import(path)).default();
    const out = M._malloc(16);
    const result = {};
    for (const n of sizes) {
        M._quorvane_real_spectrum_create_with_mode(n, 1, 0, out);
        const engine = M.HEAPU32[out >> 2];
        const input = M._malloc(4 * n);
        const spectrum = M._malloc(8 * (n / 2 + 1));
        M.HEAPF32.subarray(input >> 2, (input >> 2) + n).forEach((_, j, a) => (a[j] = Math.sin(j * 0.37)));
        result[n] = microsecondsPerCall(() =>
            M._quorvane_real_spectrum_compute_float(engine, input, n, spectrum, n / 2 + 1));
    }
    return result;
}

const simd = await timings(simdPath);
const scalar = await timings(scalarPath);
console.log('| N | SIMD128 (µs) | scalar (µs) | scalar / SIMD |');
console.log('| --- | --- | --- | --- |');
for (const n of sizes) console.log(`| ${n} | ${simd[n].toFixed(2)} | ${scalar[n].toFixed(2)} | ${(scalar[n] / simd[n]).toFixed(2)}x |`);
