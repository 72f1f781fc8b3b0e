// The npm package in Node against the native shared library, compared at
// test time: every sequence of every corpus file, the errors, and memory.
//
// Environment: VARNOOK_NATIVE (build folder of the native library, with
// libvarnook.so.1 and bench/make_xmi; default build), VARNOOK_WASM (build
// folder of web/build.sh; default build-wasm), VARNOOK_CORPUS (default
// ../shared/corpus), all from the repository's folder.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { serve } from './serve.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const fromRoot = (variable, fallback) => path.resolve(root, process.env[variable] ?? fallback);
const nativeBuild = fromRoot('VARNOOK_NATIVE', 'build');
const wasmBuild = fromRoot('VARNOOK_WASM', 'build-wasm');
const corpus = fromRoot('VARNOOK_CORPUS', '../shared/corpus');

const { load, VarnookError, Status, Target } = await import(pathToFileURL(path.join(wasmBuild, 'package/index.js')));
const varnook = await load();

function native(files, options = []) {
  const json = execFileSync('python3', [path.join(root, 'web/test/native.py'),
    path.join(nativeBuild, 'libvarnook.so.1'), ...options, ...files], { maxBuffer: 1 << 30 });
  return JSON.parse(json);
}

// What the wasm build gives for sequence n, in the native script's terms.
function wasmConversion(bytes, n) {
  try {
    const { midi, warnings, instruments, voices } = varnook.convert(bytes, n);
    return { midi: Buffer.from(midi).toString('base64'), warnings, instruments, voices };
  } catch (error) {
    assert.ok(error instanceof VarnookError, `${error}`);
    return { status: error.status, text: error.message };
  }
}

function nativeConversion({ status, text, midi, warnings, instruments, voices }) {
  if (status !== Status.OK) return { status, text };
  return { midi, warnings: warnings.split('\n').filter((line) => line !== ''), instruments, voices };
}

function assertSameAsNative(expected) {
  const bytes = readFileSync(expected.path);
  const name = path.basename(expected.path);
  assert.equal(varnook.countSequences(bytes), expected.count, `${name}: number of sequences`);
  expected.conversions.forEach((conversion, n) =>
    assert.deepEqual(wasmConversion(bytes, n), nativeConversion(conversion), `${name}, sequence ${n}`));
}

test('every sequence of every corpus file, and one past the last, as natively', () => {
  const files = readdirSync(corpus).sort().map((name) => path.join(corpus, name));
  const expected = native(files);
  assert.equal(varnook.version, expected.version);
  let sequences = 0;
  for (const file of expected.files) {
    assertSameAsNative(file);
    sequences += file.count;
  }
  // The corpus has collections, damaged files with warnings and files that are not XMI.
  assert.ok(expected.files.some((file) => file.count > 1));
  assert.ok(expected.files.some((file) => file.conversions.some((c) => c.warnings)));
  assert.ok(expected.files.some((file) => file.count === 0));
  console.log(`${expected.files.length} files, ${sequences} sequences as natively`);
});

