// Sound through a SoundFont synthesizer (spessasynth, as an AudioWorklet):
// the bank, playing on an AudioContext and rendering to a WAV file on an
// OfflineAudioContext. The bank loads when files are chosen, the
// synthesizer's modules when a Play is near (preload), not with the page.
// Songs come as song.js's forSynth gives them. Another engine can stand in
// for this one by giving the same Player methods and renderWav.
import { forPlaying, forRendering } from './loops.js';
import { evenOut } from './loudness.js';
import { wavPieces } from './wav.js';

const PROCESSOR = new URL('vendor/spessasynth_lib/spessasynth_processor.min.js', import.meta.url).href;
const DEFAULT_BANK = new URL('soundfont/TimGM6mb.sf2', import.meta.url).href;
const RENDER_FRAME = new URL('render_frame.html', import.meta.url).href;
const LIVE_GAIN = 0.7;     // dense songs peak at about 1.3 on their own
export const SAMPLE_RATE = 44100;  // of WAV files and of playing
export const MAX_RENDER_SECONDS = 600;  // 10 minutes of WAV, about 100 MB

let library = null;
const synthLibrary = () => (library ??= import('spessasynth_lib'));

// The bank in use: Debian's TimGM6mb, fetched when first needed (through
// `download`, which gives { status, bytes } or { failed }), or one that the
// visitor chose.
export class Bank {
  name = 'TimGM6mb';
  #bytes = null;
  #default = null;
  #download;

  constructor(download = fetchBytes) {
    this.#download = download;
  }

  async bytes() {
    if (this.#bytes) return this.#bytes;
    this.#default ??= this.#download(DEFAULT_BANK).then(({ status, bytes, failed }) => {
      if (failed !== undefined) throw new Error(`the SoundFont could not be downloaded: ${failed}`);
      if (!bytes) throw new Error(`the SoundFont ${DEFAULT_BANK} could not be downloaded (HTTP ${status})`);
      return bytes;
    }).catch((error) => {
      this.#default = null;  // the next Play tries again
      throw error;
    });
    return (this.#bytes = await this.#default);
  }

  // A file of the visitor's: a SoundFont (RIFF sfbk, .sf2 and .sf3) or DLS
  // (RIFF DLS). Anything else throws and leaves the bank as it was.
  async choose(file) {
    const bytes = await file.arrayBuffer();
    const head = new TextDecoder('latin1').decode(new Uint8Array(bytes, 0, Math.min(12, bytes.byteLength)));
    if (!/^RIFF[\s\S]{4}(sfbk|DLS )$/.test(head)) throw new Error(`${file.name} is not a SoundFont or DLS file`);
    const { SoundBankLoader } = await import('spessasynth_core');
    try {
      SoundBankLoader.fromArrayBuffer(bytes.slice(0));  // reads it whole, as the synthesizer will
    } catch (error) {
      throw new Error(`${file.name} could not be read as a sound bank: ${error.message ?? error}`);
    }
    this.#bytes = bytes;
    this.name = file.name;
  }
}

async function fetchBytes(url) {
  try {
    const response = await fetch(url);
    return { status: response.status, bytes: response.ok ? await response.arrayBuffer() : null };
  } catch (error) {
    return { failed: error.message };
  }
}

// Plays one song at a time on an AudioContext made in the first Play's click.
export class Player {
  context = null;
  synth = null;
  sequencer = null;
  processor = null;  // the worklet module, added once
  output = null;  // the gain between the synthesizer and the speakers
  bankInSynth = null;
  plan = null;  // the song as forPlaying gives it
  ticket = null;  // the Play under way
  onEnd = null;
  volume = 1;  // the visitor's, times the song's own gain
  gain = 1;
  #before = 0;  // seconds played before #since, loops counted
  #since = 0;  // context time of the last start
  #fading = false;

  // Call in the click handler: browsers let sound start only from there.
  wake() {
    this.context ??= new AudioContext();
    return this.context.resume();
  }

  // Loads the modules and the bank ahead of the first Play.
  preload(bank) {
    synthLibrary().catch(() => {});
    bank.bytes().catch(() => {});
    this.context ??= new AudioContext();  // suspended until a Play
    this.#addProcessor().catch(() => {});
  }

