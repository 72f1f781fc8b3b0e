// The page's side of worker.js: each call a promise of the Worker's answer,
// a song's model unpacked (song.js).
import { unpack } from './song.js';

export class Converter {
  #worker = new Worker(new URL('worker.js', import.meta.url), { type: 'module' });
  #waiting = new Map();
  #next = 0;

  constructor() {
    this.#worker.onmessage = ({ data }) => {
      const { resolve, reject } = this.#waiting.get(data.id);
      this.#waiting.delete(data.id);
      if (data.error !== undefined) reject(new Error(data.error));
      else resolve(data.model ? { ...data, model: unpack(data.model, data.midi) } : data);
    };
    this.#worker.onerror = (event) => {
      for (const { reject } of this.#waiting.values()) reject(new Error(event.message || 'the converter stopped'));
      this.#waiting.clear();
    };
  }

  #ask(message, transfer = []) {
    const id = message.id ?? this.#next++;
    return new Promise((resolve, reject) => {
      this.#waiting.set(id, { resolve, reject });
      this.#worker.postMessage({ ...message, id }, transfer);
    });
  }

  // The library's version, once it has loaded.
  async ready() {
    return (await this.#ask({ id: 'ready', ready: true })).version;
  }

  // What the File is; an XMI file is kept, under the answer's `file`.
  async open(blob) {
    const file = this.#next++;
    const answer = await this.#ask({ id: file, open: blob });
    return { ...answer, file };
  }

  // With `bytes`, the MIDI file's bytes too (`midi`); `link` for its blob: URL.
  convert(file, sequence, options = {}, bytes = false) {
    return this.#ask({ convert: { file, sequence, options, bytes } });
  }

  // A conversion's blob: URL, made once; or, with forget, none.
  async link(link) {
    return (await this.#ask({ link })).url;
  }

  forget(link) {
    this.#worker.postMessage({ forget: link });
  }

  // A file from the server, fetched by the Worker: { status, bytes } or { failed }.
  download(url) {
    return this.#ask({ download: url });
  }

  close(file) {
    this.#worker.postMessage({ close: file });
  }

  // Frees a blob: URL that an answer gave.
  revoke(url) {
    this.#worker.postMessage({ revoke: url });
  }
}
