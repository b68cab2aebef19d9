// The AudioWorklet processor 'quorvane-analyser': pushes every render quantum of its input's first
// channel into a SpectrumAnalyser on the audio thread and posts the latest spectrum to the page
// each time a hop completes one. Spectra travel in buffers that the page hands back ('buffer'
// messages), so in the steady state nothing is allocated per quantum: the push reuses the
// analyser's buffers inside the module, and a spectrum is posted only when a buffer is free.
//
// processorOptions: { analyser: SpectrumAnalyser options without sampleRate (the context's is
// used), wisdom?: FFTW wisdom text to import first }. Messages to the page: { type: 'ready', n,
// hop, bins, sampleRate }, { type: 'spectrum', buffer, blocks }, { type: 'timing', quanta,
// microsecondsPerQuantum } every 1000 quanta and { type: 'error', message }.
import createQuorvaneModule from '../dist/quorvane_wasm.mjs';
import { bindQuorvane } from '../src/core.js';

const ready = createQuorvaneModule().then(bindQuorvane);
// Chromium's AudioWorkletGlobalScope has no performance.now(): Date.now() is used there, whose
// millisecond steps, summed over 1000 quanta that each start at an unrelated moment, still give
// the mean time per quantum (to about a microsecond).
const now = globalThis.performance ? () => globalThis.performance.now() : () => Date.now();

class QuorvaneAnalyserProcessor extends AudioWorkletProcessor {
    constructor(options) {
        super();
        const settings = options.processorOptions ?? {};
        this.analyser = null;
        this.latest = null;
        this.pool = [];
        this.busy = 0;
        this.quanta = 0;
        this.port.onmessage = ({ data }) => {
            if (data.type === 'buffer') {
                this.pool.push(data.buffer);
            } else if (data.type === 'reset' && this.analyser !== null) {
                this.analyser.reset();
            }
        };
        ready
            .then((api) => {
                if (settings.wisdom) {
                    api.importWisdom(settings.wisdom);
                }
                const analyser = new api.SpectrumAnalyser({ planning: 'estimate', ...settings.analyser, sampleRate });
                this.latest = new Float64Array(analyser.bins);
                this.analyser = analyser;
                this.port.postMessage({ type: 'ready', n: analyser.n, hop: analyser.hop, bins: analyser.bins, sampleRate });
            })
            .catch((error) => this.port.postMessage({ type: 'error', message: `${error.name}: ${error.message}` }));
    }

    process(inputs) {
        const input = inputs[0];
        const analyser = this.analyser;
        if (analyser === null || input.length === 0) {
            return true;
        }
        const start = now();
        const completed = analyser.push(input[0]);
        if (completed > 0 && this.pool.length > 0) {
            const buffer = this.pool.pop();
            analyser.latest(new Float64Array(buffer));
            this.port.postMessage({ type: 'spectrum', buffer, blocks: analyser.blocks }, [buffer]);
        }
        this.busy += now() - start;
        if (++this.quanta % 1000 === 0) {
            // busy is in milliseconds over 1000 quanta: the same number in microseconds per quantum.
            this.port.postMessage({ type: 'timing', quanta: 1000, microsecondsPerQuantum: this.busy });
            this.busy = 0;
        }
        return true;
    }
}

registerProcessor('quorvane-analyser', QuorvaneAnalyserProcessor);
