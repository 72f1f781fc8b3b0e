// The FM sound: a MIDI file played through the emulated OPL3 with an
// instrument bank (a game's .AD or .OPL, or the default GENMIDI bank), from
// the module varnook-opl, which is fetched only when this sound is chosen.

let loading = null;

// The module, loaded once. `create` is its factory (the default export of
// opl/varnook-opl.js) for callers that load it themselves, as Node does.
export function loadFm(create = null, options = {}) {
  loading ??= (create ? Promise.resolve(create)
    : import(new URL('./opl/varnook-opl.js', import.meta.url).href).then((m) => m.default))
    .then((factory) => factory(options));
  return loading;
}

const OK = 0;
const MAX_SECONDS = 86400;  // the library's limit of a day
const FILL_MISSING = 1;

// A player of one song: pieces of interleaved 16-bit stereo on request.
// fillMissing: timbres a game's bank lacks play from the default bank, where
// the game left them silent.
export class FmPlayer {
  constructor(module, midi, bank, rate, loops, { fillMissing = false } = {}) {
    this.m = module;
    const copy = (bytes) => {
      const at = module._malloc(Math.max(1, bytes.length));
      module.HEAPU8.set(bytes, at);
      return at;
    };
    const midiAt = copy(midi);
    const bankAt = bank ? copy(bank) : 0;
    const out = module._malloc(4);
    const error = module._malloc(256);
    const status = module._varnook_opl_open_with(midiAt, midi.length, bankAt, bank ? bank.length : 0, rate, loops,
      MAX_SECONDS, fillMissing ? FILL_MISSING : 0, out, error, 256);
    const message = module.UTF8ToString(error);
    this.player = new Uint32Array(module.HEAPU8.buffer, out, 1)[0];
    [midiAt, bankAt, out, error].forEach((at) => at && module._free(at));
    if (status !== OK) throw new Error(message);
    this.rate = rate;
    this.frames = Number(module._varnook_opl_length(this.player));
    this.buffer = 0;
    this.capacity = 0;
  }

  // The timbres the song asked for that its bank lacks: [[bank, patch], ...].
  missing() {
    const text = this.m.UTF8ToString(this.m._varnook_opl_missing(this.player));
    return text ? text.split(' ').map((pair) => pair.split(':').map(Number)) : [];
  }

  // What a listener should know, a line each: a song cut at 500,000 events says where.
  warnings() {
    return this.m.UTF8ToString(this.m._varnook_opl_warnings(this.player)).split('\n').filter(Boolean);
  }

  // The next frames (fewer only at the end) as a new Int16Array.
  render(frames) {
    if (frames > this.capacity) {
      if (this.buffer) this.m._free(this.buffer);
      this.buffer = this.m._malloc(frames * 4);
      this.capacity = frames;
    }
    const n = this.m._varnook_opl_render(this.player, this.buffer, frames);
    return new Int16Array(this.m.HEAP16.buffer, this.buffer, 2 * n).slice();
  }

  close() {
    if (this.buffer) this.m._free(this.buffer);
    this.m._varnook_opl_close(this.player);
    this.player = 0;
  }
}

// The whole song as a WAV file: 16-bit stereo PCM at `rate`.
export function fmWav(module, midi, bank, rate = 44100, loops = 1) {
  const player = new FmPlayer(module, midi, bank, rate, loops);
  try {
    const wav = new Uint8Array(44 + player.frames * 4);
    const view = new DataView(wav.buffer);
    const text = (at, s) => [...s].forEach((c, i) => { wav[at + i] = c.charCodeAt(0); });
    text(0, 'RIFF'); view.setUint32(4, 36 + player.frames * 4, true); text(8, 'WAVEfmt ');
    view.setUint32(16, 16, true); view.setUint16(20, 1, true); view.setUint16(22, 2, true);
    view.setUint32(24, rate, true); view.setUint32(28, rate * 4, true); view.setUint16(32, 4, true);
    view.setUint16(34, 16, true); text(36, 'data'); view.setUint32(40, player.frames * 4, true);
    // WAV samples are little-endian, as every machine that runs the page is.
    const samples = new Int16Array(wav.buffer, 44, 2 * player.frames);
    let at = 0;
    for (let piece; (piece = player.render(1 << 16)).length; at += piece.length) samples.set(piece, at);
    return { wav, missing: player.missing() };
  } finally {
    player.close();
  }
}
