import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { afterEach, describe, it } from 'node:test';
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';

import { DisposedError, FFTCalculator, RealSpectrum, liveCounts } from 'quorvane';

import { assertClose, assertThrowsWith, disposeOwned, fixtures, own } from './helpers.mjs';

afterEach(disposeOwned);

const n = fixtures.n;
const signal = Float64Array.from(fixtures.signal.slice(0, n));
const int16 = Int16Array.from(fixtures.int16.slice(0, n));

describe('RealSpectrum', () => {
    for (const [window, expected] of Object.entries(fixtures.realSpectrum)) {
        it(`matches numpy for the ${window} window, double and 16-bit blocks`, () => {
            const engine = own(new RealSpectrum(n, { window, planning: 'estimate' }));
            assertClose(engine.compute(signal), expected.double, 1e-12, `${window} double`);
            assertClose(engine.compute(int16), expected.int16, 1e-12, `${window} int16`);
        });
    }

    it('takes a Float32Array as the doubles it holds, and writes into a given output', () => {
        const single = Float32Array.from(signal);
        const engine = own(new RealSpectrum(n, { window: 'hann' }));
        const out = new Float64Array(n / 2 + 1 + 3).fill(-1);
        assert.equal(engine.compute(single, out), out);
        assert.deepEqual(out.subarray(0, n / 2 + 1), engine.compute(Float64Array.from(single)));
        assert.deepEqual(Array.from(out.subarray(n / 2 + 1)), [-1, -1, -1]);
    });

    it('gives the same numbers in every planning mode', () => {
        const expected = fixtures.realSpectrum.hann.double;
        for (const planning of ['measure', 'estimate', 'estimate-then-measure']) {
            const engine = own(new RealSpectrum(n, { planning }));
            assertClose(engine.compute(signal), expected, 1e-12, planning);
        }
    });

    it('keeps the estimate plan of an unmeasured n: the module has no thread to measure it', () => {
        const lazy = own(new RealSpectrum(40, { planning: 'estimate-then-measure' }));
        lazy.compute(new Float64Array(40));
        assert.equal(lazy.isMeasured, false);
        assert.equal(own(new RealSpectrum(40, { planning: 'measure' })).isMeasured, true);
        assert.equal(own(new RealSpectrum(40, { planning: 'estimate' })).isMeasured, true, 'the wisdom has 40 now');
    });

    it('computes a large windowed block, whose window table the module makes without a thread', () => {
        // In a child process with a time limit, so that a hang fails this test instead of the run.
        const script = `
            const { RealSpectrum } = await import(${JSON.stringify(import.meta.resolve('quorvane'))});
            const n = 32768, x = new Float64Array(n);
            for (let j = 0; j < n; ++j) x[j] = 0.5 * Math.cos((2 * Math.PI * 1000 * j) / n);
            const s = new RealSpectrum(n, { window: 'blackman-harris', planning: 'estimate' }).compute(x);
            console.log(JSON.stringify([s[1000], s[999], s[1005]]));`;
        const child = spawnSync(process.execPath, ['--input-type=module', '-e', script], { encoding: 'utf8', timeout: 60000 });
        assert.equal(child.status, 0, `the child ended with ${child.status} (${child.signal ?? 'no signal'}): ${child.stderr}`);
        const [peak, near, far] = JSON.parse(child.stdout);
        assert.ok(Math.abs(peak - 0.25) < 1e-12, `an on-bin cosine of amplitude 0.5 reads ${peak}, not 0.25`);
        assert.ok(near > 0.01 && far < 1e-5, `the window's main lobe: ${near} one bin away, ${far} five bins away`);
    });

    it('reads only the first n samples of a longer block', () => {
        const engine = own(new RealSpectrum(n, { window: 'rectangular' }));
        const longer = Float64Array.from(fixtures.signal.slice(0, 2 * n));
        assertClose(engine.compute(longer), fixtures.realSpectrum.rectangular.double);
    });

    it('reports bad arguments with the library\'s message, as RangeError and TypeError', () => {
        assertThrowsWith(() => new RealSpectrum(0), RangeError, /block length N must be at least 1, got 0/);
        assertThrowsWith(() => new RealSpectrum(1.5), RangeError, /integer .* got 1\.5/);
        assertThrowsWith(() => new RealSpectrum(8, { window: 'kaiser' }), TypeError, /window must be one of .*'kaiser'/);
        assertThrowsWith(() => new RealSpectrum(8, { planning: 'patient' }), TypeError, /planning/);
        const engine = own(new RealSpectrum(8));
        assertThrowsWith(() => engine.compute(new Float64Array(7)), RangeError, /7 samples, fewer than n = 8/);
        assertThrowsWith(() => engine.compute([1, 2, 3, 4, 5, 6, 7, 8]), TypeError, /Float32Array, Float64Array or Int16Array, got Array/);
        assertThrowsWith(() => engine.compute(new Float64Array(8), new Float64Array(4)), RangeError, /4 elements, fewer than the 5/);
        assertThrowsWith(() => engine.compute(new Float64Array(8), new Float32Array(5)), TypeError, /Float64Array/);
    });

    it('leaves a given output untouched when a call fails', () => {
        const engine = own(new RealSpectrum(8));
        const out = new Float64Array(5).fill(7);
        assert.throws(() => engine.compute(new Int16Array(3), out), RangeError);
        assert.deepEqual(Array.from(out), [7, 7, 7, 7, 7]);
    });
});

