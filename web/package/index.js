// varnook's C library compiled to WebAssembly, with bytes and numbers in and
// out as JavaScript values. Nothing is shared between calls but the module's
// memory, which grows as needed and is given back after each call.
import createVarnook from './varnook.js';

export const Status = Object.freeze({
  OK: 0,
  NO_EVENT_DATA: -1,
  NO_SUCH_SEQUENCE: -2,
  NO_MEMORY: -3,
  INVALID_ARGUMENT: -4,
});

// What target() says of a MIDI file.
export const Target = Object.freeze({
  GENERAL_MIDI: 0,
  PERHAPS_MT32: 1,
  FOR_MT32: 2,
});

// varnook_convert_with's options.
const GAME_SPEED = 1;
const MT32_TO_GM = 2;

// struct varnook_result in the module's memory: five 32-bit fields. These
// numbers are checked against the header when the module is built
// (web/result_layout.cpp).
const RESULT = Object.freeze({
  SIZE: 20,
  MIDI: 0,
  MIDI_SIZE: 4,
  WARNINGS: 8,
  INSTRUMENTS: 12,
  VOICES: 16,
});

export class VarnookError extends Error {
  constructor(status, message) {
    super(message);
    this.name = 'VarnookError';
    this.status = status;
  }
}

// The module: the copy carried inline, unless options.wasm gives its bytes or
// an address. Being a JavaScript module like any other, the inline copy goes
// wherever a bundler puts the code, with nothing to copy or configure; as a
// dynamic import it is split off in bundlers that split code, and never
// loaded when options.wasm is given.
async function wasmBytes(wasm) {
  if (wasm === undefined) return inlineModule();
  if (wasm instanceof Uint8Array || wasm instanceof ArrayBuffer) return checkModule(wasm, 'options.wasm');
  // Relative addresses are the page's, as for fetch, or under Node the
  // working folder's, as for files: this file's own address means nothing
  // once bundled.
  const base = globalThis.document?.baseURI ?? globalThis.location?.href ??
    nodeModule('node:url')?.pathToFileURL(`${globalThis.process.cwd()}/`);
  const url = new URL(wasm, base);
  const fs = url.protocol === 'file:' ? nodeModule('node:fs/promises') : undefined;
  if (fs) return checkModule(await fs.readFile(url), url);
  const response = await fetch(url);
  if (!response.ok) throw new Error(`varnook: ${url}: HTTP status ${response.status}`);
  return checkModule(await response.arrayBuffer(), url);
}

// One of Node's own modules, reached through process rather than imported, so
// that no bundler tries to find it for a browser; undefined elsewhere.
const nodeModule = (name) => globalThis.process?.getBuiltinModule?.(name);

// varnook.wasm.js holds the module gzipped, in base64.
async function inlineModule() {
  const { default: base64 } = await import('./varnook.wasm.js');
  const gzipped = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  return new Response(new Blob([gzipped]).stream().pipeThrough(new DecompressionStream('gzip'))).arrayBuffer();
}

// A server that lacks the file often sends a page in its place: said plainly
// here, before the compiler reports a bad magic word.
function checkModule(bytes, from) {
  const view = bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : bytes;
  if (String.fromCharCode(...view.subarray(0, 4)) !== '\0asm')
    throw new Error(`varnook: ${from}: not a WebAssembly module (it does not start with \\0asm)`);
  return bytes;
}

function checkBytes(bytes) {
  if (!(bytes instanceof Uint8Array)) throw new TypeError('varnook: the XMI data must be a Uint8Array');
}

export async function load(options = {}) {
  const m = await createVarnook({ wasmBinary: await wasmBytes(options.wasm) });
  const decoder = new TextDecoder();
  // Memory growth replaces the buffer: views are taken afresh after every call.
  const cString = (at) => {
    const heap = m.HEAPU8;
    return decoder.decode(heap.subarray(at, heap.indexOf(0, at)));
  };
  const fail = (status) => {
    throw new VarnookError(status, cString(m._varnook_strerror(status) >>> 0));
  };
  // Runs use(pointer) on a copy of bytes in the module's memory.
  const withCopy = (bytes, use) => {
    const at = m._malloc(Math.max(bytes.length, 1)) >>> 0;
    if (at === 0) fail(Status.NO_MEMORY);
    try {
      m.HEAPU8.set(bytes, at);
      return use(at);
    } finally {
      m._free(at);
    }
  };

  // convert(bytes, sequence?, options?) or convert(bytes, options).
  function convert(bytes, sequence = 0, options = {}) {
    checkBytes(bytes);
    if (typeof sequence === 'object' && sequence !== null) [sequence, options] = [0, sequence];
    const flags = (options.gameSpeed ? GAME_SPEED : 0) | (options.mt32ToGm ? MT32_TO_GM : 0);
    if (!Number.isSafeInteger(sequence) || sequence < 0)
      throw new RangeError('varnook: the sequence must be a whole number from 0');
    if (sequence > 0xffffffff) fail(Status.NO_SUCH_SEQUENCE);  // more than 4 GB could hold
    return withCopy(bytes, (xmi) => {
      const result = m._malloc(RESULT.SIZE) >>> 0;
      if (result === 0) fail(Status.NO_MEMORY);
      try {
        const status = m._varnook_convert_with(xmi, bytes.length, sequence, flags, result);
        if (status !== Status.OK) fail(status);
        const fields = new DataView(m.HEAPU8.buffer, result, RESULT.SIZE);
        const midiAt = fields.getUint32(RESULT.MIDI, true);
        const midi = m.HEAPU8.slice(midiAt, midiAt + fields.getUint32(RESULT.MIDI_SIZE, true));
        const warnings = cString(fields.getUint32(RESULT.WARNINGS, true)).split('\n').filter((line) => line !== '');
        const instruments = fields.getUint32(RESULT.INSTRUMENTS, true);
        const voices = fields.getUint32(RESULT.VOICES, true);
        return { midi, warnings, instruments, voices };
      } finally {
        m._varnook_result_free(result);  // zeroed when the conversion failed
        m._free(result);
      }
    });
  }

  function countSequences(bytes) {
    checkBytes(bytes);
    return withCopy(bytes, (xmi) => m._varnook_count_sequences(xmi, bytes.length) >>> 0);
  }

  function target(midi) {
    if (!(midi instanceof Uint8Array)) throw new TypeError('varnook: the MIDI data must be a Uint8Array');
    return withCopy(midi, (at) => m._varnook_target(at, midi.length));
  }

  return { convert, countSequences, target, version: cString(m._varnook_version() >>> 0) };
}