test('the options and target() as natively, on the corpus and a song for the MT-32', () => {
  const work = mkdtempSync(path.join(tmpdir(), 'varnook-node-'));
  try {
    // A reset sent to the MT-32, an MT-32 bass, pan, a hi-hat on the rhythm part.
    const events = [0xf0, 0x07, 0x41, 0x10, 0x16, 0x12, 0x7f, 0x01, 0xf7, 0xc1, 0x40, 0xb1, 0x0a, 0x20,
      0x91, 0x28, 0x40, 0x10, 0x99, 0x2c, 0x50, 0x08, 0xff, 0x2f, 0x00];
    const mt32 = path.join(work, 'mt32.xmi');
    writeFileSync(mt32, Uint8Array.from([...Buffer.from('EVNT'), 0, 0, 0, events.length, ...events]));
    const files = [...readdirSync(corpus).sort().map((name) => path.join(corpus, name)), mt32];
    for (const [flags, options] of [[1, { gameSpeed: true }], [2, { mt32ToGm: true }],
      [3, { gameSpeed: true, mt32ToGm: true }]]) {
      for (const file of native(files, ['--options', String(flags)]).files) {
        const bytes = readFileSync(file.path);
        file.conversions.forEach((conversion, n) => {
          const expected = nativeConversion(conversion);
          let got;
          try {
            const { midi, warnings, instruments, voices } = n === 0 && flags === 3
              ? varnook.convert(bytes, options) : varnook.convert(bytes, n, options);
            got = { midi: Buffer.from(midi).toString('base64'), warnings, instruments, voices };
            assert.equal(varnook.target(midi), conversion.target, `${file.path}, sequence ${n}: target`);
          } catch (error) {
            assert.ok(error instanceof VarnookError, `${error}`);
            got = { status: error.status, text: error.message };
          }
          assert.deepEqual(got, expected, `${file.path}, sequence ${n}, options ${flags}`);
        });
      }
    }
    const song = varnook.convert(readFileSync(mt32));
    assert.equal(varnook.target(song.midi), Target.FOR_MT32);
    assert.notDeepEqual(varnook.convert(readFileSync(mt32), { mt32ToGm: true }).midi, song.midi);
    assert.throws(() => varnook.target([1, 2]), TypeError);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});

test('input larger than the first memory, twice in one instance, as natively', () => {
  const work = mkdtempSync(path.join(tmpdir(), 'varnook-node-'));
  try {
    const file = path.join(work, 'large.xmi');
    execFileSync(path.join(nativeBuild, 'bench/make_xmi'), ['18', '3', file]);
    const [expected] = native([file]).files;
    assertSameAsNative(expected);
    assertSameAsNative(expected);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});

test('failures come as VarnookError with the status and its text', () => {
  const tune = readFileSync(path.join(root, 'examples/tune.xmi'));
  const cases = [
    [new Uint8Array(0), 0, Status.NO_EVENT_DATA, 'no XMI event data (tag "EVNT") found'],
    [new TextEncoder().encode('MThd, not XMI'), 0, Status.NO_EVENT_DATA, 'no XMI event data (tag "EVNT") found'],
    [tune, 1, Status.NO_SUCH_SEQUENCE, 'no sequence with that number: the data holds fewer sequences'],
    [tune, 2 ** 40, Status.NO_SUCH_SEQUENCE, 'no sequence with that number: the data holds fewer sequences'],
  ];
  for (const [bytes, sequence, status, message] of cases)
    assert.throws(() => varnook.convert(bytes, sequence), (error) =>
      error instanceof VarnookError && error instanceof Error && error.name === 'VarnookError' &&
      error.status === status && error.message === message);
  for (const wrong of [[1, 2], 'EVNT', new ArrayBuffer(4), null])
    assert.throws(() => varnook.convert(wrong), TypeError);
  for (const wrong of [-1, 0.5, NaN, '1'])
    assert.throws(() => varnook.convert(tune, wrong), RangeError);
  assert.equal(varnook.countSequences(new Uint8Array(0)), 0);
  // The instance still converts after every failure.
  assertSameAsNative(native([path.join(root, 'examples/tune.xmi')]).files[0]);
});

test('running out of memory inside the conversion gives NO_MEMORY, and the instance goes on', async () => {
  const small = await import(pathToFileURL(path.join(wasmBuild, 'small-memory/index.js')));
  const limited = await small.load();  // 64 MB at most
  const work = mkdtempSync(path.join(tmpdir(), 'varnook-node-'));
  try {
    const file = path.join(work, 'large.xmi');
    execFileSync(path.join(nativeBuild, 'bench/make_xmi'), ['24', '1', file]);
    const bytes = readFileSync(file);
    // The input itself fits: the allocation that fails is the conversion's.
    assert.equal(limited.countSequences(bytes), 1);
    assert.throws(() => limited.convert(bytes), (error) =>
      error instanceof small.VarnookError && error.status === Status.NO_MEMORY && error.message === 'no memory');
    const tune = readFileSync(path.join(root, 'examples/tune.xmi'));
    assert.deepEqual(limited.convert(tune), varnook.convert(tune));
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});

test('load() takes the module as bytes or from an address, and says when an address gives no module', async () => {
  const wasmFile = path.join(wasmBuild, 'package/varnook.wasm');
  const module = readFileSync(wasmFile);
  const tunePath = path.join(root, 'examples/tune.xmi');
  const tune = readFileSync(tunePath);
  const site = mkdtempSync(path.join(tmpdir(), 'varnook-site-'));
  writeFileSync(path.join(site, 'varnook.wasm'), module);
  // What a server that falls back to its page sends for a missing file.
  writeFileSync(path.join(site, 'page.wasm'), '<!doctype html><title>App</title>');
  const server = await serve(site);
  try {
    for (const wasm of [module, new Uint8Array(module).buffer, pathToFileURL(wasmFile), pathToFileURL(wasmFile).href,
      wasmFile, path.relative(process.cwd(), wasmFile), new URL('varnook.wasm', server.url), `${server.url}varnook.wasm`])
      assert.deepEqual((await load({ wasm })).convert(tune), varnook.convert(tune), String(wasm));
    const notModule = (from) => `varnook: ${from}: not a WebAssembly module (it does not start with \\0asm)`;
    for (const [wasm, message] of [
      [tune, notModule('options.wasm')],
      [new ArrayBuffer(0), notModule('options.wasm')],
      [pathToFileURL(tunePath), notModule(pathToFileURL(tunePath))],
      [`${server.url}page.wasm`, notModule(`${server.url}page.wasm`)],
      [`${server.url}missing.wasm`, `varnook: ${server.url}missing.wasm: HTTP status 404`],
    ])
      await assert.rejects(load({ wasm }), { message }, String(wasm));
  } finally {
    server.close();
    rmSync(site, { recursive: true, force: true });
  }
});
