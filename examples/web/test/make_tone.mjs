// Writes a 16-bit mono WAV of one sine: make_tone.mjs OUT.wav [frequency Hz] [amplitude] [seconds]
// [rate]. The browser test feeds it to Chromium as the microphone and to quorvane-spectrum.
import { writeFileSync } from 'node:fs';

const [out, frequency = '1234.5', amplitude = '0.5', seconds = '4', rate = '48000'] = process.argv.slice(2);
const frames = Math.round(Number(seconds) * Number(rate));
const data = Buffer.alloc(44 + 2 * frames);
data.write('RIFF', 0);
data.writeUInt32LE(36 + 2 * frames, 4);
data.write('WAVEfmt ', 8);
data.writeUInt32LE(16, 16);
data.writeUInt16LE(1, 20); // PCM
data.writeUInt16LE(1, 22); // mono
data.writeUInt32LE(Number(rate), 24);
data.writeUInt32LE(2 * Number(rate), 28);
data.writeUInt16LE(2, 32);
data.writeUInt16LE(16, 34);
data.write('data', 36);
data.writeUInt32LE(2 * frames, 40);
for (let j = 0; j < frames; ++j) {
    const value = Number(amplitude) * Math.sin((2 * Math.PI * Number(frequency) * j) / Number(rate));
    data.writeInt16LE(Math.round(value * 32767), 44 + 2 * j);
}
writeFileSync(out, data);
