// One song: a MIDI file read once into what the roll, the playhead, the
// player and the WAV need: its events, notes in seconds, loops, channels and
// their programs, and its length. Notes pair per channel and key, first in
// first out, whatever program the channel changes to while they sound; a
// note never ended ends with the song.
import { loopsOf, readSong } from './loops.js';

const NOTE_OFF = 0x80;
const NOTE_ON = 0x90;
const PROGRAM = 0xc0;

export function songOf(bytes) {
  const song = readSong(bytes);
  const notes = [];
  const open = new Map();  // channel * 128 + key -> notes sounding, oldest first
  const programs = Array.from({ length: 16 }, () => []);
  const used = new Set();
  let seconds = 0;
  let lastTick = 0;
  let perTick = 0.5 / song.division;
  for (const { tick, bytes: event } of song.events) {
    seconds += (tick - lastTick) * perTick;
    lastTick = tick;
    const kind = event[0] & 0xf0;
    const channel = event[0] & 0x0f;
    if (event[0] === 0xff && event[1] === 0x51 && event.length >= 6) {
      perTick = ((event[3] << 16) | (event[4] << 8) | event[5]) / 1e6 / song.division;
    } else if (kind === NOTE_ON && event[2] > 0) {
      const note = { channel, key: event[1], velocity: event[2], start: seconds, end: null };
      notes.push(note);
      used.add(channel);
      const key = channel * 128 + event[1];
      if (open.has(key)) open.get(key).push(note);
      else open.set(key, [note]);
    } else if (kind === NOTE_OFF || kind === NOTE_ON) {
      const sounding = open.get(channel * 128 + event[1]);
      if (sounding?.length) sounding.shift().end = seconds;
    } else if (kind === PROGRAM) {
      programs[channel].push(event[1]);
    }
  }
  const duration = seconds;
  for (const note of notes) note.end ??= duration;
  const channels = [...used].sort((a, b) => a - b).map((channel) => ({ channel, programs: programs[channel] }));
  return { song, notes, channels, loops: loopsOf(song), duration };
}

// The song with the note-ons of `muted` channels left out, and with no text
// or other meta event but tempo, which the synthesizer has no use for.
export function forSynth(song, muted = new Set()) {
  const events = song.events.filter(({ bytes }) => bytes[0] === 0xff ? bytes[1] === 0x51
    : !((bytes[0] & 0xf0) === NOTE_ON && muted.has(bytes[0] & 0x0f)));
  return { division: song.division, events };
}

// The model in a form that crosses from a Worker cheaply: flat typed arrays,
// handed over, in place of thousands of objects that each would be copied
// one by one. Events are spans of the MIDI file's bytes (`midi`, sent along)
// or, for those written with running status, of `extra`: an offset at or
// past the file's length is one into `extra`. Gives { packed, transfer }.
export function pack(model, midi) {
  const { events } = model.song;
  const ticks = new Float64Array(events.length);
  const offsets = new Float64Array(events.length);
  const lengths = new Uint32Array(events.length);
  const rewritten = [];
  let extraLength = 0;
  events.forEach(({ tick, bytes }, n) => {
    ticks[n] = tick;
    lengths[n] = bytes.length;
    if (bytes.buffer === midi.buffer) {
      offsets[n] = bytes.byteOffset - midi.byteOffset;
    } else {
      offsets[n] = midi.length + extraLength;
      rewritten.push(bytes);
      extraLength += bytes.length;
    }
  });
  const extra = new Uint8Array(extraLength);
  let at = 0;
  for (const bytes of rewritten) {
    extra.set(bytes, at);
    at += bytes.length;
  }
  const { notes } = model;
  const notesOut = { start: new Float64Array(notes.length), end: new Float64Array(notes.length),
    channel: new Uint8Array(notes.length), key: new Uint8Array(notes.length), velocity: new Uint8Array(notes.length) };
  notes.forEach((note, n) => {
    for (const field in notesOut) notesOut[field][n] = note[field];
  });
  const packed = { division: model.song.division, ticks, offsets, lengths, extra, notes: notesOut,
    channels: model.channels, loops: model.loops, duration: model.duration };
  return { packed, transfer: [ticks.buffer, offsets.buffer, lengths.buffer, extra.buffer,
    ...Object.values(notesOut).map((array) => array.buffer)] };
}

// The model again from pack's form and the same MIDI file's bytes. Its
// events and notes are made when first asked for: showing a song's row
// needs neither, and a big song's would hold up the page.
export function unpack(packed, midi) {
  const { division, ticks, offsets, lengths, extra, notes: flat, channels, loops, duration } = packed;
  let events = null;
  let notes = null;
  const song = {
    division,
    get events() {
      return (events ??= Array.from(ticks, (tick, n) => {
        const at = offsets[n];
        const bytes = at < midi.length ? midi.subarray(at, at + lengths[n])
          : extra.subarray(at - midi.length, at - midi.length + lengths[n]);
        return { tick, bytes };
      }));
    },
  };
  return {
    song, channels, loops, duration,
    get notes() {
      return (notes ??= Array.from(flat.start, (start, n) => ({ channel: flat.channel[n], key: flat.key[n],
        velocity: flat.velocity[n], start, end: flat.end[n] })));
    },
  };
}
