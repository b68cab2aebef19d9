import assert from 'node:assert/strict';
import { afterEach, describe, it } from 'node:test';

import {
    QuorvaneError,
    RealSpectrum,
    bindQuorvane,
    createQuorvaneModule,
    exportWisdom,
    importWisdom,
    refinePeak,
    strongestPeaks,
} from 'quorvane';

import { assertThrowsWith, disposeOwned, own } from './helpers.mjs';

afterEach(disposeOwned);

function tones(n, parts) {
    const x = new Float64Array(n);
    for (let j = 0; j < n; ++j) {
        for (const [amplitude, bin] of parts) {
            x[j] += amplitude * Math.sin((2 * Math.PI * bin * j) / n);
        }
    }
    return x;
}

describe('peaks', () => {
    for (const window of ['hann', 'blackman-harris', 'flat-top']) {
        it(`finds two tones off the bins, strongest first, with ${window}`, () => {
            const n = 1024;
            const spectrum = own(new RealSpectrum(n, { window, planning: 'estimate' })).compute(tones(n, [[0.3, 100.3], [0.8, 300.71]]));
            const peaks = strongestPeaks(spectrum, { window, count: 2 });
            assert.equal(peaks.length, 2);
            assert.deepEqual(peaks.map((p) => p.bin), [301, 100]);
            // A lone tone is found exactly up to terms in 1/N; the other tone's leakage adds a little.
            assert.ok(Math.abs(peaks[0].position - 300.71) < 1e-3, `position ${peaks[0].position}`);
            assert.ok(Math.abs(peaks[1].position - 100.3) < 1e-3, `position ${peaks[1].position}`);
            assert.ok(Math.abs(peaks[0].level - 0.4) < 1e-3, `level ${peaks[0].level}`);
            assert.ok(Math.abs(peaks[1].level - 0.15) < 1e-3, `level ${peaks[1].level}`);
            assert.equal(peaks[0].refined, true);
            const one = refinePeak(spectrum, 100, window);
            assert.deepEqual(one, peaks[1]);
        });
    }

    // What is left of a lone tone's offset and level after refinement: the other side's image,
    // in 1/N, larger for the windows with the higher side lobes (as measured).
    const lone = { rectangular: [3e-4, 1e-4], hann: [1e-9, 1e-9], hamming: [1e-4, 1e-5], 'blackman-harris': [1e-6, 1e-7], 'flat-top': [1e-4, 1e-6] };
    for (const [window, [offBins, offLevel]] of Object.entries(lone)) {
        it(`places a lone tone between the bins, ${window}: within ${offBins} bins and ${offLevel} of its level`, () => {
            const n = 4096;
            const spectrum = own(new RealSpectrum(n, { window, planning: 'estimate' })).compute(tones(n, [[0.5, 1000.37]]));
            const [peak] = strongestPeaks(spectrum, { window, count: 1 });
            assert.ok(Math.abs(peak.position - 1000.37) < offBins, `position ${peak.position}, not 1000.37`);
            assert.ok(Math.abs(peak.level / 0.25 - 1) < offLevel, `level ${peak.level}, not 0.25`);
        });
    }

    it('counts only the bins of a range, and refuses a range outside the spectrum', () => {
        const n = 256;
        const spectrum = own(new RealSpectrum(n)).compute(tones(n, [[0.5, 20.25], [0.9, 90.5]]));
        const low = strongestPeaks(spectrum, { count: 3, firstBin: 0, lastBin: 50 });
        assert.deepEqual(low.map((p) => p.bin), [20]);
        assertThrowsWith(() => strongestPeaks(spectrum, { lastBin: 129 }), RangeError, /129/);
        assertThrowsWith(() => strongestPeaks(new Float32Array(8)), TypeError, /Float64Array/);
        assert.deepEqual(strongestPeaks(new Float64Array(129)), [], 'silence has no peaks');
    });
});

describe('wisdom', () => {
    it('exports text that imports back, and refuses text that is not wisdom, changing nothing', () => {
        own(new RealSpectrum(96, { planning: 'measure' }));
        const text = exportWisdom();
        assert.match(text, /^\(fftw-3\.3\.10 fftw_wisdom/);
        importWisdom(text);
        assert.equal(exportWisdom(), text);
        assertThrowsWith(() => importWisdom('(fftw-3.3.10 fftw_wisdom #x'), QuorvaneError, /not FFTW wisdom of this FFTW build \(\d+ bytes/);
        assertThrowsWith(() => importWisdom('a\0b'), QuorvaneError, /NUL byte at 1 of 3/);
        assertThrowsWith(() => importWisdom(42), TypeError, /string, got 42/);
        assert.equal(exportWisdom(), text);
    });

    it('carries measured plans to another instance of the module', async () => {
        own(new RealSpectrum(200, { planning: 'measure' }));
        const fresh = bindQuorvane(await createQuorvaneModule());
        const before = new fresh.RealSpectrum(200, { planning: 'estimate' });
        assert.equal(before.isMeasured, false, 'a fresh module has no wisdom');
        fresh.importWisdom(exportWisdom());
        const after = new fresh.RealSpectrum(200, { planning: 'estimate' });
        assert.equal(after.isMeasured, true);
        before.dispose();
        after.dispose();
    });
});
