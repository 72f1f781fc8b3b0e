// The converter in a Worker, so that the page stays responsive while big
// files or many convert. Messages: { id, ready } answers the library's
// version; { id, open: File } reads the file here, off the page's thread, and
// tells what it is ({ kind: 'empty' | 'midi' (with its bytes, model and a
// blob: URL of the file) | 'other' | 'xmi', count }, an XMI file's bytes kept
// under the id; a model comes packed by song.js's pack); { id, convert: { file, sequence, options, bytes } }
// converts one song (the library's result, its size, its target, `link`,
// and, if asked, its bytes with the song read from them, song.js's model or
// modelError); { id, link } answers a blob: URL of the MIDI file of that
// conversion, and { forget: link } drops it; { id, download: url }
// fetches a file here, where reading a big body does not hold up the page
// ({ status, bytes } or { failed: message }); { close: file } forgets a
// file and { revoke: url } a blob: URL, with no answer. Answers carry the
// message's id.
import { pack, songOf } from './song.js';
import { load, VarnookError } from './varnook/index.js';

const varnook = load();
const files = new Map();
const unlinked = new Map();  // a conversion's MIDI file by its message's id, until linked

// XMI by its content: the library reads a file from its first "EVNT" tag.
const EVNT = [0x45, 0x56, 0x4e, 0x54];
function hasEvnt(bytes) {
  for (let at = bytes.indexOf(0x45); at >= 0 && at + 4 <= bytes.length; at = bytes.indexOf(0x45, at + 1))
    if (bytes[at + 1] === EVNT[1] && bytes[at + 2] === EVNT[2] && bytes[at + 3] === EVNT[3]) return true;
  return false;
}
// The song read here, where a big one does not hold up the page, and sent
// packed (song.js's pack); a song that cannot be read still keeps its
// conversion.
function withModel(midi) {
  try {
    const { packed, transfer } = pack(songOf(midi), midi);
    return { midi, model: packed, transfer };
  } catch (error) {
    return { midi, modelError: error.message ?? String(error) };
  }
}

const isMidi = (bytes) => bytes.length >= 14 && String.fromCharCode(...bytes.subarray(0, 4)) === 'MThd';

async function answer({ id, ready, open, convert, link, download }) {
  if (download) {
    try {
      const response = await fetch(download);
      return { status: response.status, bytes: response.ok ? await response.arrayBuffer() : null };
    } catch (error) {
      return { failed: error.message };
    }
  }
  const library = await varnook;
  if (ready) return { version: library.version };
  if (open) {
    const bytes = new Uint8Array(await open.arrayBuffer());
    if (bytes.length === 0) return { kind: 'empty' };
    if (isMidi(bytes)) return { kind: 'midi', ...withModel(bytes), url: URL.createObjectURL(open) };
    if (!hasEvnt(bytes)) return { kind: 'other' };
    files.set(id, bytes);
    return { kind: 'xmi', count: library.countSequences(bytes) };
  }
  if (link !== undefined) {
    // The download's Blob and its URL made here: for a big file either holds
    // up the thread that makes it for a quarter of a second or more.
    const midi = unlinked.get(link);
    unlinked.delete(link);
    return { url: URL.createObjectURL(new Blob([midi], { type: 'audio/midi' })) };
  }
  const bytes = files.get(convert.file);
  const { midi, ...result } = library.convert(bytes, convert.sequence, convert.options);
  // Kept for its link, asked for later: while the browser takes in a big Blob,
  // the page waits on it for what it lays out.
  unlinked.set(id, convert.bytes ? midi.slice() : midi);
  return { ...result, size: midi.length, target: library.target(midi), link: id,
    ...(convert.bytes ? withModel(midi) : {}) };
}

onmessage = async ({ data }) => {
  if (data.close !== undefined) {
    files.delete(data.close);
    return;
  }
  if (data.forget !== undefined) {
    unlinked.delete(data.forget);
    return;
  }
  if (data.revoke !== undefined) {
    URL.revokeObjectURL(data.revoke);
    return;
  }
  try {
    const { transfer = [], ...result } = await answer(data);
    // The MIDI file is handed over, not copied, when it has a buffer of its own.
    const own = result.midi && result.midi.byteLength === result.midi.buffer.byteLength;
    postMessage({ id: data.id, ...result },
      [...(own ? [result.midi.buffer] : []), ...(result.bytes ? [result.bytes] : []), ...transfer]);
  } catch (error) {
    postMessage({ id: data.id, error: error instanceof VarnookError ? error.message : String(error.message ?? error) });
  }
};
