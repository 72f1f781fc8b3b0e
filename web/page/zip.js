// "Download all": one zip, built a file at a time with fflate: MIDI files
// deflated, WAV files stored as they are, and songs.csv. Its pieces go into
// a Blob as they come, so that no file is held twice.
import { Zip, ZipDeflate, ZipPassThrough, strToU8 } from 'fflate';

export const MAX_ZIP_BYTES = 2 ** 31;  // 2 GB

const csvField = (value) => (/[",\n\r]/.test(String(value)) ? `"${String(value).replaceAll('"', '""')}"` : String(value));
export const csv = (rows) => rows.map((row) => row.map(csvField).join(',')).join('\r\n') + '\r\n';

export class ZipBuilder {
  #blob = new Blob([]);
  #parts = [];
  #zip = new Zip((error, chunk) => {
    if (error) throw error;
    this.#parts.push(chunk);
  });

  add(name, bytes, { store = false } = {}) {
    const file = store ? new ZipPassThrough(name) : new ZipDeflate(name, { level: 6 });
    this.#zip.add(file);
    const step = 1 << 20;  // a megabyte at a time
    for (let at = 0; at < bytes.length; at += step) file.push(bytes.subarray(at, at + step));
    file.push(new Uint8Array(0), true);
    this.#flush();
  }

  // The pieces so far into the Blob, which the browser may keep out of the page's memory.
  #flush() {
    this.#blob = new Blob([this.#blob, ...this.#parts]);
    this.#parts = [];
  }

  addText(name, text) {
    this.add(name, strToU8(text));
  }

  finish() {
    this.#zip.end();
    this.#flush();
    return new Blob([this.#blob], { type: 'application/zip' });
  }
}
