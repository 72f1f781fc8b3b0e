// The page's own modules in Node, on small files made here and a real song:
// the song model (song.js), reading dropped folders (folders.js), the
// loudness measure (loudness.js), the WAV file's chunks (wav.js) and the
// zip built in pieces (zip.js).
//
// Environment: VARNOOK_WASM (default build-wasm), VARNOOK_CORPUS (default
// ../shared/corpus).
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { droppedFiles } from '../page/folders.js';
import { writeSong } from '../page/loops.js';
import { evenOut, integratedLoudness, PEAK_CEILING, TARGET_LUFS } from '../page/loudness.js';
import { forSynth, pack, songOf, unpack } from '../page/song.js';
import { wavBlob, wavPieces } from '../page/wav.js';
import { ZipBuilder } from '../page/zip.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const fromRoot = (variable, fallback) => path.resolve(root, process.env[variable] ?? fallback);
const corpus = fromRoot('VARNOOK_CORPUS', '../shared/corpus');
const { load } = await import(path.join(fromRoot('VARNOOK_WASM', 'build-wasm'), 'package/index.js'));

// A song of [tick, ...bytes] events at 96 ticks a quarter (0.5 s).
const song = (...events) => writeSong(96, events.map(([tick, ...bytes]) => ({ tick, bytes: Uint8Array.from(bytes) })));

test('notes pair per channel and key, first in first out, whatever the program does; a note never ended ends with the song', () => {
  const model = songOf(song(
    [0, 0x90, 60, 100], [48, 0xc0, 40], [96, 0x80, 60, 0],     // a program change while it sounds
    [96, 0x91, 60, 90], [144, 0x91, 60, 80], [192, 0x91, 60, 0], [240, 0x81, 60, 0],  // the same key twice
    [240, 0x99, 36, 100], [384, 0xb0, 7, 100]));               // never ended
  const notes = model.notes.map((n) => [n.channel, n.key, n.velocity, n.start, n.end]);
  assert.deepEqual(notes, [[0, 60, 100, 0, 0.5], [1, 60, 90, 0.5, 1], [1, 60, 80, 0.75, 1.25], [9, 36, 100, 1.25, 2]]);
  assert.deepEqual(model.channels, [{ channel: 0, programs: [40] }, { channel: 1, programs: [] }, { channel: 9, programs: [] }]);
  assert.equal(model.duration, 2);
  // Muted channels lose their note-ons only.
  const kept = forSynth(model.song, new Set([1])).events.map((e) => e.bytes[0]);
  assert.deepEqual(kept, [0x90, 0xc0, 0x80, 0x81, 0x99, 0xb0]);
});

test('a real song whose programs change while notes sound has every note, as many as mido counts', async () => {
  const file = path.join(corpus, 'ail32sandbox__spkrdemo.xmi');
  const { midi } = (await load()).convert(readFileSync(file), 0);
  const saved = path.join(mkdtempSync(path.join(tmpdir(), 'varnook-page-')), 'song.mid');
  writeFileSync(saved, midi);
  const counted = Number(execFileSync('/usr/bin/python3', ['-c', `import mido, sys
print(sum(1 for t in mido.MidiFile(sys.argv[1]).tracks for m in t if m.type == 'note_on' and m.velocity > 0))`, saved]).toString());
  rmSync(path.dirname(saved), { recursive: true });
  assert.ok(counted > 100);
  assert.equal(songOf(midi).notes.length, counted);
});

test('a 200 KB text event is read whole, and left out of what the synthesizer gets', () => {
  const text = new Uint8Array(200_000).fill(0x61);
  const length = [0x80 | (text.length >> 14), 0x80 | ((text.length >> 7) & 0x7f), text.length & 0x7f];
  const model = songOf(song([0, 0xff, 0x01, ...length, ...text], [0, 0x90, 60, 100], [96, 0x80, 60, 0]));
  assert.equal(model.song.events[0].bytes.length, 2 + 3 + 200_000);
  assert.equal(model.notes.length, 1);
  assert.deepEqual(forSynth(model.song).events.map((e) => e.bytes[0]), [0x90, 0x80]);
});

test('the model packed to cross from the Worker comes back whole: events, running status, notes, loops', async () => {
  const real = (await load()).convert(readFileSync(path.join(corpus, 'ail32sandbox__spkrdemo.xmi')), 0).midi;
  // Running status (the second note's status left out), and a file that is a view into a larger buffer.
  const small = song([0, 0xb0, 116, 0], [0, 0x90, 60, 100], [48, 62, 100], [96, 0x80, 60, 0], [96, 62, 0], [192, 0xb0, 117, 127]);
  const offset = new Uint8Array(small.length + 3);
  offset.set(small, 3);
  for (const midi of [real, offset.subarray(3)]) {
    const model = songOf(midi);
    const events = (m) => m.song.events.map((e) => [e.tick, ...e.bytes]);
    const expected = events(model);  // before the file's bytes are handed over
    const { packed, transfer } = pack(model, midi);
    const copied = structuredClone({ packed, midi }, { transfer: [...transfer, midi.buffer] });
    const back = unpack(copied.packed, copied.midi);
    assert.deepEqual(events(back), expected);
    assert.deepEqual(back.notes, model.notes);
    assert.deepEqual([back.channels, back.loops, back.duration, back.song.division],
      [model.channels, model.loops, model.duration, model.song.division]);
  }
});

// Entries as a browser gives them for a drop: a reader returns at most 100 a call.
function folder(name, children) {
  return { isDirectory: true, name, createReader() {
    let at = 0;
    return { readEntries(done) { const batch = children.slice(at, at + 100); at += batch.length; setTimeout(() => done(batch)); } };
  } };
}
const file = (dir, name) => ({ isFile: true, name, fullPath: `/${dir}/${name}`, file: (done) => done({ name }) });

