// Types of the quorvane package (index.js, and src/core.js through bindQuorvane).

export type Window = 'rectangular' | 'hann' | 'hamming' | 'blackman-harris' | 'flat-top';
/** How an engine's FFTW plan is made. The WebAssembly module has no threads: 'estimate-then-measure'
 * keeps its estimate plan unless the wisdom already has n (then `isMeasured` is true). */
export type Planning = 'measure' | 'estimate' | 'estimate-then-measure';
export type Scaling = 'magnitude' | 'amplitude' | 'power' | 'density';
export type Averaging = 'none' | 'mean' | 'exponential' | 'peak-hold';
export type ChannelMix = 'one' | 'mean';
export type Samples = Float32Array | Float64Array | Int16Array;

/** A failure that is neither a RangeError nor a TypeError; `status` is the C interface's status. */
export class QuorvaneError extends Error {
    readonly status: number;
}
/** A call on an object after its dispose(). */
export class DisposedError extends QuorvaneError {}

/** The windowed, normalised magnitude spectrum |X_w[k]| / sum(w), k = 0 .. n/2, of blocks of n
 * samples (Int16Array values scaled by 2^-15). */
export class RealSpectrum {
    constructor(n: number, options?: { window?: Window; planning?: Planning });
    readonly n: number;
    readonly bins: number;
    readonly window: Window;
    readonly planning: Planning;
    readonly isMeasured: boolean;
    /** Reads input[0 .. n-1]; writes out[0 .. bins-1] (a new array when omitted) and returns it.
     * RangeError: input shorter than n, out shorter than bins. TypeError: another array type. */
    compute(input: Samples, out?: Float64Array): Float64Array;
    dispose(): void;
    [Symbol.dispose](): void;
}

export interface AnalyserOptions {
    n: number;
    hop: number;
    window?: Window;
    channels?: number;
    mix?: ChannelMix;
    channel?: number;
    scaling?: Scaling;
    /** Hz; needed by 'density' and 'exponential'. */
    sampleRate?: number;
    averaging?: Averaging;
    /** Seconds; needed by 'exponential'. */
    timeConstant?: number;
    planning?: Planning;
}

/** Spectra of a stream of interleaved samples: one per hop once n samples are there. */
export class SpectrumAnalyser {
    constructor(options: AnalyserOptions);
    readonly n: number;
    readonly hop: number;
    readonly bins: number;
    readonly channels: number;
    readonly window: Window;
    readonly scaling: Scaling;
    readonly averaging: Averaging;
    readonly sampleRate: number;
    /** Blocks since construction or reset(). */
    readonly blocks: number;
    /** Spectra a push of `count` values would complete now. */
    spectraFor(count: number): number;
    /** Consumes values (any length); returns the spectra completed. Their rows go to `spectra`
     * when given (RangeError, nothing consumed, when it has no room for them all). */
    push(values: Samples, spectra?: Float64Array): number;
    /** The latest spectrum, or null before the first block. */
    latest(out?: Float64Array): Float64Array | null;
    reset(): void;
    dispose(): void;
    [Symbol.dispose](): void;
}

/** |X[k]| / n of 16-bit blocks (x = samples * 2^-15), k = 0 .. n/2. */
export class FFTCalculator {
    constructor(n: number);
    readonly n: number;
    readonly bins: number;
    calculate(samples: Int16Array, out?: Float64Array): Float64Array;
    dispose(): void;
    [Symbol.dispose](): void;
}

export interface Peak {
    /** The local maximum's bin. */
    bin: number;
    /** Where the tone lies, in bins (bin + offset, offset in -0.5 .. 0.5). */
    position: number;
    /** The tone's level at `position`, in the spectrum's units. */
    level: number;
    /** False where the peak is kept as the bin itself. */
    refined: boolean;
}

export function strongestPeaks(
    spectrum: Float64Array,
    options?: { window?: Window; count?: number; firstBin?: number; lastBin?: number },
): Peak[];
export function refinePeak(spectrum: Float64Array, k: number, window?: Window): Peak;
export function exportWisdom(): string;
export function importWisdom(text: string): void;
export function setPlanningTimeLimit(seconds: number): void;
export function liveCounts(): { realSpectrum: number; analyser: number; calculator: number };
export const version: string;

export interface QuorvaneApi {
    RealSpectrum: typeof RealSpectrum;
    SpectrumAnalyser: typeof SpectrumAnalyser;
    FFTCalculator: typeof FFTCalculator;
    strongestPeaks: typeof strongestPeaks;
    refinePeak: typeof refinePeak;
    exportWisdom: typeof exportWisdom;
    importWisdom: typeof importWisdom;
    setPlanningTimeLimit: typeof setPlanningTimeLimit;
    liveCounts: typeof liveCounts;
    version: string;
}
/** The classes over another instance of the module (its own memory and wisdom). */
export function bindQuorvane(module: unknown): QuorvaneApi;
/** Instantiates the WebAssembly module (embedded in the package: no fetch). */
export function createQuorvaneModule(options?: {
    instantiateWasm?: (imports: WebAssembly.Imports, done: (instance: WebAssembly.Instance) => void) => object;
}): Promise<unknown>;
