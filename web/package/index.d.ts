/** The library's status codes; every one but OK comes as a VarnookError. */
export declare const Status: Readonly<{
  OK: 0;
  NO_EVENT_DATA: -1;
  NO_SUCH_SEQUENCE: -2;
  NO_MEMORY: -3;
  INVALID_ARGUMENT: -4;
}>;

/** A conversion that failed: the library's status code and its text. */
export declare class VarnookError extends Error {
  readonly name: 'VarnookError';
  readonly status: number;
  constructor(status: number, message: string);
}

export interface Conversion {
  /** The Standard MIDI File (format 0, one track, 97 ticks per quarter note). */
  midi: Uint8Array;
  /**
   * One line per warning about irregular input, such as "Unknown event: F4 at pos: 120".
   * A song too long for one MIDI track still converts, cut short, with the warning
   * "Track too long for a MIDI file, song cut at pos: N".
   */
  warnings: string[];
  /** Distinct program numbers used on channels other than channel 10 (9 from 0). */
  instruments: number;
  /** The largest number of notes sounding at once. */
  voices: number;
}

export interface Varnook {
  /**
   * Converts sequence `sequence` (from 0) of the XMI data.
   * @throws VarnookError NO_EVENT_DATA, NO_SUCH_SEQUENCE or NO_MEMORY
   * @throws TypeError when bytes is not a Uint8Array, RangeError for a sequence that is no whole number from 0
   */
  convert(bytes: Uint8Array, sequence?: number): Conversion;
  /** The number of sequences (tags "EVNT") in the data. */
  countSequences(bytes: Uint8Array): number;
  /** The library's version, such as "1.0". */
  readonly version: string;
}

export interface LoadOptions {
  /**
   * The module's bytes, or its address (relative to the page; under Node a
   * file: URL is read from disk). Default: the copy the package carries inline.
   */
  wasm?: Uint8Array | ArrayBuffer | URL | string;
}

/** Compiles and starts the WebAssembly module; each call gives its own instance. */
export declare function load(options?: LoadOptions): Promise<Varnook>;