test('a dropped folder gives every file, subfolders too, past 100 entries a folder', async () => {
  const many = Array.from({ length: 150 }, (_, n) => file('game/music', `S${String(n).padStart(3, '0')}.XMI`));
  const dropped = folder('game', [file('game', 'README.TXT'), folder('music', many)]);
  const found = await droppedFiles({ items: [{ webkitGetAsEntry: () => dropped }], files: [] });
  assert.equal(found.length, 151);
  assert.deepEqual(found.slice(0, 2).map((f) => f.path), ['game/music/S000.XMI', 'game/music/S001.XMI']);
  assert.equal(found.at(-1).path, 'game/README.TXT');
});

test('loudness: a 997 Hz sine at -20 dBFS in both channels measures -20 LUFS; even loudness reaches -16 LUFS, peaks limited to -1 dBFS', () => {
  const rate = 44100;
  const sine = (amplitude, seconds) => Float32Array.from({ length: rate * seconds }, (_, i) => amplitude * Math.sin(2 * Math.PI * 997 * i / rate));
  const quiet = sine(0.1, 5);
  assert.ok(Math.abs(integratedLoudness([quiet, quiet], rate) + 20) < 0.1, String(integratedLoudness([quiet, quiet], rate)));
  const level = evenOut([quiet, quiet], rate);
  assert.ok(Math.abs(20 * Math.log10(level.gain) - 4) < 0.1, 'a gain of 4 dB');
  assert.equal(level.envelope, null, 'nothing to limit');
  assert.ok(Math.abs(integratedLoudness([quiet, quiet], rate, level) - TARGET_LUFS) < 0.1);
  // Silence that then sounds: the gate leaves the silence out.
  const gated = Float32Array.from({ length: rate * 10 }, (_, i) => (i < rate * 5 ? 0 : quiet[i - rate * 5]));
  assert.ok(Math.abs(integratedLoudness([gated, gated], rate) + 20) < 0.2, String(integratedLoudness([gated, gated], rate)));
  // Loud spikes in a quiet sound are limited, and the rest still reaches -16 LUFS.
  const spiky = [quiet.slice(), quiet.slice()];
  for (let i = 1000; i < spiky[0].length; i += rate / 2) spiky[0][i] = spiky[1][i] = 0.9;
  const limited = evenOut(spiky, rate);
  const reached = integratedLoudness(spiky, rate, limited);
  assert.ok(Math.abs(reached - TARGET_LUFS) < 0.3, String(reached));
  assert.ok(spiky.every((c) => c.every((s, i) => Math.abs(s * limited.gain * limited.envelope[i]) <= PEAK_CEILING + 1e-6)),
    'no sample above -1 dBFS');
  assert.equal(integratedLoudness([new Float32Array(rate), new Float32Array(rate)], rate), -Infinity);
});

test('a WAV file carries its title and its loop in a smpl chunk', async () => {
  const left = new Float32Array(44100).fill(0.5);
  const envelope = new Float32Array(44100).fill(1);
  envelope[1] = 0.5;
  const bytes = new Uint8Array(await wavBlob(wavPieces([left, left], 44100,
    { title: 'Menu — song 2', loop: { start: 100, end: 4099 }, gain: 0.5, envelope })).arrayBuffer());
  const view = new DataView(bytes.buffer);
  const chunks = {};
  for (let at = 12; at + 8 <= bytes.length;) {
    const size = view.getUint32(at + 4, true);
    chunks[String.fromCharCode(...bytes.subarray(at, at + 4))] = bytes.subarray(at + 8, at + 8 + size);
    at += 8 + size + (size & 1);
  }
  assert.equal(view.getUint32(4, true), bytes.length - 8);
  assert.equal(chunks.data.length, 44100 * 4);
  const pcm = new DataView(chunks.data.buffer, chunks.data.byteOffset);
  assert.deepEqual([pcm.getInt16(0, true), pcm.getInt16(4, true), pcm.getInt16(6, true)], [8192, 4096, 4096], 'gain and envelope');
  assert.equal(new TextDecoder().decode(chunks.LIST.subarray(12)), 'Menu — song 2\0');
  const smpl = new DataView(chunks.smpl.buffer, chunks.smpl.byteOffset, chunks.smpl.length);
  assert.deepEqual([smpl.getUint32(28, true), smpl.getUint32(44, true), smpl.getUint32(48, true)], [1, 100, 4099]);
});

test('a zip built from pieces, past several of its Blobs, opens in Python with every file whole', async () => {
  const pieces = Array.from({ length: 60 }, (_, n) => new Uint8Array(176400).fill(n));  // 10 MB, a second each
  const midi = Uint8Array.from({ length: 3 << 20 }, (_, i) => (i * 7) % 251);  // deflated in several steps
  const zip = new ZipBuilder();
  await zip.add('song.mid', midi);
  await zip.add('song.wav', pieces.values(), { store: true });
  await zip.addText('songs.csv', 'file\r\n');
  const work = mkdtempSync(path.join(tmpdir(), 'varnook-zip-'));
  try {
    writeFileSync(path.join(work, 'songs.zip'), new Uint8Array(await zip.finish().arrayBuffer()));
    const listing = JSON.parse(execFileSync('/usr/bin/python3', ['-c', `import hashlib, json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
print(json.dumps({i.filename: [i.compress_type == zipfile.ZIP_DEFLATED, hashlib.sha256(z.read(i)).hexdigest()] for i in z.infolist()}))`,
    path.join(work, 'songs.zip')]).toString());
    const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');
    assert.deepEqual(listing, { 'song.mid': [true, sha(midi)], 'song.wav': [false, sha(Buffer.concat(pieces))],
      'songs.csv': [true, sha('file\r\n')] });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
