// The FM sound (AdLib, OPL3) in the page, with the same methods as
// synth.js's Player and renderWav: it plays through an AudioWorklet
// (fm_worklet.js) that fm_worker.js feeds with pieces rendered ahead, and
// renders WAV files in a second Worker, so that a WAV does not hold up
// what plays. Nothing of it loads before the FM sound is first used.
import { forPlaying, forRendering, writeSong } from './loops.js';
import { evenOut } from './loudness.js';
import { MAX_RENDER_SECONDS, SAMPLE_RATE, quickEvenGain, songWav } from './synth.js';

const PROCESSOR = new URL('fm_worklet.js', import.meta.url).href;
const REPORT_SECONDS = 8 * 128 / SAMPLE_RATE;  // the worklet's reports, about this far apart

// One fm_worker.js: each call a promise of its answer; `onProgress` gets
// the answers on the way.
export class FmRenderer {
  #worker = null;
  #waiting = new Map();
  #next = 0;

  get worker() {
    if (this.#worker) return this.#worker;
    this.#worker = new Worker(new URL('fm_worker.js', import.meta.url), { type: 'module' });
    this.#worker.onmessage = ({ data }) => {
      const waiting = this.#waiting.get(data.request);
      if (data.progress !== undefined) return waiting.onProgress(data.progress);
      this.#waiting.delete(data.request);
      if (data.error !== undefined) waiting.reject(new Error(data.error));
      else waiting.resolve(data);
    };
    this.#worker.onerror = (event) => {
      for (const { reject } of this.#waiting.values()) reject(new Error(event.message || 'the FM sound stopped'));
      this.#waiting.clear();
    };
    return this.#worker;
  }

  ask(message, onProgress = () => {}) {
    const request = this.#next++;
    return new Promise((resolve, reject) => {
      this.#waiting.set(request, { resolve, reject, onProgress });
      this.worker.postMessage({ ...message, request });
    });
  }

  tell(message, transfer = []) {
    this.worker.postMessage(message, transfer);
  }
}

// Plays one song at a time on an AudioContext of its own, made in the
// first Play's click.
export class FmSoundPlayer {
  context = null;
  node = null;
  output = null;
  processor = null;
  plan = null;
  ticket = null;
  onEnd = null;
  volume = 1;
  gain = 1;
  paused = true;
  #renderer;
  #stream = 0;  // the id of the stream under way
  #song = null;  // { bank, fill, loops }
  #from = 0;  // seconds of the song as played where the stream began
  #played = { played: 0, at: 0 };
  #fading = false;

  constructor(renderer = new FmRenderer()) {
    this.#renderer = renderer;
  }

  wake() {
    this.context ??= new AudioContext({ sampleRate: SAMPLE_RATE });
    return this.context.resume();
  }

  // Loads the module, the worklet and the bank ahead of the first Play.
  preload(bank) {
    this.#renderer.ask({ ready: true }).catch(() => {});
    bank.bytes().catch(() => {});
    this.context ??= new AudioContext({ sampleRate: SAMPLE_RATE });
    this.#connect().catch(() => {});
  }

