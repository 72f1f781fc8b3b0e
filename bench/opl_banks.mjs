// How a song sounds on the FM sound with each bank: its integrated loudness
// (LUFS, as the page's even loudness measures it), its spectral centroid
// (the power-weighted mean frequency, Hz) and the balance of its melody over
// its drums (the loudness of the song without channel 10 less that of
// channel 10 alone), for the default GENMIDI bank and each bank given (a
// game's .AD or .OPL timbre library). Renders through the FM module in Node
// at 44,100 Hz with the loop played once more.
//
// Usage: node bench/opl_banks.mjs SONG.xmi [BANK.AD|BANK.OPL ...] [--wasm BUILD]
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const wasmAt = args.indexOf('--wasm');
const wasmBuild = path.resolve(wasmAt >= 0 ? args.splice(wasmAt, 2)[1] : path.join(root, 'build-wasm'));
const [song, ...banks] = args;
if (!song) {
  console.error('usage: node bench/opl_banks.mjs SONG.xmi [BANK.AD|BANK.OPL ...] [--wasm BUILD]');
  process.exit(2);
}

const rate = 44100;
const { load } = await import(pathToFileURL(path.join(wasmBuild, 'package/index.js')));
const { default: create } = await import(pathToFileURL(path.join(wasmBuild, 'opl/varnook-opl.js')));
const { loadFm, FmPlayer } = await import(pathToFileURL(path.join(root, 'web/page/fm.js')));
const { integratedLoudness } = await import(pathToFileURL(path.join(root, 'web/page/loudness.js')));
const { readSong, writeSong } = await import(pathToFileURL(path.join(root, 'web/page/loops.js')));
const fm = await loadFm(create, { wasmBinary: readFileSync(path.join(wasmBuild, 'opl/varnook-opl.wasm')) });
const { midi } = (await load()).convert(readFileSync(song));

// The song with only the channel events that `keep` keeps (by channel,
// 0 to 15); every other event stays.
function withChannels(keep) {
  const { division, events } = readSong(midi);
  return writeSong(division, events.filter(({ bytes }) => bytes[0] >= 0xf0 || keep(bytes[0] & 0x0f)));
}

// The song as two Float32Array channels.
function render(bank, song = midi) {
  const player = new FmPlayer(fm, song, bank, rate, 1);
  try {
    const channels = [new Float32Array(player.frames), new Float32Array(player.frames)];
    for (let at = 0; at < player.frames;) {
      const pcm = player.render(16384);
      if (pcm.length === 0) break;
      for (let i = 0; i < pcm.length / 2; i++, at++) {
        channels[0][at] = pcm[2 * i] / 32768;
        channels[1][at] = pcm[2 * i + 1] / 32768;
      }
    }
    return { channels, missing: player.missing().length };
  } finally {
    player.close();
  }
}

// In-place radix-2 FFT of re/im (length a power of two).
function fft(re, im) {
  const n = re.length;
  for (let i = 1, j = 0; i < n; i++) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      [re[i], re[j]] = [re[j], re[i]];
      [im[i], im[j]] = [im[j], im[i]];
    }
  }
  for (let size = 2; size <= n; size <<= 1) {
    const step = -2 * Math.PI / size;
    for (let start = 0; start < n; start += size) {
      for (let k = 0; k < size / 2; k++) {
        const c = Math.cos(step * k), s = Math.sin(step * k);
        const a = start + k, b = a + size / 2;
        const tr = re[b] * c - im[b] * s, ti = re[b] * s + im[b] * c;
        re[b] = re[a] - tr; im[b] = im[a] - ti;
        re[a] += tr; im[a] += ti;
      }
    }
  }
}

// Power-weighted mean frequency over Hann-windowed frames of the mono mix.
function centroid([left, right]) {
  const n = 4096;
  let weighted = 0, total = 0;
  for (let start = 0; start + n <= left.length; start += n) {
    const re = new Float64Array(n), im = new Float64Array(n);
    for (let i = 0; i < n; i++) re[i] = (left[start + i] + right[start + i]) / 2 * (0.5 - 0.5 * Math.cos(2 * Math.PI * i / n));
    fft(re, im);
    for (let k = 1; k < n / 2; k++) {
      const power = re[k] * re[k] + im[k] * im[k];
      weighted += power * k * rate / n;
      total += power;
    }
  }
  return total ? weighted / total : 0;
}

console.log(`${path.basename(song)}, ${rate} Hz`);
for (const bank of [null, ...banks]) {
  const { channels, missing } = render(bank && readFileSync(bank));
  const name = bank ? path.basename(bank) : 'GENMIDI (default)';
  const part = (keep) => integratedLoudness(render(bank && readFileSync(bank), withChannels(keep)).channels, rate);
  const balance = part((channel) => channel !== 9) - part((channel) => channel === 9);
  console.log(`${name}: ${integratedLoudness(channels, rate).toFixed(1)} LUFS, ` +
    `spectral centroid ${centroid(channels).toFixed(0)} Hz, melody over drums ${balance.toFixed(1)} dB, ` +
    `${missing} timbres missing`);
}
