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