  #connect() {
    this.processor ??= this.context.audioWorklet.addModule(PROCESSOR).then(() => {
      this.node = new AudioWorkletNode(this.context, 'varnook-fm', { numberOfInputs: 0, outputChannelCount: [2] });
      this.output = new GainNode(this.context, { gain: 0 });
      this.node.connect(this.output).connect(this.context.destination);
      const channel = new MessageChannel();
      this.#renderer.tell({ port: channel.port1 }, [channel.port1]);
      this.node.port.postMessage({ source: channel.port2 }, [channel.port2]);
      this.node.port.onmessage = ({ data }) => this.#report(data);
    }).catch((error) => {
      this.processor = null;
      throw error;
    });
    return this.processor;
  }

  #report(data) {
    if (data.id !== this.#stream) return;
    this.#played = { played: data.played, at: data.at ?? this.context.currentTime };
    if (data.ended) this.#ended();
  }

  async play(song, bank, fromSeconds, onEnd, { loops = Infinity, gain = 1 } = {}) {
    this.onEnd = null;
    this.stop();
    const ticket = (this.ticket = {});
    this.onEnd = onEnd;
    this.wake();
    const [bankBytes] = await Promise.all([bank.bytes(), this.#connect()]);
    if (this.ticket !== ticket) return false;
    this.plan = forPlaying(song);
    this.#song = { bank: bankBytes, fill: bank.fillMissing, loops };
    this.gain = gain;
    this.paused = false;
    this.#fading = false;
    this.#level();
    await this.#start(fromSeconds > 0 ? this.plan.fromSong(fromSeconds) : 0);
    return this.ticket === ticket;
  }

  // A stream from `from` seconds of the song as played.
  #start(from) {
    const id = ++this.#stream;
    this.#from = from;
    this.#played = { played: 0, at: this.context.currentTime };
    this.node.port.postMessage({ want: id, paused: this.paused });
    return this.#renderer.ask({ stream: { id, midi: this.plan.midi, bank: this.#song.bank, fill: this.#song.fill,
      loops: this.#song.loops,
      loop: this.plan.loop, from, rate: this.context.sampleRate } });
  }

  // Seconds played of the song as the player has it, loops counted.
  elapsed() {
    const { played, at } = this.#played;
    const since = this.paused ? 0 : Math.min(REPORT_SECONDS, Math.max(0, this.context.currentTime - at));
    return this.#from + played / this.context.sampleRate + since;
  }

  #level() {
    this.output?.gain.setValueAtTime(this.volume * this.gain, this.context.currentTime);
  }

  setVolume(volume) {
    this.volume = volume;
    if (this.onEnd && !this.paused && !this.#fading) this.#level();
  }

  // A gain found while the song plays, eased in.
  setGain(gain) {
    this.gain = gain;
    if (!this.onEnd || this.paused || this.#fading) return;
    this.output.gain.setTargetAtTime(this.volume * gain, this.context.currentTime, 0.1);
  }

  pause() {
    if (this.paused) return;
    this.#played = { played: (this.elapsed() - this.#from) * this.context.sampleRate, at: this.context.currentTime };
    this.paused = true;
    this.node.port.postMessage({ paused: true });
  }

  resume() {
    if (!this.onEnd) return false;
    this.paused = false;
    this.#level();
    this.#played.at = this.context.currentTime;
    this.node.port.postMessage({ paused: false });
    return true;
  }

  seek(seconds) {
    if (!this.onEnd) return;
    this.#start(this.plan.fromSong(seconds)).catch(() => this.stop());
  }

  fadeOut(seconds) {
    this.#fading = true;
    const now = this.context.currentTime;
    this.output.gain.setValueAtTime(this.output.gain.value, now);
    this.output.gain.linearRampToValueAtTime(0, now + seconds);
  }

  // Where the song is, in seconds of the song itself (a loop for ever
  // folded back onto its first pass), or null when stopped.
  position() {
    if (!this.onEnd || !this.plan) return null;
    let at = this.elapsed();
    const { loop } = this.plan;
    if (loop && at > loop.end) at = loop.start + ((at - loop.start) % Math.max(1e-3, loop.end - loop.start));
    return this.plan.toSong(at);
  }

  #ended() {
    const onEnd = this.onEnd;
    this.onEnd = null;
    this.paused = true;
    onEnd?.();
  }

  stop() {
    this.ticket = null;
    if (this.node) {
      this.node.port.postMessage({ want: ++this.#stream });  // nothing comes for it: silence
      this.#renderer.tell({ stop: true });
      this.output.gain.setValueAtTime(0, this.context.currentTime);
    }
    this.#ended();
  }
}

// Renders a song to a 16-bit stereo WAV file at 44.1 kHz with the bank, as
// synth.js's renderWav does with a SoundFont (the same result, and
// `missing`: the [bank, patch] pairs the song asked for that the bank lacks,
// played from bank 0 or the default bank).
export async function renderFmWav(song, bank, { extraLoops, even, title }, onProgress = () => {},
  renderer = wavRenderer()) {
  const plan = forRendering(song, extraLoops);
  const seconds = Math.min(plan.length, MAX_RENDER_SECONDS);
  const { channels, missing } = await fmChannels(renderer, song, bank, extraLoops, seconds, SAMPLE_RATE, onProgress);
  const level = even ? evenOut(channels, SAMPLE_RATE) : { gain: 1 };  // 16-bit samples never clip
  return { ...songWav(plan, seconds, channels, level, title), seconds: channels[0].length / SAMPLE_RATE, missing };
}

// A song's even-loudness gain before its WAV exists, as synth.js finds it.
export const fmEvenGainOf = (song, bank, extraLoops, renderer = wavRenderer()) => quickEvenGain(song, extraLoops,
  async (plan, seconds, rate) => (await fmChannels(renderer, song, bank, extraLoops, seconds, rate)).channels);

// The first `seconds` of the song with its loops, at `rate`, from the
// Worker: { channels, missing }.
async function fmChannels(renderer, song, bank, extraLoops, seconds, rate, onProgress = () => {}) {
  const { pcm, missing } = await renderer.ask({ wav: { midi: writeSong(song.division, song.events),
    bank: await bank.bytes(), fill: bank.fillMissing, extra: extraLoops, rate, frames: Math.ceil(seconds * rate) } },
  onProgress);
  return { channels: floatChannels(pcm), missing };
}

function floatChannels(pcm) {
  const frames = pcm.length / 2;
  const channels = [new Float32Array(frames), new Float32Array(frames)];
  for (let i = 0; i < frames; i++) {
    channels[0][i] = pcm[2 * i] / 32768;
    channels[1][i] = pcm[2 * i + 1] / 32768;
  }
  return channels;
}

let wavWorker = null;
const wavRenderer = () => (wavWorker ??= new FmRenderer());
