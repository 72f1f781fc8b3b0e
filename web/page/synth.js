// Sound through a SoundFont synthesizer (spessasynth, as an AudioWorklet):
// the bank, playing on an AudioContext and rendering to a WAV file on an
// OfflineAudioContext. The synthesizer's modules and the bank load on the
// first Play or rendering, not with the page.
import { forPlaying, forRendering } from './loops.js';

const PROCESSOR = new URL('vendor/spessasynth_lib/spessasynth_processor.min.js', import.meta.url).href;
const DEFAULT_BANK = new URL('soundfont/TimGM6mb.sf2', import.meta.url).href;
const LIVE_GAIN = 0.7;     // dense songs peak at about 1.3 on their own
const SAMPLE_RATE = 44100;
export const MAX_RENDER_SECONDS = 600;  // 10 minutes of WAV, about 100 MB

let library = null;
const synthLibrary = () => (library ??= import('spessasynth_lib'));

// The bank in use: Debian's TimGM6mb, fetched when first needed, or one that
// the visitor chose for this visit.
export class Bank {
  name = 'TimGM6mb';
  #bytes = null;
  #default = null;

  async bytes() {
    if (this.#bytes) return this.#bytes;
    this.#default ??= fetch(DEFAULT_BANK).then((response) => {
      if (!response.ok) throw new Error(`the SoundFont ${DEFAULT_BANK} could not be downloaded (HTTP ${response.status})`);
      return response.arrayBuffer();
    }).catch((error) => {
      this.#default = null;  // the next Play tries again
      throw error instanceof TypeError ? new Error(`the SoundFont could not be downloaded: ${error.message}`) : error;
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

  // Call in the click handler: browsers let sound start only from there.
  wake() {
    this.context ??= new AudioContext();
    return this.context.resume();
  }

  // Resolves to false when Stop or another Play came while it loaded.
  async play(bytes, bank, fromSeconds, onEnd) {
    this.onEnd = null;  // the song it replaces has not ended
    this.stop();
    const ticket = (this.ticket = {});
    this.onEnd = onEnd;
    this.wake();
    const context = this.context;
    // The modules, the processor and the bank load side by side.
    this.processor ??= context.audioWorklet.addModule(PROCESSOR).catch((error) => {
      this.processor = null;  // the next Play tries again
      throw error;
    });
    const [{ WorkletSynthesizer, Sequencer }, bankBytes] = await Promise.all([synthLibrary(), bank.bytes(), this.processor]);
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
    this.plan = forPlaying(bytes);
    this.sequencer.loopCount = this.plan.loop ? Infinity : 0;
    this.sequencer.loadNewSongList([{ binary: this.plan.midi.buffer, fileName: 'song.mid' }]);
    if (fromSeconds > 0) this.sequencer.currentTime = this.plan.fromSong(fromSeconds);
    this.output.gain.setValueAtTime(LIVE_GAIN, context.currentTime);
    this.sequencer.play();
    return true;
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

// Renders a song to 16-bit stereo WAV at 44.1 kHz through the bank:
// { wav (Blob), seconds, scaled (the factor applied, 1 when it fit) }.
// onProgress gets 0 to 1 as the rendering goes.
export async function renderWav(bytes, bank, extraLoops, onProgress) {
  const plan = forRendering(bytes, extraLoops);
  const seconds = Math.min(plan.length, MAX_RENDER_SECONDS);
  const context = new OfflineAudioContext({ numberOfChannels: 2, sampleRate: SAMPLE_RATE,
    length: Math.ceil(seconds * SAMPLE_RATE) });
  const [{ WorkletSynthesizer, audioBufferToWav }, { BasicMIDI }, bankBytes] = await Promise.all([synthLibrary(),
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
  onProgress(1);
  const scaled = scaleToFit(buffer);
  return { wav: audioBufferToWav(buffer, { normalizeAudio: false }), seconds, scaled,
    truncated: plan.truncated || plan.length > MAX_RENDER_SECONDS };
}

// Scales the samples down, all by one factor, when any would clip in 16 bits;
// a song that fits keeps its loudness.
function scaleToFit(buffer) {
  let peak = 0;
  for (let c = 0; c < buffer.numberOfChannels; c++)
    for (const sample of buffer.getChannelData(c)) peak = Math.max(peak, Math.abs(sample));
  const ceiling = 32767 / 32768;
  if (peak <= ceiling) return 1;
  const factor = ceiling / peak;
  for (let c = 0; c < buffer.numberOfChannels; c++) {
    const data = buffer.getChannelData(c);
    for (let i = 0; i < data.length; i++) data[i] *= factor;
  }
  return factor;
}