  #addProcessor() {
    return (this.processor ??= this.context.audioWorklet.addModule(PROCESSOR).catch((error) => {
      this.processor = null;  // the next Play tries again
      throw error;
    }));
  }

  // Resolves to false when Stop or another Play came while it loaded. A loop
  // for ever repeats `loops` times more (Infinity by default).
  async play(song, bank, fromSeconds, onEnd, { loops = Infinity, gain = 1 } = {}) {
    this.onEnd = null;  // the song it replaces has not ended
    this.stop();
    const ticket = (this.ticket = {});
    this.onEnd = onEnd;
    this.wake();
    const context = this.context;
    // The modules, the processor and the bank load side by side.
    const [{ WorkletSynthesizer, Sequencer }, bankBytes] = await Promise.all([synthLibrary(), bank.bytes(), this.#addProcessor()]);
    if (!this.synth) {
      this.synth = new WorkletSynthesizer(context);
      this.output = new GainNode(context);
      this.synth.connect(this.output).connect(context.destination);
      this.sequencer = new Sequencer(this.synth, { skipToFirstNoteOn: false });
      this.sequencer.eventHandler.addEvent('songEnded', 'page', () => this.#ended());
    }
    if (this.bankInSynth !== bankBytes) {
      await this.synth.soundBankManager.addSoundBank(bankBytes.slice(0), 'main');
      await this.synth.isReady;
      this.bankInSynth = bankBytes;
    }
    if (this.ticket !== ticket) return false;
    this.plan = forPlaying(song);
    this.sequencer.loopCount = this.plan.loop ? loops : 0;
    this.sequencer.loadNewSongList([{ binary: this.plan.midi.buffer, fileName: 'song.mid' }]);
    if (fromSeconds > 0) this.sequencer.currentTime = this.plan.fromSong(fromSeconds);
    this.gain = gain;
    this.#fading = false;
    this.#level();
    this.sequencer.play();
    this.#before = fromSeconds > 0 ? this.plan.fromSong(fromSeconds) : 0;
    this.#since = context.currentTime;
    return true;
  }

  // Seconds played of the song as the player has it, loops counted.
  elapsed() {
    return this.#before + (this.paused ? 0 : this.context.currentTime - this.#since);
  }

  #level() {
    this.output?.gain.setValueAtTime(LIVE_GAIN * this.volume * this.gain, this.context.currentTime);
  }

  // The song's own gain when it comes after Play began, reached over a
  // moment rather than at a jump; a fade under way is left to end.
  setGain(gain) {
    this.gain = gain;
    if (!this.onEnd || this.paused || this.#fading) return;
    this.output.gain.setTargetAtTime(LIVE_GAIN * this.volume * gain, this.context.currentTime, 0.1);
  }

  setVolume(volume) {
    this.volume = volume;
    if (this.onEnd && !this.sequencer.paused) this.#level();
  }

  get paused() {
    return this.sequencer?.paused ?? true;
  }

  pause() {
    if (!this.sequencer || this.sequencer.paused) return;
    this.#before = this.elapsed();
    this.sequencer.pause();
    this.synth.stopAll(true);
    this.output.gain.setValueAtTime(0, this.context.currentTime);  // reverb tails too
  }

  resume() {
    if (!this.onEnd) return false;
    this.#level();
    this.sequencer.play();
    this.#since = this.context.currentTime;
    return true;
  }

  seek(seconds) {
    if (!this.onEnd) return;
    this.sequencer.currentTime = this.#before = this.plan.fromSong(seconds);
    this.#since = this.context.currentTime;
  }

  // Fades out over `seconds` (before Play all moves on).
  fadeOut(seconds) {
    this.#fading = true;
    const now = this.context.currentTime;
    this.output.gain.setValueAtTime(this.output.gain.value, now);
    this.output.gain.linearRampToValueAtTime(0, now + seconds);
  }

  // Where the song is, in seconds of the song itself, or null when stopped.
  position() {
    if (!this.onEnd || !this.plan) return null;
    return this.plan.toSong(this.sequencer.currentHighResolutionTime);
  }

  #ended() {
    const onEnd = this.onEnd;
    this.onEnd = null;
    onEnd?.();
  }

  stop() {
    this.ticket = null;
    if (this.sequencer && !this.sequencer.paused) this.sequencer.pause();
    this.synth?.stopAll(true);
    this.output?.gain.setValueAtTime(0, this.context.currentTime);  // reverb tails too
    this.#ended();
  }
}

// The first `seconds` of a song planned by forRendering ({ midi, length,
// fadeFrom }), through the bank, at `rate`: [left, right]. onProgress gets 0
// to 1 as the rendering goes. render_frame.js runs it.
export async function renderChannels(plan, seconds, bank, rate, onProgress = () => {}) {
  const context = new OfflineAudioContext({ numberOfChannels: 2, sampleRate: rate, length: Math.ceil(seconds * rate) });
  const [{ WorkletSynthesizer }, { BasicMIDI }, bankBytes] = await Promise.all([synthLibrary(),
    import('spessasynth_core'), bank.bytes(), context.audioWorklet.addModule(PROCESSOR)]);
  const synth = new WorkletSynthesizer(context, { eventsEnabled: false });
  const fade = new GainNode(context);
  if (plan.fadeFrom !== null && plan.fadeFrom < seconds) {
    fade.gain.setValueAtTime(1, plan.fadeFrom);
    fade.gain.linearRampToValueAtTime(0, plan.length);
  }
  synth.connect(fade).connect(context.destination);
  await synth.startOfflineRender({
    soundBankList: [{ bankOffset: 0, soundBankBuffer: bankBytes.slice(0) }],
    midiSequence: BasicMIDI.fromArrayBuffer(plan.midi.buffer, 'song.mid'),
    loopCount: 0,
    sequencerOptions: { skipToFirstNoteOn: false },
  });
  await synth.isReady;
  // The rendering pauses at each step for the progress bar to move.
  const step = Math.max(1, seconds / 50);
  for (let at = step; at < seconds; at += step) {
    context.suspend(at).then(() => {
      onProgress(at / seconds);
      context.resume();
    });
  }
  const buffer = await context.startRendering();
  synth.destroy();  // its bank and voices, now, not when the collector gets to them
  onProgress(1);
  return [buffer.getChannelData(0), buffer.getChannelData(1)];
}

// renderChannels in a hidden frame of the page's, removed afterwards:
// Chromium keeps an OfflineAudioContext whose AudioWorklet has run, and the
// rendered song in it, for as long as the document that made it lives.
async function renderChannelsInFrame(plan, seconds, bank, rate, onProgress = () => {}) {
  const bankBytes = await bank.bytes();
  const frame = Object.assign(document.createElement('iframe'), { src: RENDER_FRAME, hidden: true, title: 'Rendering' });
  return new Promise((resolve, reject) => {
    const answer = ({ source, data }) => {
      if (source !== frame.contentWindow) return;
      if (data.ready) {
        source.postMessage({ plan: { midi: plan.midi, length: plan.length, fadeFrom: plan.fadeFrom }, seconds, rate,
          bank: bankBytes }, location.origin);
      } else if (data.progress !== undefined) {
        onProgress(data.progress);
      } else {
        removeEventListener('message', answer);
        frame.remove();
        if (data.error !== undefined) reject(new Error(data.error));
        else resolve(data.channels);
      }
    };
    addEventListener('message', answer);
    document.body.append(frame);
  });
}

// Renders a song to 16-bit stereo WAV at 44.1 kHz through the bank:
// { pieces (wav.js's wavPieces: the file's bytes a second at a time),
// seconds, gain (the factor applied), truncated }. With `even`
// it is brought to even loudness (loudness.js), else the gain is 1 or less,
// so as not to clip. onProgress gets 0 to 1 as the rendering goes.
export async function renderWav(song, bank, { extraLoops, even, title }, onProgress = () => {}) {
  const plan = forRendering(song, extraLoops);
  const seconds = Math.min(plan.length, MAX_RENDER_SECONDS);
  const channels = await renderChannelsInFrame(plan, seconds, bank, SAMPLE_RATE, onProgress);
  const level = even ? evenOut(channels, SAMPLE_RATE) : { gain: fitGain(channels) };
  return { ...songWav(plan, seconds, channels, level, title), seconds };
}

// The WAV of a song that forRendering planned, rendered for `seconds` at
// SAMPLE_RATE and brought to `level`: { pieces, gain, truncated, cutAt }, with its
// loop's sample positions when the loop fits.
export function songWav(plan, seconds, channels, level, title) {
  const loop = plan.loop && plan.loop.end <= seconds
    ? { start: Math.round(plan.loop.start * SAMPLE_RATE), end: Math.round(plan.loop.end * SAMPLE_RATE) - 1 } : null;
  return { pieces: wavPieces(channels, SAMPLE_RATE, { title, loop, ...level }), gain: level.gain,
    truncated: plan.truncated || plan.length > MAX_RENDER_SECONDS, cutAt: plan.cutAt };
}

// The gain that even loudness gives a song's WAV, found quickly for a Play
// before the WAV exists: its first minute, as the WAV plays it, rendered at
// half the WAV's rate (the loudness lies far below 11 kHz).
export const evenGainOf = (song, bank, extraLoops) =>
  quickEvenGain(song, extraLoops, (plan, seconds, rate) => renderChannelsInFrame(plan, seconds, bank, rate));

// The same for any sound: `render(plan, seconds, rate)` gives the channels.
export async function quickEvenGain(song, extraLoops, render) {
  const plan = forRendering(song, extraLoops);
  const rate = SAMPLE_RATE / 2;
  return evenOut(await render(plan, Math.min(plan.length, 60), rate), rate).gain;
}

// Scales down, all by one factor, when any sample would clip in 16 bits; a
// song that fits keeps its loudness.
function fitGain(channels) {
  let peak = 0;
  for (const c of channels) for (const sample of c) peak = Math.max(peak, Math.abs(sample));
  return Math.min(1, (32767 / 32768) / peak || 1);
}
