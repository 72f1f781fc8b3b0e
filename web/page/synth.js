// A small synthesizer on Web Audio: an oscillator per note with a short
// envelope, a timbre per family of General MIDI programs, and channel 10 as
// noise hits. schedule() serves both playing (AudioContext) and rendering
// (OfflineAudioContext).
const DRUMS = 9;

// wave, attack, decay (s), level held after the decay, release (s); by program / 8.
const TIMBRES = [
  ['triangle', 0.005, 0.6, 0.25, 0.15],  // pianos
  ['sine', 0.002, 0.3, 0.1, 0.2],        // chromatic percussion
  ['square', 0.01, 0.05, 0.8, 0.05],     // organs
  ['triangle', 0.003, 0.4, 0.2, 0.1],    // guitars
  ['sawtooth', 0.005, 0.2, 0.6, 0.05],   // basses
  ['sawtooth', 0.06, 0.2, 0.8, 0.2],     // strings
  ['sawtooth', 0.08, 0.2, 0.8, 0.25],    // ensembles
  ['square', 0.03, 0.1, 0.75, 0.1],      // brass
  ['square', 0.03, 0.1, 0.7, 0.08],      // reeds
  ['sine', 0.04, 0.1, 0.85, 0.1],        // pipes
  ['sawtooth', 0.005, 0.1, 0.7, 0.1],    // synth leads
  ['triangle', 0.15, 0.3, 0.8, 0.4],     // synth pads
  ['sawtooth', 0.01, 0.3, 0.5, 0.3],     // synth effects
  ['triangle', 0.005, 0.4, 0.3, 0.15],   // ethnic
  ['sine', 0.002, 0.15, 0.0, 0.05],      // percussive
  ['square', 0.01, 0.2, 0.3, 0.1],       // sound effects
];

const noiseBuffers = new WeakMap();
function noise(context) {
  if (!noiseBuffers.has(context)) {
    const buffer = context.createBuffer(1, context.sampleRate, context.sampleRate);
    const data = buffer.getChannelData(0);
    let seed = 1;
    for (let i = 0; i < data.length; i++) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      data[i] = seed / 2147483648 - 1;
    }
    noiseBuffers.set(context, buffer);
  }
  return noiseBuffers.get(context);
}

// Notes of a @tonejs/midi file in time order, with their channel and program.
export function notesOf(midi) {
  return midi.tracks
    .flatMap((track) => track.notes.map(({ midi: key, time, duration, velocity }) =>
      ({ key, time, duration, velocity, channel: track.channel, program: track.instrument.number })))
    .sort((a, b) => a.time - b.time);
}

// Schedules the notes that start in [from, to) of the song into destination,
// the song starting at context time origin; returns their sources.
export function schedule(context, destination, notes, from, to, origin) {
  const sources = [];
  for (const note of notes) {
    if (note.time < from || note.time >= to) continue;
    const start = origin + note.time;
    const gain = context.createGain();
    const level = 0.15 * note.velocity;
    let source;
    let end;
    if (note.channel === DRUMS) {
      source = context.createBufferSource();
      source.buffer = noise(context);
      const filter = context.createBiquadFilter();
      filter.type = 'bandpass';
      filter.frequency.value = 120 * 2 ** ((note.key - 35) / 8);  // bass drum low, cymbals high
      filter.Q.value = 0.8;
      source.connect(filter).connect(gain);
      const length = note.key < 37 ? 0.25 : 0.12;
      gain.gain.setValueAtTime(level * 2, start);
      gain.gain.exponentialRampToValueAtTime(0.001, start + length);
      end = start + length;
    } else {
      const [wave, attack, decay, held, release] = TIMBRES[note.program >> 3];
      source = context.createOscillator();
      source.type = wave;
      source.frequency.value = 440 * 2 ** ((note.key - 69) / 12);
      source.connect(gain);
      const off = start + Math.max(note.duration, attack);
      gain.gain.setValueAtTime(0, start);
      gain.gain.linearRampToValueAtTime(level, start + attack);
      gain.gain.setTargetAtTime(level * held, start + attack, decay / 3);
      gain.gain.setTargetAtTime(0, off, release / 3);
      end = off + release * 2;
    }
    gain.connect(destination);
    source.start(start);
    source.stop(end);
    sources.push(source);
  }
  return sources;
}

// The output stage: one gain and a compressor, so that chords do not clip.
export function output(context) {
  const compressor = context.createDynamicsCompressor();
  compressor.connect(context.destination);
  const master = context.createGain();
  master.gain.value = 0.8;
  master.connect(compressor);
  return master;
}

const AHEAD = 2;  // seconds scheduled ahead of the clock

// Plays on an AudioContext, scheduling a little ahead as the song goes.
export class Player {
  context = null;
  timer = 0;
  sources = [];
  onEnd = null;

  play(midi, onEnd) {
    this.stop();
    this.context ??= new AudioContext();
    this.context.resume();
    const context = this.context;
    const destination = output(context);
    const notes = notesOf(midi);
    const origin = context.currentTime + 0.1;
    let until = 0;  // song time scheduled so far
    this.onEnd = onEnd;
    this.destination = destination;
    const next = () => {
      const now = context.currentTime - origin;
      if (until <= midi.duration) {
        this.sources.push(...schedule(context, destination, notes, until, now + AHEAD, origin));
        until = now + AHEAD;
      }
      if (now > midi.duration + 1) this.stop();
    };
    next();
    this.timer = setInterval(next, 250);
  }

  stop() {
    clearInterval(this.timer);
    for (const source of this.sources) source.stop();
    this.sources = [];
    this.destination?.disconnect();
    this.destination = null;
    const onEnd = this.onEnd;
    this.onEnd = null;
    onEnd?.();
  }
}
