// "Download all": one zip, built a piece at a time with fflate: MIDI files
// deflated, WAV files stored as they are, and songs.csv. The zip's bytes go
// into Blobs a few megabytes at a time, which the browser may keep out of
// the page's memory, so that the page holds no more than a few megabytes of
// the zip and no file whole.
import { Zip, ZipDeflate, ZipPassThrough, strToU8 } from 'fflate';

export const MAX_ZIP_BYTES = 2 ** 31;  // 2 GB
const FLUSH_BYTES = 4 << 20;

const csvField = (value) => (/[",\n\r]/.test(String(value)) ? `"${String(value).replaceAll('"', '""')}"` : String(value));
export const csv = (rows) => rows.map((row) => row.map(csvField).join(',')).join('\r\n') + '\r\n';

// A megabyte at a time, so that deflating a big file gives its output as it goes.
function* inSteps(bytes) {
  const step = 1 << 20;
  for (let at = 0; at < bytes.length; at += step) yield bytes.subarray(at, at + step);
}

// Lets the page draw and take a Cancel between pieces.
const nextTask = () => new Promise((resolve) => setTimeout(resolve));

export class ZipBuilder {
  #blobs = [];
  #parts = [];
  #held = 0;  // bytes in #parts
  #zip = new Zip((error, chunk) => {
    if (error) throw error;
    this.#parts.push(chunk);
    this.#held += chunk.length;
    if (this.#held >= FLUSH_BYTES) this.#flush();
  });

  // A file from its bytes (a Uint8Array) or its pieces (an iterable of them).
  async add(name, bytes, { store = false } = {}) {
    const file = store ? new ZipPassThrough(name) : new ZipDeflate(name, { level: 6 });
    this.#zip.add(file);
    let since = 0;
    for (const piece of bytes instanceof Uint8Array ? inSteps(bytes) : bytes) {
      file.push(piece);
      since += piece.length;
      if (since >= FLUSH_BYTES) {
        since = 0;
        await nextTask();
      }
    }
    file.push(new Uint8Array(0), true);
  }

  #flush() {
    this.#blobs.push(new Blob(this.#parts));
    this.#parts = [];
    this.#held = 0;
  }

  addText(name, text) {
    return this.add(name, strToU8(text));
  }

  finish() {
    this.#zip.end();
    this.#flush();
    return new Blob(this.#blobs, { type: 'application/zip' });
  }
}
