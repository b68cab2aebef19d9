// What the tests share: the fixtures and a comparison relative to a spectrum's largest bin.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

export const fixtures = JSON.parse(readFileSync(new URL('./fixtures/spectra.json', import.meta.url), 'utf8'));

// |actual[k] - expected[k]| <= tolerance * max|expected| for every k, naming the first bin off.
export function assertClose(actual, expected, tolerance = 1e-12, what = 'spectrum') {
    assert.equal(actual.length, expected.length, `${what}: ${actual.length} bins, expected ${expected.length}`);
    const largest = Math.max(...Array.from(expected, Math.abs));
    for (let k = 0; k < expected.length; ++k) {
        const error = Math.abs(actual[k] - expected[k]);
        if (!(error <= tolerance * largest)) {
            assert.fail(`${what}: bin ${k} is ${actual[k]}, expected ${expected[k]} ` +
                        `(off by ${error / largest} of the largest bin, more than ${tolerance})`);
        }
    }
}

// The error thrown by fn, checked for its class and a part of its message.
export function assertThrowsWith(fn, type, pattern) {
    assert.throws(fn, (error) => {
        assert.ok(error instanceof type, `${error.name}: ${error.message} is not a ${type.name}`);
        assert.match(error.message, pattern);
        return true;
    });
}

// Objects made by a test, disposed after it (Node 20 has no `using` declarations).
const made = [];
export function own(object) {
    made.push(object);
    return object;
}
export function disposeOwned() {
    while (made.length > 0) {
        made.pop().dispose();
    }
}