describe('FFTCalculator', () => {
    for (const [size, expected] of Object.entries(fixtures.calculator)) {
        it(`matches numpy's |X[k]|/n for n = ${size}`, () => {
            const calculator = own(new FFTCalculator(Number(size)));
            assertClose(calculator.calculate(Int16Array.from(fixtures.int16.slice(0, Number(size)))), expected);
        });
    }

    it('takes 16-bit blocks only, of at least n samples', () => {
        const calculator = own(new FFTCalculator(16));
        assertThrowsWith(() => calculator.calculate(new Float64Array(16)), TypeError, /Int16Array, got Float64Array/);
        assertThrowsWith(() => calculator.calculate(new Int16Array(15)), RangeError, /15 elements, fewer than n = 16/);
        assertThrowsWith(() => new FFTCalculator(-3), RangeError, /-3/);
    });
});

describe('lifetime', () => {
    it('gives everything back on dispose, twice is fine, and a disposed object refuses calls', () => {
        const before = liveCounts();
        const engine = new RealSpectrum(32);
        const calculator = new FFTCalculator(32);
        assert.equal(liveCounts().realSpectrum, before.realSpectrum + 1);
        assert.equal(liveCounts().calculator, before.calculator + 1);
        engine.dispose();
        engine.dispose();
        calculator[Symbol.dispose]();
        assert.deepEqual(liveCounts(), before);
        assertThrowsWith(() => engine.compute(new Float64Array(32)), DisposedError, /RealSpectrum.compute: the object is disposed/);
        assertThrowsWith(() => calculator.calculate(new Int16Array(32)), DisposedError, /disposed/);
    });

    it('releases an object that is collected without dispose', async () => {
        setFlagsFromString('--expose-gc');
        const gc = runInNewContext('gc');
        const before = liveCounts().realSpectrum;
        (() => {
            for (let i = 0; i < 5; ++i) {
                new RealSpectrum(16).compute(new Float64Array(16));
            }
        })();
        assert.equal(liveCounts().realSpectrum, before + 5);
        // The registry's callbacks run after a collection, from the event loop.
        for (let round = 0; round < 50 && liveCounts().realSpectrum > before; ++round) {
            gc();
            await new Promise((resolve) => setTimeout(resolve, 10));
        }
        assert.equal(liveCounts().realSpectrum, before);
    });
});
