import assert from 'node:assert/strict';
import { afterEach, describe, it } from 'node:test';

import { SpectrumAnalyser, liveCounts } from 'quorvane';

import { assertClose, assertThrowsWith, disposeOwned, fixtures, own } from './helpers.mjs';

afterEach(disposeOwned);

const { n, hop, sampleRate } = fixtures;
const bins = n / 2 + 1;
const signal = Float64Array.from(fixtures.signal);
const expected = fixtures.analyser;

function analyser(options = {}) {
    return own(new SpectrumAnalyser({ n, hop, sampleRate, timeConstant: expected.timeConstant, planning: 'estimate', ...options }));
}

describe('SpectrumAnalyser', () => {
    for (const [averaging, byScaling] of Object.entries(expected.latest)) {
        for (const [scaling, latest] of Object.entries(byScaling)) {
            it(`matches numpy for ${scaling}, averaging ${averaging}`, () => {
                const a = analyser({ scaling, averaging });
                assert.equal(a.push(signal), expected.blocks);
                assert.equal(a.blocks, expected.blocks);
                assertClose(a.latest(), latest, 1e-12, `${scaling}/${averaging}`);
            });
        }
    }

    it('agrees with scipy.signal.welch for its two scalings', () => {
        for (const [scaling, scipy] of [['power', 'spectrum'], ['density', 'density']]) {
            const a = analyser({ scaling, averaging: 'mean' });
            a.push(signal);
            assertClose(a.latest(), expected[`scipyWelch_${scipy}`], 1e-12, scipy);
        }
    });

    it('gives the same rows for any split of the stream, in block order', () => {
        const whole = new Float64Array(expected.blocks * bins);
        const a = analyser();
        assert.equal(a.push(signal, whole), expected.blocks);
        expected.perBlockMagnitude.forEach((row, b) => assertClose(whole.subarray(b * bins, (b + 1) * bins), row, 1e-12, `block ${b}`));

        const b = analyser();
        const pieces = [];
        let rows = 0;
        for (let at = 0, step = 1; at < signal.length; at += step, step = (step * 7 + 3) % 50) {
            const part = signal.subarray(at, Math.min(signal.length, at + step));
            const out = new Float64Array(b.spectraFor(part.length) * bins);
            rows += b.push(part, out);
            pieces.push(out);
        }
        assert.equal(rows, expected.blocks);
        const joined = new Float64Array(rows * bins);
        let offset = 0;
        for (const piece of pieces) {
            joined.set(piece, offset);
            offset += piece.length;
        }
        assert.deepEqual(joined, whole);
    });

    it('takes 16-bit and float samples, and one channel or the mean of interleaved frames', () => {
        const mono = analyser({ scaling: 'amplitude' });
        mono.push(signal);
        const reference = mono.latest();
        const stereo = Float64Array.from(fixtures.stereo);
        const left = analyser({ scaling: 'amplitude', channels: 2, channel: 0 });
        left.push(stereo);
        assert.deepEqual(left.latest(), reference);
        const mean = analyser({ scaling: 'amplitude', channels: 2, mix: 'mean' });
        mean.push(stereo.subarray(0, 101));
        mean.push(stereo.subarray(101));
        assertClose(mean.latest(), reference.map((v) => v / 4), 1e-12, 'mean of the channels');
        const single = analyser({ scaling: 'amplitude' });
        single.push(Float32Array.from(signal));
        assertClose(single.latest(), reference, 1e-6, 'float');
        const int16 = analyser({ scaling: 'amplitude' });
        int16.push(Int16Array.from(fixtures.int16));
        assertClose(int16.latest(), reference, 1e-4, '16-bit');
    });

    it('has no latest spectrum before the first block nor after reset', () => {
        const a = analyser();
        assert.equal(a.latest(), null);
        a.push(signal.subarray(0, n - 1));
        assert.equal(a.latest(), null);
        assert.equal(a.spectraFor(1), 1);
        a.push(signal.subarray(n - 1, n));
        assertClose(a.latest(), expected.perBlockMagnitude[0]);
        a.reset();
        assert.equal(a.blocks, 0);
        assert.equal(a.latest(), null);
    });

    it('refuses bad options with the library\'s message', () => {
        assertThrowsWith(() => new SpectrumAnalyser({ n: 64, hop: 0 }), RangeError, /hop/);
        assertThrowsWith(() => new SpectrumAnalyser({ n: 64, hop: 16, scaling: 'density' }), RangeError,
                         /Density scaling needs a sampleRate above 0, got 0/);
        assertThrowsWith(() => new SpectrumAnalyser({ n: 64, hop: 16, averaging: 'exponential', sampleRate: 8000 }),
                         RangeError, /time/i);
        assertThrowsWith(() => new SpectrumAnalyser({ n: 64, hop: 16, channels: 2, channel: 2 }), RangeError, /channel.*2/);
        assertThrowsWith(() => new SpectrumAnalyser({ n: 64, hop: 16, scaling: 'dB' }), TypeError, /scaling must be one of/);
        assertThrowsWith(() => new SpectrumAnalyser({ n: 64, hop: 16, sampleRate: '48000' }), TypeError, /sampleRate must be a number/);
        assertThrowsWith(() => new SpectrumAnalyser({ n: 64, hop: 16, sampleRate: NaN, scaling: 'density' }), RangeError, /NaN/);
    });

    it('consumes nothing when the output has no room for the spectra', () => {
        const a = analyser();
        a.push(signal.subarray(0, n - 1));
        const small = new Float64Array(bins - 1).fill(3);
        assertThrowsWith(() => a.push(signal.subarray(n - 1), small), RangeError, /fewer than the \d+ that \d+ spectra of 33 bins need/);
        assert.deepEqual(Array.from(small), new Array(bins - 1).fill(3));
        assert.equal(a.blocks, 0);
        assert.equal(a.push(signal.subarray(n - 1)), expected.blocks);
    });

    it('gives its memory back on dispose', () => {
        const before = liveCounts().analyser;
        const a = new SpectrumAnalyser({ n: 32, hop: 8 });
        a.push(new Float64Array(1000));
        assert.equal(liveCounts().analyser, before + 1);
        a.dispose();
        assert.equal(liveCounts().analyser, before);
        assert.throws(() => a.push(new Float64Array(8)), /disposed/);
    });
});
