// The live spectrum page: the microphone (or a dropped file) through the 'quorvane-analyser'
// AudioWorklet (Welch average of the amplitude, so levels are dBFS: a full-scale sine reads 0),
// drawn as a spectrum on a log frequency axis and a scrolling spectrogram in the colour map of
// quorvane-spectrum, with the strongest refined peaks; beside it an AnalyserNode on the same
// stream, for comparison. window.quorvanePage holds the latest readings (the browser test reads it).
import { strongestPeaks } from '../../bindings/js/index.js';
import { createQuorvaneAnalyserNode } from '../../bindings/js/worklet/analyser-node.js';

const N = 4096;
const HOP = 1024;
const FLOOR = -120;
const CEILING = 0;
const colours = await (await fetch('/colormap.json')).json();
const state = (window.quorvanePage = { blocks: 0, peaks: [], analyserNode: null, timing: null, sampleRate: 0 });

const spectrumCanvas = document.getElementById('spectrum');
const spectrogramCanvas = document.getElementById('spectrogram');
const margin = { left: 56, right: 12, top: 10, bottom: 34 };

function logAxis(width, fmin, fmax) {
    const a = Math.log10(fmin);
    const b = Math.log10(fmax);
    return (f) => margin.left + ((Math.log10(f) - a) / (b - a)) * (width - margin.left - margin.right);
}

function dbfs(amplitude) {
    return 20 * Math.log10(Math.max(amplitude, 1e-30));
}

function drawAxes(ctx, width, height, x, fmin, fmax) {
    const y = (db) => margin.top + ((CEILING - db) / (CEILING - FLOOR)) * (height - margin.top - margin.bottom);
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, width, height);
    ctx.strokeStyle = '#ddd';
    ctx.fillStyle = '#222';
    ctx.font = '12px sans-serif';
    ctx.lineWidth = 1;
    for (let db = CEILING; db >= FLOOR; db -= 20) {
        ctx.beginPath();
        ctx.moveTo(margin.left, y(db));
        ctx.lineTo(width - margin.right, y(db));
        ctx.stroke();
        ctx.fillText(`${db}`, 8, y(db) + 4);
    }
    for (let decade = 10; decade <= fmax; decade *= 10) {
        for (let m = 1; m < 10; ++m) {
            const f = decade * m;
            if (f < fmin || f > fmax) continue;
            ctx.strokeStyle = m === 1 ? '#bbb' : '#eee';
            ctx.beginPath();
            ctx.moveTo(x(f), margin.top);
            ctx.lineTo(x(f), height - margin.bottom);
            ctx.stroke();
            if (m === 1 || m === 2 || m === 5) ctx.fillText(f >= 1000 ? `${f / 1000}k` : `${f}`, x(f) - 8, height - margin.bottom + 16);
        }
    }
    ctx.fillText('Hz', width - margin.right - 20, height - 4);
    ctx.fillText('dBFS', 8, height - 4);
    return y;
}

// The axis lines, drawn over the curves (which lie along the bottom where they reach the floor).
function drawAxisLines(ctx, width, height) {
    ctx.strokeStyle = '#000';
    ctx.lineWidth = 2;
    ctx.beginPath();
    ctx.moveTo(margin.left, margin.top);
    ctx.lineTo(margin.left, height - margin.bottom);
    ctx.lineTo(width - margin.right, height - margin.bottom);
    ctx.stroke();
    ctx.lineWidth = 1;
}

function drawSpectrum(amplitude, analyserDb, sampleRate) {
    const ctx = spectrumCanvas.getContext('2d');
    const { width, height } = spectrumCanvas;
    const fmax = sampleRate / 2;
    const x = logAxis(width, 20, fmax);
    const y = drawAxes(ctx, width, height, x, 20, fmax);
    const plot = (values, toDb, colour) => {
        ctx.strokeStyle = colour;
        ctx.beginPath();
        for (let k = 1; k < values.length; ++k) {
            const f = (k * sampleRate) / N;
            if (f < 20) continue;
            const v = Math.min(CEILING, Math.max(FLOOR, toDb(values[k])));
            k === 1 || (k * sampleRate) / N - sampleRate / N < 20 ? ctx.moveTo(x(f), y(v)) : ctx.lineTo(x(f), y(v));
        }
        ctx.stroke();
    };
    if (analyserDb) plot(analyserDb, (v) => v, '#e08020');
    plot(amplitude, dbfs, '#1f4fbf');
    drawAxisLines(ctx, width, height);
}

function drawSpectrogramColumn(amplitude, sampleRate) {
    const ctx = spectrogramCanvas.getContext('2d');
    const { width, height } = spectrogramCanvas;
    const left = margin.left;
    const plotHeight = height - margin.bottom;
    // Scroll the plot area one column left, then draw the new column at the right edge.
    ctx.drawImage(spectrogramCanvas, left + 1, 0, width - left - 1, plotHeight, left, 0, width - left - 1, plotHeight);
    const fmin = 20;
    const fmax = sampleRate / 2;
    const column = ctx.createImageData(1, plotHeight);
    for (let row = 0; row < plotHeight; ++row) {
        const f = fmin * Math.pow(fmax / fmin, 1 - row / (plotHeight - 1));
        const k = Math.min(amplitude.length - 1, Math.round((f * N) / sampleRate));
        const level = (dbfs(amplitude[k]) - FLOOR) / (CEILING - FLOOR);
        const [r, g, b] = colours[Math.max(0, Math.min(255, Math.round(level * 255)))];
        column.data.set([r, g, b, 255], 4 * row);
    }
    ctx.putImageData(column, width - 1, 0);
}

