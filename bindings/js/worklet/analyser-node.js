// The page's side of the 'quorvane-analyser' processor: createQuorvaneAnalyserNode(context,
// options) loads the processor, makes the node and calls onSpectrum(spectrum: Float64Array, blocks)
// for each spectrum posted, then hands its buffer back. Connect a source to the node; the node
// outputs silence (connect it to context.destination so that the graph pulls it).
export async function createQuorvaneAnalyserNode(context, analyserOptions, { onSpectrum, onTiming, onError, buffers = 4, wisdom } = {}) {
    await context.audioWorklet.addModule(new URL('./analyser-processor.js', import.meta.url));
    const node = new AudioWorkletNode(context, 'quorvane-analyser', {
        numberOfInputs: 1,
        numberOfOutputs: 1,
        channelCount: 1,
        channelCountMode: 'explicit',
        processorOptions: { analyser: analyserOptions, wisdom },
    });
    const info = await new Promise((resolve, reject) => {
        node.port.onmessage = ({ data }) => {
            if (data.type === 'ready') {
                resolve(data);
            } else if (data.type === 'error') {
                reject(new Error(data.message));
            }
        };
    });
    node.port.onmessage = ({ data }) => {
        if (data.type === 'spectrum') {
            onSpectrum?.(new Float64Array(data.buffer), data.blocks);
            node.port.postMessage({ type: 'buffer', buffer: data.buffer }, [data.buffer]);
        } else if (data.type === 'timing') {
            onTiming?.(data);
        } else if (data.type === 'error') {
            onError?.(new Error(data.message));
        }
    };
    for (let i = 0; i < buffers; ++i) {
        const buffer = new ArrayBuffer(8 * info.bins);
        node.port.postMessage({ type: 'buffer', buffer }, [buffer]);
    }
    node.info = info;
    return node;
}
