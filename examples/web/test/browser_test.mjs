// The live spectrum page in headless Chromium, with a generated WAV as the microphone: the page's
// peak table must show the tone where quorvane-spectrum finds it in the same file (within 0.01 bin
// and 0.05 dB), and a screenshot of the page must show its parts (the spectrum's axes, a
// spectrogram that is not blank). AnalyserNode's reading of the same stream is printed beside.
//
// Environment: QUORVANE_SPECTRUM (the native tool), PUPPETEER_DIR (a folder whose node_modules has
// puppeteer-core), CHROMIUM (default: chromium on PATH), QUORVANE_SCREENSHOT (where the
// screenshot goes; default a temporary folder). run.sh sets them.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { pageAddress, serve } from '../serve.mjs';

const puppeteer = createRequire(join(process.env.PUPPETEER_DIR, 'package.json'))('puppeteer-core');
const N = 4096;
const RATE = 48000;
const work = mkdtempSync(join(tmpdir(), 'quorvane-browser-'));
const wav = join(work, 'tone.wav');
execFileSync(process.execPath, [fileURLToPath(new URL('./make_tone.mjs', import.meta.url)), wav, '1234.5', '0.5', '4', String(RATE)]);

function chromium() {
    if (process.env.CHROMIUM) return process.env.CHROMIUM;
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
        try {
            return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
        } catch {
            // not this one
        }
    }
    throw new Error('no Chromium on PATH: set CHROMIUM');
}

// The tool's strongest peak of one Hann block of the file: { frequency, level }.
function nativePeak() {
    const text = execFileSync(process.env.QUORVANE_SPECTRUM, ['--n', String(N), '--window', 'hann', '--peaks', '1', '--no-wisdom', wav], { encoding: 'utf8' });
    const row = text.trim().split('\n').at(-1).trim().split(/\s+/).map(Number);
    return { frequency: row[4], level: row[5] };
}

test('the page shows the tone where quorvane-spectrum finds it, and draws its parts', { timeout: 120000 }, async () => {
    const expected = nativePeak();
    const server = await serve(0);
    const browser = await puppeteer.launch({
        executablePath: chromium(),
        headless: true,
        args: [
            '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
            '--disable-component-update', '--disable-sync', `--user-data-dir=${join(work, 'profile')}`,
            '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', `--use-file-for-fake-audio-capture=${wav}`,
            '--autoplay-policy=no-user-gesture-required',
            ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
        ],
    });
    try {
        const page = await browser.newPage();
        const messages = [];
        page.on('console', (m) => messages.push(m.text()));
        page.on('pageerror', (e) => messages.push(String(e)));
        await page.setViewport({ width: 1000, height: 900 });
        await page.goto(`${pageAddress(server)}examples/web/?microphone&rate=${RATE}`);
        // 20 spectra (the Welch average then holds 20 blocks of the looping file) and the
        // worklet's first timing, after 1000 quanta.
        await page.waitForFunction(() => (window.quorvanePage?.blocks >= 20 && window.quorvanePage.timing) || window.quorvanePage?.error, { timeout: 60000 })
            .catch((error) => assert.fail(`no spectra from the page: ${error.message}; console: ${messages.join(' | ')}`));
        const state = await page.evaluate(() => window.quorvanePage);
        assert.equal(state.error, undefined, state.error);
        const cells = await page.$$eval('#peaks tbody tr:first-child td', (tds) => tds.map((td) => Number(td.textContent)));
        const [frequency, level] = cells;
        const binHz = RATE / N;
        console.log(`native tool: ${expected.frequency} Hz, ${expected.level} dBFS; page: ${frequency} Hz, ${level} dBFS; ` +
                    `AnalyserNode: bin ${state.analyserNode.bin} (${state.analyserNode.frequency.toFixed(3)} Hz), ${state.analyserNode.level.toFixed(3)} dB; ` +
                    `worklet: ${state.timing ? state.timing.microsecondsPerQuantum.toFixed(2) + ' µs per quantum' : 'no timing in this scope'}`);
        assert.ok(Math.abs(frequency - expected.frequency) <= 0.01 * binHz,
                  `the page's peak is at ${frequency} Hz, the tool's at ${expected.frequency} Hz: more than 0.01 bin (${0.01 * binHz} Hz) apart`);
        assert.ok(Math.abs(level - expected.level) <= 0.05,
                  `the page's peak reads ${level} dBFS, the tool's ${expected.level} dBFS: more than 0.05 dB apart`);
        // AnalyserNode finds the bin but neither refines it nor reads dBFS (see docs/web.md).
        assert.ok(Math.abs(state.analyserNode.frequency - expected.frequency) <= binHz, `AnalyserNode's peak bin ${state.analyserNode.bin}`);

        const screenshot = await page.screenshot({ type: 'png' });
        const shot = process.env.QUORVANE_SCREENSHOT ?? join(work, 'page.png');
        writeFileSync(shot, screenshot);
        console.log(`screenshot: ${shot}`);
        // The browser decodes the screenshot; the regions are the canvases' places on the page.
        const parts = await page.evaluate(async (base64) => {
            const image = await createImageBitmap(await (await fetch(`data:image/png;base64,${base64}`)).blob());
            const canvas = new OffscreenCanvas(image.width, image.height);
            const ctx = canvas.getContext('2d');
            ctx.drawImage(image, 0, 0);
            const region = (id) => {
                const r = document.getElementById(id).getBoundingClientRect();
                return { x: Math.round(r.x), y: Math.round(r.y), w: Math.round(r.width), h: Math.round(r.height) };
            };
            const pixel = (x, y) => Array.from(ctx.getImageData(x, y, 1, 1).data.slice(0, 3));
            const s = region('spectrum');
            // The axes: a black line down the left of the plot and along its bottom.
            const dark = ([r, g, b]) => r + g + b < 60;
            let left = 0;
            let bottom = 0;
            // (within two pixels of where app.js draws it, as the page's layout may round)
            const near = (x, y, dx, dy) => [-2, -1, 0, 1, 2].some((d) => dark(pixel(x + d * dx, y + d * dy)));
            for (let y = s.y + 12; y < s.y + s.h - 36; ++y) left += near(s.x + 56, y, 1, 0) ? 1 : 0;
            for (let x = s.x + 58; x < s.x + s.w - 14; x += 4) bottom += near(x, s.y + s.h - 34, 0, 1) ? 1 : 0;
            const g = region('spectrogram');
            const data = ctx.getImageData(g.x + 60, g.y, g.w - 60, g.h - 34).data;
            const distinct = new Set();
            for (let i = 0; i < data.length; i += 4 * 7) distinct.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
            return { leftAxis: left / (s.h - 48), bottomAxis: bottom / Math.floor((s.w - 72) / 4), spectrogramColours: distinct.size };
        }, screenshot.toString('base64'));
        assert.ok(parts.leftAxis > 0.9, `the spectrum's left axis covers ${parts.leftAxis} of its height`);
        assert.ok(parts.bottomAxis > 0.9, `the spectrum's frequency axis covers ${parts.bottomAxis} of its width`);
        assert.ok(parts.spectrogramColours >= 8, `the spectrogram has ${parts.spectrogramColours} colours: blank`);
    } finally {
        await browser.close();
        server.close();
    }
});