function drawSpectrogramAxes(sampleRate) {
    const ctx = spectrogramCanvas.getContext('2d');
    const { width, height } = spectrogramCanvas;
    const plotHeight = height - margin.bottom;
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, margin.left, height);
    ctx.fillRect(0, plotHeight, width, margin.bottom);
    const [r, g, b] = colours[0];
    ctx.fillStyle = `rgb(${r},${g},${b})`;
    ctx.fillRect(margin.left, 0, width - margin.left, plotHeight);
    ctx.fillStyle = '#222';
    ctx.font = '12px sans-serif';
    const fmin = 20;
    const fmax = sampleRate / 2;
    for (let f = 100; f <= fmax; f *= 10) {
        const row = (1 - Math.log(f / fmin) / Math.log(fmax / fmin)) * (plotHeight - 1);
        ctx.fillText(f >= 1000 ? `${f / 1000}k` : `${f}`, 8, row + 4);
        ctx.fillRect(margin.left - 6, row, 6, 1);
    }
    ctx.fillText('time →', width - 60, height - 12);
}

function fillTable(id, rows) {
    document.querySelector(`#${id} tbody`).innerHTML = rows
        .map((r) => `<tr><td>${r.frequency.toFixed(3)}</td><td>${r.level.toFixed(3)}</td><td>${r.bin}</td></tr>`)
        .join('');
}

async function start(connectSource) {
    // ?rate=HZ runs the context at that rate (no resampling of a source at that rate).
    const rate = Number(new URLSearchParams(location.search).get('rate')) || undefined;
    const context = new AudioContext({ latencyHint: 'playback', sampleRate: rate });
    await context.resume();
    const sampleRate = context.sampleRate;
    state.sampleRate = sampleRate;
    drawSpectrogramAxes(sampleRate);
    const analyserNode = new AnalyserNode(context, { fftSize: N });
    const analyserDb = new Float32Array(analyserNode.frequencyBinCount);
    let settled = false;
    const node = await createQuorvaneAnalyserNode(
        context,
        { n: N, hop: HOP, window: 'hann', scaling: 'amplitude', averaging: 'mean' },
        {
            onSpectrum(amplitude, blocks) {
                if (!settled) {
                    // The first block holds the stream's start (the source's silence before the
                    // first samples): the Welch average starts afresh after it.
                    settled = true;
                    node.port.postMessage({ type: 'reset' });
                    return;
                }
                analyserNode.getFloatFrequencyData(analyserDb);
                const peaks = strongestPeaks(amplitude, { window: 'hann', count: 5, firstBin: 1 }).map((p) => ({
                    bin: p.bin,
                    frequency: (p.position * sampleRate) / N,
                    level: dbfs(p.level),
                }));
                let best = 1;
                for (let k = 1; k < analyserDb.length; ++k) if (analyserDb[k] > analyserDb[best]) best = k;
                state.analyserNode = { bin: best, frequency: (best * sampleRate) / N, level: analyserDb[best] };
                state.peaks = peaks;
                state.blocks = blocks;
                fillTable('peaks', peaks);
                fillTable('analysernode', [state.analyserNode]);
                drawSpectrum(amplitude, analyserDb, sampleRate);
                drawSpectrogramColumn(amplitude, sampleRate);
            },
            onTiming(timing) {
                state.timing = timing;
                const share = (timing.microsecondsPerQuantum / ((128 / sampleRate) * 1e6)) * 100;
                document.getElementById('timing').textContent =
                    `worklet: ${timing.microsecondsPerQuantum.toFixed(1)} µs per quantum of 128 frames (${share.toFixed(2)}% of real time)`;
            },
            onError(error) {
                document.getElementById('status').textContent = error.message;
            },
        },
    );
    const source = await connectSource(context);
    source.connect(node);
    source.connect(analyserNode);
    node.connect(context.destination);
    document.getElementById('status').textContent = `${sampleRate} Hz`;
    state.running = true;
}

async function microphone(context) {
    const stream = await navigator.mediaDevices.getUserMedia({
        audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false, channelCount: 1 },
    });
    return context.createMediaStreamSource(stream);
}

document.getElementById('mic').addEventListener('click', () => start(microphone));
const drop = document.getElementById('drop');
drop.addEventListener('dragover', (event) => event.preventDefault());
drop.addEventListener('drop', async (event) => {
    event.preventDefault();
    const file = event.dataTransfer.files[0];
    await start(async (context) => {
        const buffer = await context.decodeAudioData(await file.arrayBuffer());
        const source = new AudioBufferSourceNode(context, { buffer, loop: true });
        source.start();
        return source;
    });
});
if (new URLSearchParams(location.search).has('microphone')) {
    start(microphone).catch((error) => {
        document.getElementById('status').textContent = `${error.name}: ${error.message}`;
        state.error = `${error.name}: ${error.message}`;
    });
}
