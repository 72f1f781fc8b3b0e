/** The library's status codes; every one but OK comes as a VarnookError. */
export declare const Status: Readonly<{
  OK: 0;
  NO_EVENT_DATA: -1;
  NO_SUCH_SEQUENCE: -2;
  NO_MEMORY: -3;
  INVALID_ARGUMENT: -4;
}>;

/** What target() says of a MIDI file. */
export declare const Target: Readonly<{
  /** No sign of the Roland MT-32. */
  GENERAL_MIDI: 0;
  /** Notes on channels 2-10 only and channel 1 silent, the MT-32's layout: a hint, no more. */
  PERHAPS_MT32: 1;
  /** Sends Roland system exclusive messages to the MT-32. */
  FOR_MT32: 2;
}>;

/** A conversion that failed: the library's status code and its text. */
export declare class VarnookError extends Error {
  readonly name: 'VarnookError';
  readonly status: number;
  constructor(status: number, message: string);
}

export interface Conversion {
  /** The Standard MIDI File (format 0, one track, 97 ticks per quarter note; 90 with gameSpeed). */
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

export interface ConvertOptions {
  /**
   * Division 90 in place of the command's 97: one XMI tick lasts 1/120 s, and
   * the song as long as the game played it (at 97 it plays 97/90 times fast),
   * every event on the MIDI tick nearest its true time.
   */
  gameSpeed?: boolean;
  /**
   * For a song written for the Roland MT-32: program changes (but on channel
   * 10), channel 10's rhythm keys and pan (controller 10, mirrored) rewritten
   * to General MIDI's nearest sounds; every other byte is kept.
   */
  mt32ToGm?: boolean;
}

export interface Varnook {
  /**
   * Converts sequence `sequence` (from 0) of the XMI data; without options,
   * to the varnook command's bytes.
   * @throws VarnookError NO_EVENT_DATA, NO_SUCH_SEQUENCE or NO_MEMORY
   * @throws TypeError when bytes is not a Uint8Array, RangeError for a sequence that is no whole number from 0
   */
  convert(bytes: Uint8Array, sequence?: number, options?: ConvertOptions): Conversion;
  convert(bytes: Uint8Array, options: ConvertOptions): Conversion;
  /** Which instruments a MIDI file (such as a Conversion's) was written for: a Target value. */
  target(midi: Uint8Array): 0 | 1 | 2;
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
