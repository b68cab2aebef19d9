// The classes of the package over one instance of the WebAssembly module. index.js binds them to
// the module it loads; the AudioWorklet processor binds its own instance the same way.
//
// Every object owns memory inside the module (an engine, an analyser, its staging buffers): the
// caller gives it back with dispose() (or `using`, where Symbol.dispose exists). An object that
// is garbage collected without dispose() is released by a FinalizationRegistry, as a safety net
// whose timing the runtime decides.

const STATUS = Object.freeze({
    OK: 0,
    INDEX_OUT_OF_RANGE: 1,
    NULL_REFERENCE: 2,
    DISPOSED: 3,
    INVALID_LENGTH: 4,
    OUT_OF_MEMORY: 5,
    IO: 6,
    INVALID_ARGUMENT: 7,
});

const WINDOWS = Object.freeze(['rectangular', 'hann', 'hamming', 'blackman-harris', 'flat-top']);
const PLANNING = Object.freeze(['measure', 'estimate', 'estimate-then-measure']);
const SCALINGS = Object.freeze(['magnitude', 'amplitude', 'power', 'density']);
const AVERAGING = Object.freeze(['none', 'mean', 'exponential', 'peak-hold']);
const MIXES = Object.freeze(['one', 'mean']);
const INT32_MAX = 2147483647;

/** An error of the library that is neither a RangeError nor a TypeError: out of memory, wisdom
 * that is not FFTW's, or a call on a disposed object. `status` is the C interface's status. */
export class QuorvaneError extends Error {
    constructor(message, status) {
        super(message);
        this.name = 'QuorvaneError';
        this.status = status;
    }
}

/** A call on an object after its dispose(). */
export class DisposedError extends QuorvaneError {
    constructor(message) {
        super(message, STATUS.DISPOSED);
        this.name = 'DisposedError';
    }
}

function errorFor(status, message) {
    switch (status) {
        case STATUS.INDEX_OUT_OF_RANGE:
        case STATUS.INVALID_LENGTH:
        case STATUS.INVALID_ARGUMENT: {
            const error = new RangeError(message);
            error.status = status;
            return error;
        }
        case STATUS.NULL_REFERENCE: {
            const error = new TypeError(message);
            error.status = status;
            return error;
        }
        case STATUS.DISPOSED:
            return new DisposedError(message);
        default:
            return new QuorvaneError(message, status);
    }
}

function enumIndex(values, value, what) {
    const index = values.indexOf(value);
    if (index < 0) {
        throw new TypeError(`${what} must be one of ${values.map((v) => `'${v}'`).join(', ')}, got ${describe(value)}`);
    }
    return index;
}

function describe(value) {
    if (typeof value === 'string') {
        return `'${value}'`;
    }
    if (value === null || value === undefined || typeof value !== 'object') {
        return String(value);
    }
    return value.constructor ? value.constructor.name : 'an object';
}

function checkInt(value, what, min, max = INT32_MAX) {
    if (typeof value !== 'number') {
        throw new TypeError(`${what} must be a number, got ${describe(value)}`);
    }
    if (!Number.isInteger(value) || value < min || value > max) {
        throw new RangeError(`${what} must be an integer from ${min} to ${max}, got ${value}`);
    }
    return value;
}

function checkNumber(value, what) {
    if (typeof value !== 'number') {
        throw new TypeError(`${what} must be a number, got ${describe(value)}`);
    }
    return value;
}

// The kind of a block: 0 Int16Array, 1 Float32Array, 2 Float64Array.
function sampleKind(input, what) {
    if (input instanceof Float64Array) {
        return 2;
    }
    if (input instanceof Float32Array) {
        return 1;
    }
    if (input instanceof Int16Array) {
        return 0;
    }
    throw new TypeError(`${what} must be a Float32Array, Float64Array or Int16Array, got ${describe(input)}`);
}

const BYTES = [2, 4, 8];

/**
 * Binds the package's classes to an instantiated module (the default export of
 * quorvane_wasm.mjs, awaited).
 */
