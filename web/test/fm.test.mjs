// The FM sound's module in Node against the native library: the same PCM for
// a corpus song, a bank that is none refused, and the module's size.
//
// Environment as node.test.mjs: VARNOOK_NATIVE (default build), VARNOOK_WASM
// (default build-wasm), VARNOOK_CORPUS (default ../shared/corpus).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { gzipSync } from 'node:zlib';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const fromRoot = (variable, fallback) => path.resolve(root, process.env[variable] ?? fallback);
const nativeBuild = fromRoot('VARNOOK_NATIVE', 'build');
const wasmBuild = fromRoot('VARNOOK_WASM', 'build-wasm');
const corpus = fromRoot('VARNOOK_CORPUS', '../shared/corpus');

const moduleFiles = path.join(wasmBuild, 'opl');
const { default: create } = await import(pathToFileURL(path.join(moduleFiles, 'varnook-opl.js')));
const { loadFm, FmPlayer, fmWav } = await import(pathToFileURL(path.join(root, 'web/page/fm.js')));
const fm = await loadFm(create, { wasmBinary: readFileSync(path.join(moduleFiles, 'varnook-opl.wasm')) });

test('a corpus song renders as the native library renders it', () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'fm-'));
  try {
    const song = path.join(dir, 'song.wav');
    execFileSync(path.join(nativeBuild, 'bench/opl_bench'),
      [path.join(corpus, 'ail2sandbox__vol.xmi'), '--wav', song, '--rounds', '0']);
    const native = readFileSync(song);
    execFileSync(path.join(nativeBuild, 'varnook'), [path.join(corpus, 'ail2sandbox__vol.xmi'), path.join(dir, 'song.mid')]);
    const { wav } = fmWav(fm, readFileSync(path.join(dir, 'song.mid')), null, 44100, 0);
    assert.equal(wav.length, native.length);
    assert.ok(Buffer.from(wav).equals(native), 'the same samples');
  } finally {
    rmSync(dir, { recursive: true });
  }
});

test('a bank that is none is refused with its reason', () => {
  const midi = Uint8Array.of(0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
    0x4d, 0x54, 0x72, 0x6b, 0, 0, 0, 4, 0, 0xff, 0x2f, 0);
  assert.throws(() => new FmPlayer(fm, midi, Uint8Array.of(1, 2, 3), 44100, 0), /^Error: bank: /);
  const player = new FmPlayer(fm, midi, null, 44100, 0);
  assert.equal(player.frames, 3 * 44100);  // an empty song: its 3 s tail
  player.close();
});

test('a song too long is refused with its length, one cut at 500,000 events says where', () => {
  const seed = (name) => readFileSync(path.join(root, 'tests/fuzz/midi_seeds', name));
  assert.throws(() => new FmPlayer(fm, seed('largest_delay.mid'), null, 44100, 0),
    /^Error: MIDI: the song lasts 388:21:44, longer than the limit of 24:00:00$/);
  const player = new FmPlayer(fm, seed('nested_tempo_loops.mid'), null, 8000, 0);
  assert.deepEqual(player.warnings(), ['song cut at 500,000 events, at 42:04']);
  assert.equal(Math.round(player.frames / 8000), 2527);  // the cut at 42:04 and the 3 s tail
  player.close();
});

test('the module and its default bank are at most 60 KB gzipped', () => {
  const size = ['varnook-opl.js', 'varnook-opl.wasm']
    .map((file) => gzipSync(readFileSync(path.join(moduleFiles, file)), { level: 9 }).length)
    .reduce((a, b) => a + b);
  console.log(`FM module: ${size} bytes gzipped`);
  assert.ok(size <= 60 * 1024, `${size} bytes`);
});
