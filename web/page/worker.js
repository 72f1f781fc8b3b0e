// The converter in a Worker, so that the page stays responsive while big
// files or many convert. Messages: { id, ready } answers the library's
// version; { id, open: bytes } tells what the file is ({ kind: 'empty' |
// 'midi' | 'other' | 'xmi', count }, an XMI file's bytes kept under the id);
// { id, convert: { file, sequence, options } } converts one song; { close:
// file } forgets a file, with no answer. Answers carry the message's id.
import { load, VarnookError } from './varnook/index.js';

const varnook = load();
const files = new Map();

// XMI by its content: the library reads a file from its first "EVNT" tag.
const EVNT = [0x45, 0x56, 0x4e, 0x54];
function hasEvnt(bytes) {
  for (let at = bytes.indexOf(0x45); at >= 0 && at + 4 <= bytes.length; at = bytes.indexOf(0x45, at + 1))
    if (bytes[at + 1] === EVNT[1] && bytes[at + 2] === EVNT[2] && bytes[at + 3] === EVNT[3]) return true;
  return false;
}
const isMidi = (bytes) => bytes.length >= 14 && String.fromCharCode(...bytes.subarray(0, 4)) === 'MThd';

async function answer({ id, ready, open, convert }) {
  const library = await varnook;
  if (ready) return { version: library.version };
  if (open) {
    if (open.length === 0) return { kind: 'empty' };
    if (isMidi(open)) return { kind: 'midi' };
    if (!hasEvnt(open)) return { kind: 'other' };
    files.set(id, open);
    return { kind: 'xmi', count: library.countSequences(open) };
  }
  const bytes = files.get(convert.file);
  const result = library.convert(bytes, convert.sequence, convert.options);
  return { ...result, target: library.target(result.midi) };
}

onmessage = async ({ data }) => {
  if (data.close !== undefined) {
    files.delete(data.close);
    return;
  }
  try {
    postMessage({ id: data.id, ...(await answer(data)) });
  } catch (error) {
    postMessage({ id: data.id, error: error instanceof VarnookError ? error.message : String(error.message ?? error) });
  }
};