export function bindQuorvane(M) {
    const hasDispose = typeof Symbol.dispose === 'symbol';
    const scratch = M._malloc(128); // out parameters of the C calls; the module's own for its life

    function lastMessage() {
        return M.UTF8ToString(M._quorvane_last_error_message());
    }

    function check(status) {
        if (status !== STATUS.OK) {
            throw errorFor(status, lastMessage());
        }
    }

    // Typed-array views of the module's memory are replaced when it grows, so each use reads the
    // module's current one.
    function heapFor(kind) {
        return kind === 2 ? M.HEAPF64 : kind === 1 ? M.HEAPF32 : M.HEAP16;
    }

    function allocate(bytes) {
        const pointer = M._malloc(bytes > 0 ? bytes : 1);
        if (pointer === 0) {
            throw new QuorvaneError(`out of memory: could not allocate ${bytes} bytes in the WebAssembly module`,
                                    STATUS.OUT_OF_MEMORY);
        }
        return pointer;
    }

    // What a collected object still holds: released by the registry or by dispose().
    const registry = new FinalizationRegistry((held) => held.release());

    class Owned {
        constructor(release) {
            this.release = () => {
                if (this.live) {
                    this.live = false;
                    release();
                }
            };
            this.live = true;
        }
    }

    function track(object, owned) {
        registry.register(object, owned, owned);
    }

    function untrack(owned) {
        registry.unregister(owned);
        owned.release();
    }

    function checkLive(owned, what) {
        if (!owned.live) {
            throw new DisposedError(`${what}: the object is disposed`);
        }
    }

    function checkOutput(out, length, what) {
        if (out === undefined) {
            return new Float64Array(length);
        }
        if (!(out instanceof Float64Array)) {
            throw new TypeError(`${what}: the output must be a Float64Array, got ${describe(out)}`);
        }
        if (out.length < length) {
            throw new RangeError(`${what}: the output has ${out.length} elements, fewer than the ${length} needed`);
        }
        return out;
    }

    /** The magnitude spectrum of windowed blocks of one length N. */
    class RealSpectrum {
        #owned;
        #handle;
        #input;
        #output;

        constructor(n, { window = 'hann', planning = 'measure' } = {}) {
            checkInt(n, 'RealSpectrum: n', -INT32_MAX - 1);
            const windowIndex = enumIndex(WINDOWS, window, 'RealSpectrum: window');
            const planningIndex = enumIndex(PLANNING, planning, 'RealSpectrum: planning');
            check(M._quorvane_real_spectrum_create_with_mode(n, windowIndex, planningIndex, scratch));
            const handle = M.HEAPU32[scratch >> 2];
            let input = 0;
            let output = 0;
            try {
                input = allocate(8 * n);
                output = allocate(8 * (Math.floor(n / 2) + 1));
            } catch (error) {
                M._free(input);
                M._quorvane_real_spectrum_destroy(handle);
                throw error;
            }
            this.#handle = handle;
            this.#input = input;
            this.#output = output;
            this.n = n;
            this.bins = Math.floor(n / 2) + 1;
            this.window = window;
            this.planning = planning;
            this.#owned = new Owned(() => {
                M._quorvane_real_spectrum_destroy(handle);
                M._free(input);
                M._free(output);
            });
            track(this, this.#owned);
        }

        /** True when the engine computes with a measured plan (see the README on planning). */
        get isMeasured() {
            checkLive(this.#owned, 'RealSpectrum.isMeasured');
            return M._quorvane_real_spectrum_is_measured(this.#handle) === 1;
        }

        /**
         * The spectrum of input[0 .. n-1] (Float32Array, Float64Array or Int16Array, scaled by
         * 2^-15) into out[0 .. bins-1] (a new Float64Array when out is not given); returns out.
         */
        compute(input, out) {
            checkLive(this.#owned, 'RealSpectrum.compute');
            const kind = sampleKind(input, 'RealSpectrum.compute: input');
            const n = this.n;
            if (input.length < n) {
                throw errorFor(STATUS.INDEX_OUT_OF_RANGE,
                               `RealSpectrum.compute: the input has ${input.length} samples, fewer than n = ${n}`);
            }
            const bins = this.bins;
            const result = checkOutput(out, bins, 'RealSpectrum.compute');
            const views = this.#viewsOf();
            views.input[kind].set(input.length === n ? input : input.subarray(0, n));
            const status = kind === 2   ? M._quorvane_real_spectrum_compute_double(this.#handle, this.#input, n,
                                                                                   this.#output, bins)
                           : kind === 1 ? M._quorvane_real_spectrum_compute_float(this.#handle, this.#input, n,
                                                                                  this.#output, bins)
                                        : M._quorvane_real_spectrum_compute_int16(this.#handle, this.#input, n,
                                                                                  this.#output, bins);
            check(status);
            result.set(views.output);
            return result;
        }

        // Views of the engine's buffers in the module's memory, made again after the memory grew
        // (which detaches the old ones), so that a call makes no new object.
        #views = null;
        #viewsOf() {
            const buffer = M.HEAPF64.buffer;
            if (this.#views === null || this.#views.buffer !== buffer) {
                this.#views = {
                    buffer,
                    input: [
                        new Int16Array(buffer, this.#input, this.n),
                        new Float32Array(buffer, this.#input, this.n),
                        new Float64Array(buffer, this.#input, this.n),
                    ],
                    output: new Float64Array(buffer, this.#output, this.bins),
                };
            }
            return this.#views;
        }

        /** Gives the engine back; again does nothing. */
        dispose() {
            untrack(this.#owned);
        }
    }

    /** The spectra of a stream of interleaved samples: one per hop, averaged and scaled. */
    class SpectrumAnalyser {
        #owned;
        #handle;
        // Buffers in the module, grown to the largest push: the input staged, the rows written.
        #buffers = { staging: 0, stagingBytes: 0, rows: 0, rowsBytes: 0 };

        constructor({
            n,
            hop,
            window = 'hann',
            channels = 1,
            mix = 'one',
            channel = 0,
            scaling = 'magnitude',
            sampleRate = 0,
            averaging = 'none',
            timeConstant = 0,
            planning = 'measure',
        } = {}) {
            checkInt(n, 'SpectrumAnalyser: n', -INT32_MAX - 1);
            checkInt(hop, 'SpectrumAnalyser: hop', -INT32_MAX - 1);
            checkInt(channels, 'SpectrumAnalyser: channels', -INT32_MAX - 1);
            checkInt(channel, 'SpectrumAnalyser: channel', -INT32_MAX - 1);
            checkNumber(sampleRate, 'SpectrumAnalyser: sampleRate');
            checkNumber(timeConstant, 'SpectrumAnalyser: timeConstant');
            const options = scratch;
            check(M._quorvane_analyser_default_options(n, hop, options));
            const i32 = M.HEAP32;
            const f64 = M.HEAPF64;
            i32[(options + 8) >> 2] = enumIndex(WINDOWS, window, 'SpectrumAnalyser: window');
            i32[(options + 12) >> 2] = channels;
            i32[(options + 16) >> 2] = enumIndex(MIXES, mix, 'SpectrumAnalyser: mix');
            i32[(options + 20) >> 2] = channel;
            i32[(options + 24) >> 2] = enumIndex(SCALINGS, scaling, 'SpectrumAnalyser: scaling');
            f64[(options + 32) >> 3] = sampleRate;
            i32[(options + 40) >> 2] = enumIndex(AVERAGING, averaging, 'SpectrumAnalyser: averaging');
            f64[(options + 48) >> 3] = timeConstant;
            i32[(options + 56) >> 2] = 1; // one engine: the module has no threads
            i32[(options + 68) >> 2] = enumIndex(PLANNING, planning, 'SpectrumAnalyser: planning');
            const out = scratch + 80;
            check(M._quorvane_analyser_create(options, out));
            const handle = M.HEAPU32[out >> 2];
            this.#handle = handle;
            this.n = n;
            this.hop = hop;
            this.bins = Math.floor(n / 2) + 1;
            this.channels = channels;
            this.window = window;
            this.scaling = scaling;
            this.averaging = averaging;
            this.sampleRate = sampleRate;
            const buffers = this.#buffers;
            this.#owned = new Owned(() => {
                M._quorvane_analyser_destroy(handle);
                M._free(buffers.staging);
                M._free(buffers.rows);
            });
            track(this, this.#owned);
        }

        /** The number of spectra a push of count values would complete now. */
        spectraFor(count) {
            checkLive(this.#owned, 'SpectrumAnalyser.spectraFor');
            checkInt(count, 'SpectrumAnalyser.spectraFor: count', 0);
            check(M._quorvane_analyser_spectra_for(this.#handle, count, scratch));
            return M.HEAP32[scratch >> 2];
        }

        // Grows buffer `which` ('staging' or 'rows') to at least `bytes`.
        #ensure(which, bytes) {
            const buffers = this.#buffers;
            if (buffers[which + 'Bytes'] >= bytes) {
                return buffers[which];
            }
            const pointer = allocate(bytes);
            M._free(buffers[which]);
            buffers[which] = pointer;
            buffers[which + 'Bytes'] = bytes;
            return pointer;
        }

        /**
         * Consumes values (interleaved frames; Float32Array, Float64Array or Int16Array; any
         * length, split anywhere) and returns the number of spectra it completed. With `spectra`
         * (a Float64Array) their rows of `bins` values are written there, in block order; it needs
         * room for them all (spectraFor tells how many) or nothing is consumed (RangeError).
         * Buffers inside the module grow to the largest push, so steady pushes allocate nothing.
         */
        push(values, spectra) {
            checkLive(this.#owned, 'SpectrumAnalyser.push');
            const kind = sampleKind(values, 'SpectrumAnalyser.push: values');
            const count = values.length;
            const bins = this.bins;
            let rows = 0;
            if (spectra !== undefined) {
                if (!(spectra instanceof Float64Array)) {
                    throw new TypeError(`SpectrumAnalyser.push: spectra must be a Float64Array, got ${describe(spectra)}`);
                }
                rows = this.spectraFor(count);
                if (spectra.length < rows * bins) {
                    throw errorFor(STATUS.INDEX_OUT_OF_RANGE,
                                   `SpectrumAnalyser.push: spectra has ${spectra.length} elements, fewer than the ` +
                                       `${rows * bins} that ${rows} spectra of ${bins} bins need`);
                }
            }
            const rowsPointer = rows > 0 ? this.#ensure('rows', 8 * rows * bins) : 0;
            const staging = this.#ensure('staging', BYTES[kind] * count);
            heapFor(kind).set(values, staging / BYTES[kind]);
            const written = scratch;
            const status = kind === 2   ? M._quorvane_analyser_push_double(this.#handle, staging, count,
                                                                           rowsPointer, rows * bins, written)
                           : kind === 1 ? M._quorvane_analyser_push_float(this.#handle, staging, count,
                                                                          rowsPointer, rows * bins, written)
                                        : M._quorvane_analyser_push_int16(this.#handle, staging, count,
                                                                          rowsPointer, rows * bins, written);
            check(status);
            const completed = M.HEAP32[written >> 2];
            if (rows > 0) {
                const start = rowsPointer >> 3;
                spectra.set(M.HEAPF64.subarray(start, start + rows * bins));
            }
            return completed;
        }

        // The latest spectrum into the rows buffer; the number of blocks.
        #latestInModule() {
            const rows = this.#ensure('rows', 8 * this.bins);
            check(M._quorvane_analyser_latest(this.#handle, rows, this.bins, scratch));
            return { rows, blocks: M.HEAPU32[scratch >> 2] + 4294967296 * M.HEAP32[(scratch + 4) >> 2] };
        }

        /** The number of blocks since construction or reset(). */
        get blocks() {
            checkLive(this.#owned, 'SpectrumAnalyser.blocks');
            return this.#latestInModule().blocks;
        }

        /**
         * The latest spectrum (the average after the latest block) in out (a new Float64Array
         * when not given), or null before the first block.
         */
        latest(out) {
            checkLive(this.#owned, 'SpectrumAnalyser.latest');
            const bins = this.bins;
            const result = checkOutput(out, bins, 'SpectrumAnalyser.latest');
            const { rows, blocks } = this.#latestInModule();
            if (blocks === 0) {
                return null;
            }
            const start = rows >> 3;
            result.set(M.HEAPF64.subarray(start, start + bins));
            return result;
        }

        /** Forgets the samples, the partial frame, the blocks and the average. */
        reset() {
            checkLive(this.#owned, 'SpectrumAnalyser.reset');
            check(M._quorvane_analyser_reset(this.#handle));
        }

        dispose() {
            untrack(this.#owned);
        }
    }

    /** |X[k]| / n of 16-bit blocks, k = 0 .. n/2, with the rectangular window. */
    class FFTCalculator {
        #owned;
        #handle;
        #samples;
        #spectrum;

        constructor(n) {
            checkInt(n, 'FFTCalculator: n', -INT32_MAX - 1);
            const bins = Math.floor(n / 2) + 1;
            const samples = allocate(2 * n);
            let spectrum = 0;
            try {
                spectrum = allocate(8 * bins);
                check(M._quorvane_calculator_create(n, samples, n, spectrum, bins, scratch));
            } catch (error) {
                M._free(samples);
                M._free(spectrum);
                throw error;
            }
            const handle = M.HEAPU32[scratch >> 2];
            this.#handle = handle;
            this.#samples = samples;
            this.#spectrum = spectrum;
            this.n = n;
            this.bins = bins;
            this.#owned = new Owned(() => {
                M._quorvane_calculator_destroy(handle);
                M._free(samples);
                M._free(spectrum);
            });
            track(this, this.#owned);
        }

        /** The spectrum of samples[0 .. n-1] into out (a new Float64Array when not given). */
        calculate(samples, out) {
            checkLive(this.#owned, 'FFTCalculator.calculate');
            if (!(samples instanceof Int16Array)) {
                throw new TypeError(`FFTCalculator.calculate: samples must be an Int16Array, got ${describe(samples)}`);
            }
            const n = this.n;
            if (samples.length < n) {
                throw errorFor(STATUS.INDEX_OUT_OF_RANGE,
                               `FFTCalculator.calculate: samples has ${samples.length} elements, fewer than n = ${n}`);
            }
            const result = checkOutput(out, this.bins, 'FFTCalculator.calculate');
            M.HEAP16.set(samples.length === n ? samples : samples.subarray(0, n), this.#samples >> 1);
            check(M._quorvane_calculator_calculate_arrays(this.#handle, this.#samples, n, this.#spectrum, this.bins));
            const start = this.#spectrum >> 3;
            result.set(M.HEAPF64.subarray(start, start + this.bins));
            return result;
        }

        dispose() {
            untrack(this.#owned);
        }
    }

    if (hasDispose) {
        for (const type of [RealSpectrum, SpectrumAnalyser, FFTCalculator]) {
            type.prototype[Symbol.dispose] = type.prototype.dispose;
        }
    }

    // A spectrum copied into the module for the peak functions, in a buffer kept between calls.
    let peakInput = 0;
    let peakInputBytes = 0;
    let peakOutput = 0;
    let peakOutputBytes = 0;

    function stageSpectrum(spectrum, what) {
        if (!(spectrum instanceof Float64Array)) {
            throw new TypeError(`${what}: the spectrum must be a Float64Array, got ${describe(spectrum)}`);
        }
        const bytes = 8 * spectrum.length;
        if (bytes > peakInputBytes) {
            const pointer = allocate(bytes);
            M._free(peakInput);
            peakInput = pointer;
            peakInputBytes = bytes;
        }
        M.HEAPF64.set(spectrum, peakInput >> 3);
    }

    function readPeak(pointer) {
        const at = pointer >> 3;
        const f64 = M.HEAPF64;
        return { bin: f64[at], position: f64[at + 1], level: f64[at + 2], refined: f64[at + 3] === 1 };
    }

    /**
     * The `count` strongest local maxima of a Magnitude or Amplitude spectrum (computed with
     * `window`), strongest first, each refined: { bin, position (bins), level, refined }.
     * firstBin and lastBin limit the bins counted (a frequency range).
     */
    function strongestPeaks(spectrum, { window = 'hann', count = 5, firstBin = 0, lastBin } = {}) {
        stageSpectrum(spectrum, 'strongestPeaks');
        const windowIndex = enumIndex(WINDOWS, window, 'strongestPeaks: window');
        checkInt(count, 'strongestPeaks: count', 0);
        const last = lastBin === undefined ? spectrum.length - 1 : checkInt(lastBin, 'strongestPeaks: lastBin', -1);
        checkInt(firstBin, 'strongestPeaks: firstBin', 0);
        const bytes = 32 * Math.max(count, 1);
        if (bytes > peakOutputBytes) {
            const pointer = allocate(bytes);
            M._free(peakOutput);
            peakOutput = pointer;
            peakOutputBytes = bytes;
        }
        check(M._qjs_strongest_peaks(peakInput, spectrum.length, windowIndex, count, firstBin, last, peakOutput,
                                     scratch));
        const found = M.HEAP32[scratch >> 2];
        const peaks = [];
        for (let i = 0; i < found; ++i) {
            peaks.push(readPeak(peakOutput + 32 * i));
        }
        return peaks;
    }

    /** The local maximum at bin k of a spectrum computed with `window`, refined. */
    function refinePeak(spectrum, k, window = 'hann') {
        stageSpectrum(spectrum, 'refinePeak');
        checkInt(k, 'refinePeak: k', -INT32_MAX);
        const windowIndex = enumIndex(WINDOWS, window, 'refinePeak: window');
        check(M._qjs_refine_peak(peakInput, spectrum.length, k, windowIndex, scratch + 8));
        return readPeak(scratch + 8);
    }

    /** This module's FFTW wisdom as text (what importWisdom takes back). */
    function exportWisdom() {
        check(M._qjs_wisdom_export_text(scratch));
        const pointer = M.HEAPU32[scratch >> 2];
        try {
            return M.UTF8ToString(pointer);
        } finally {
            M._free(pointer);
        }
    }

    /** Adds FFTW wisdom text; text that is not wisdom of this build changes nothing. */
    function importWisdom(text) {
        if (typeof text !== 'string') {
            throw new TypeError(`importWisdom: the wisdom must be a string, got ${describe(text)}`);
        }
        const bytes = M.lengthBytesUTF8(text);
        const pointer = allocate(bytes + 1);
        try {
            M.stringToUTF8(text, pointer, bytes + 1);
            check(M._qjs_wisdom_import_text(pointer, bytes));
        } finally {
            M._free(pointer);
        }
    }

    /** Limits the measuring of each plan made from now on to about `seconds` (< 0: no limit). */
    function setPlanningTimeLimit(seconds) {
        checkNumber(seconds, 'setPlanningTimeLimit: seconds');
        check(M._quorvane_set_planning_time_limit(seconds));
    }

    /** Objects made and not yet released, for leak checks in tests. */
    function liveCounts() {
        return {
            realSpectrum: Number(M._quorvane_real_spectrum_live_count()),
            analyser: Number(M._quorvane_analyser_live_count()),
            calculator: Number(M._quorvane_calculator_live_count()),
        };
    }

    return {
        RealSpectrum,
        SpectrumAnalyser,
        FFTCalculator,
        strongestPeaks,
        refinePeak,
        exportWisdom,
        importWisdom,
        setPlanningTimeLimit,
        liveCounts,
        version: M.UTF8ToString(M._quorvane_version()),
    };
}

export { WINDOWS, PLANNING, SCALINGS, AVERAGING };
