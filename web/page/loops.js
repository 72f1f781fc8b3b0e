// The song's loops, as a game plays them. Controller 116 begins a block that
// plays its value's number of times in all (1 to 127) or for ever (0);
// controller 117 ends the innermost open block. Blocks may nest; a 117 with
// no open 116 means nothing, and a 116 never closed plays its block once.
//
// The synthesizer gets the song with its loops written out ("unrolled"):
// counted loops as often as they play, and a loop for ever either once, with
// a single pair of loop markers around it for the player to repeat, or as
// many times as a rendering needs. Positions in the unrolled song map back
// to the song's own timeline for the playhead.

const FOR = 116;
const NEXT = 117;
const TAIL = 3;   // seconds after the last event of a song that ends
export const FADE = 8;   // seconds of fade-out after a loop for ever
// Nested counted loops can multiply a song without bound; unrolling stops
// after reading this many events (real songs hold about 10,000).
export const MAX_EVENTS = 500_000;

function readVarLength(bytes, at) {
  let value = 0;
  for (let i = 0; i < 4 && at.i < bytes.length; i++) {
    const byte = bytes[at.i++];
    value = value * 128 + (byte & 0x7f);
    if (byte < 0x80) break;
  }
  return value;
}

const DATA_BYTES = [2, 2, 2, 2, 1, 1, 2];  // by status >> 4, from 0x8n

// A Standard MIDI File as one list of events in time order (the tracks
// merged, end-of-track left out): { division, events: [{ tick, bytes }] }.
// Ticks per quarter note only, as every file that varnook writes has.
export function readSong(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const text = (at) => String.fromCharCode(...bytes.subarray(at, at + 4));
  if (bytes.length < 14 || text(0) !== 'MThd') throw new Error('not a MIDI file');
  const division = view.getUint16(12);
  if (division === 0 || division & 0x8000) throw new Error('not a MIDI file with ticks per quarter note');
  const events = [];
  let at = 8 + view.getUint32(4);
  while (at + 8 <= bytes.length) {
    const end = Math.min(bytes.length, at + 8 + view.getUint32(at + 4));
    if (text(at) === 'MTrk') readTrack(bytes, at + 8, end, events);
    at = end;
  }
  events.sort((a, b) => a.tick - b.tick);  // stable: same-tick events keep their order
  return { division, events };
}

function readTrack(bytes, start, end, events) {
  const at = { i: start };
  let tick = 0;
  let running = 0;
  while (at.i < end) {
    tick += readVarLength(bytes, at);
    if (at.i >= end) return;
    let status = bytes[at.i];
    if (status < 0x80) status = running;
    else at.i++;
    const from = at.i;
    if (status === 0xff) {
      const type = bytes[at.i++];
      const length = readVarLength(bytes, at);
      at.i += length;
      if (type === 0x2f) return;
    } else if (status === 0xf0 || status === 0xf7) {
      const length = readVarLength(bytes, at);
      at.i += length;
    } else if (status >= 0x80) {
      running = status;
      at.i += DATA_BYTES[(status >> 4) - 8];
    } else {
      return;  // data with no status before it: the rest cannot be read
    }
    if (at.i > end) return;
    let event;
    if (bytes[from - 1] === status && from - 1 >= start) {
      event = bytes.subarray(from - 1, at.i);  // a view: long events are not copied
    } else {  // running status: the status byte written out
      event = new Uint8Array(1 + at.i - from);
      event[0] = status;
      event.set(bytes.subarray(from, at.i), 1);
    }
    events.push({ tick, bytes: event });
  }
}

const controller = (event, number) => (event.bytes[0] & 0xf0) === 0xb0 && event.bytes[1] === number;
const isChannelEvent = (event) => event.bytes[0] < 0xf0;

// Seconds from ticks and back, through the song's tempo events.
export function tempoMap(song) {
  const changes = [{ tick: 0, seconds: 0, perTick: 0.5 / song.division }];
  for (const { tick, bytes } of song.events) {
    if (bytes[0] !== 0xff || bytes[1] !== 0x51 || bytes.length < 6) continue;
    const last = changes.at(-1);
    const change = { tick, seconds: last.seconds + (tick - last.tick) * last.perTick,
      perTick: ((bytes[3] << 16) | (bytes[4] << 8) | bytes[5]) / 1e6 / song.division };
    if (change.tick === last.tick) changes[changes.length - 1] = change;
    else changes.push(change);
  }
  // The last change at or before the value, by binary search: ticks and
  // seconds both only grow.
  const find = (key, value) => {
    let low = 0;
    let high = changes.length;
    while (high - low > 1) {
      const middle = (low + high) >>> 1;
      if (changes[middle][key] <= value) low = middle;
      else high = middle;
    }
    return changes[low];
  };
  return {
    seconds(tick) {
      const c = find('tick', tick);
      return c.seconds + (tick - c.tick) * c.perTick;
    },
    tick(seconds) {
      const c = find('seconds', seconds);
      return c.tick + (seconds - c.seconds) / c.perTick;
    },
  };
}

// Pairs each 117 with the open 116 before it: [{ start, end, count, depth }]
// in event indexes, count 0 for ever.
function pairLoops(events) {
  const open = [];
  const loops = [];
  events.forEach((event, index) => {
    if (controller(event, FOR)) open.push({ start: index, count: event.bytes[2], depth: open.length });
    else if (controller(event, NEXT) && open.length) loops.push({ ...open.pop(), end: index });
  });
  return loops;
}

// The loops to draw over the song: { start, end } in seconds, count 0 for ever.
export function loopsOf(song) {
  const time = tempoMap(song);
  return pairLoops(song.events).map(({ start, end, count, depth }) =>
    ({ start: time.seconds(song.events[start].tick), end: time.seconds(song.events[end].tick), count, depth }));
}

// Plays the events through their loops, a loop for ever `passes` times, and
// returns the events in playing order with new ticks, without 116 and 117:
// { events, forever: { start, end } in ticks of the first pass or null,
//   segments: [{ at, from }] (ticks: from `at` on the output replays the song
//   from `from`), truncated }.
export function unroll(song, passes) {
  const { events } = song;
  const closing = new Map(pairLoops(events).filter((l) => events[l.end].tick > events[l.start].tick)
    .map((l) => [l.end, l]));  // a loop of no length would repeat in no time: it plays once
  const left = new Map();  // passes still to play, by the loop's closing index
  const startedAt = new Map();  // output tick of each 116 last passed, by its index
  const output = [];
  const segments = [{ at: 0, from: 0 }];
  let shift = 0;  // output tick minus song tick
  let forever = null;
  let read = 0;  // counts loops of 116 and 117 alone too, which write nothing
  for (let i = 0; i < events.length; i++) {
    const event = events[i];
    if (read++ >= MAX_EVENTS) return { events: output, forever, segments, truncated: true };
    const loop = closing.get(i);
    if (loop) {
      const startTick = events[loop.start].tick;
      if (!left.has(i)) left.set(i, loop.count === 0 ? passes : loop.count);
      if (loop.count === 0) forever ??= { start: startedAt.get(loop.start), end: event.tick + shift };
      const remaining = left.get(i) - 1;
      if (remaining > 0) {
        left.set(i, remaining);
        shift += event.tick - startTick;
        segments.push({ at: startTick + shift, from: startTick });
        i = loop.start;  // the block again, from the event after its 116
        continue;
      }
      left.delete(i);  // an enclosing loop plays this one afresh
      if (loop.count === 0) break;  // nothing after a loop for ever is ever reached
    }
    if (controller(event, FOR)) startedAt.set(i, event.tick + shift);
    if (controller(event, FOR) || controller(event, NEXT)) continue;
    output.push({ tick: event.tick + shift, bytes: event.bytes });
  }
  return { events: output, forever, segments, truncated: false };
}

function writeVarLength(value, out) {
  const groups = [value & 0x7f];
  for (value = Math.floor(value / 128); value > 0; value = Math.floor(value / 128)) groups.unshift((value & 0x7f) | 0x80);
  out.push(...groups);
}

// A format 0 file of the events; a loop's markers (116 and 117 on channel 1)
// go in where `loop` says, for a player that repeats between them.
export function writeSong(division, events, loop = null) {
  const all = loop ? [...events] : events;
  if (loop) {
    const before = all.findIndex((e) => e.tick >= loop.start);
    all.splice(before < 0 ? all.length : before, 0, { tick: loop.start, bytes: Uint8Array.of(0xb0, FOR, 0) });
    const after = all.findLastIndex((e) => e.tick <= loop.end);
    all.splice(after + 1, 0, { tick: loop.end, bytes: Uint8Array.of(0xb0, NEXT, 127) });
  }
  const track = [];
  let tick = 0;
  for (const event of all) {
    writeVarLength(event.tick - tick, track);
    tick = event.tick;
    for (const byte of event.bytes) track.push(byte);
  }
  track.push(0, 0xff, 0x2f, 0);
  const n = track.length;
  const header = [0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, division >> 8, division & 0xff,
    0x4d, 0x54, 0x72, 0x6b, n >>> 24, (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff];
  const file = new Uint8Array(header.length + n);  // no spreading: a track can hold millions of bytes
  file.set(header);
  file.set(track, header.length);
  return file;
}

// The last channel event of the events, in ticks (0 when there is none).
function lastSoundTick(events) {
  return events.findLast(isChannelEvent)?.tick ?? 0;
}

// Maps seconds of the unrolled song to seconds of the song and back.
function timelines(song, unrolled) {
  const songTime = tempoMap(song);
  const playTime = tempoMap({ division: song.division, events: unrolled.events });
  const { segments } = unrolled;
  return {
    toSong(seconds) {
      const tick = playTime.tick(seconds);
      const segment = segments.findLast((s) => s.at <= tick) ?? segments[0];
      return songTime.seconds(segment.from + tick - segment.at);
    },
    fromSong(seconds) {  // where the song's moment is first played
      const tick = songTime.tick(seconds);
      const segment = segments.find((s, n) => s.from <= tick && (n + 1 === segments.length || tick - s.from < segments[n + 1].at - s.at));
      return segment ? playTime.seconds(segment.at + tick - segment.from) : seconds;
    },
    playTime,
  };
}

// A song as readSong gives it, read from the bytes of a MIDI file if need be.
const asSong = (input) => (input instanceof Uint8Array ? readSong(input) : input);

// What the player gets: the song with counted loops written out and a loop
// for ever between markers; `end` in seconds is the last event's.
export function forPlaying(input) {
  const song = asSong(input);
  const unrolled = unroll(song, 1);
  const { toSong, fromSong, playTime } = timelines(song, unrolled);
  const midi = writeSong(song.division, unrolled.events, unrolled.forever);
  const loop = unrolled.forever &&
    { start: playTime.seconds(unrolled.forever.start), end: playTime.seconds(unrolled.forever.end) };
  return { midi, loop, end: playTime.seconds(lastSoundTick(unrolled.events)), toSong, fromSong,
    truncated: unrolled.truncated };
}

// What a rendering gets: the whole song written out. A song with a loop for
// ever plays it `extra` more times and fades out over FADE seconds while it
// goes on; any other ends with its last event and TAIL seconds to die away.
// Lengths in seconds: { midi, length, fadeFrom (null without a fade),
// loop (the first pass of the loop for ever, { start, end }, or null),
// truncated and cutAt (cut at MAX_EVENTS, at cutAt seconds; else null) }.
export function forRendering(input, extra) {
  const song = asSong(input);
  const once = unroll(song, 1);
  if (!once.forever) {
    const time = tempoMap({ division: song.division, events: once.events });
    return { midi: writeSong(song.division, once.events), length: time.seconds(lastSoundTick(once.events)) + TAIL,
      fadeFrom: null, loop: null, truncated: once.truncated, cutAt: cutAt(once, time) };
  }
  const firstPass = tempoMap({ division: song.division, events: once.events });
  const body = firstPass.seconds(once.forever.end) - firstPass.seconds(once.forever.start);
  // Passes enough to sound through the fade, one more for a tempo that changes inside the loop.
  const unrolled = unroll(song, 1 + extra + Math.ceil(FADE / body) + 1);
  const time = tempoMap({ division: song.division, events: unrolled.events });
  const bodyTicks = once.forever.end - once.forever.start;
  const fadeFrom = time.seconds(once.forever.end + extra * bodyTicks);
  const loop = { start: firstPass.seconds(once.forever.start), end: firstPass.seconds(once.forever.end) };
  return { midi: writeSong(song.division, unrolled.events), length: fadeFrom + FADE, fadeFrom, loop,
    truncated: unrolled.truncated, cutAt: cutAt(unrolled, time) };
}

// Where a song cut at MAX_EVENTS stops, in seconds; null for a whole song.
const cutAt = (unrolled, time) => (unrolled.truncated ? time.seconds(unrolled.events.at(-1)?.tick ?? 0) : null);

// What a player that renders ahead gets (the FM sound): the song as
// forPlaying's `midi` gives it, from `from` seconds on, with the tempo,
// controllers and programs set before that moment but none of its notes,
// and its loop for ever written out `passes` times without markers.
// { midi, end, loopStart }: `end` in seconds after `from` where the last
// pass ends (null for a song without a loop for ever: it ends on its own),
// `loopStart` the seconds where the loop for ever first begins.
export function forStreaming(input, passes, from) {
  const song = asSong(input);
  const unrolled = unroll(song, passes);
  const time = tempoMap({ division: song.division, events: unrolled.events });
  const at = Math.round(time.tick(from));
  const setUp = [];
  const after = [];
  for (const event of unrolled.events) {
    if (event.tick >= at) after.push({ tick: event.tick - at, bytes: event.bytes });
    else if (!isNote(event)) setUp.push({ tick: 0, bytes: event.bytes });
  }
  const { forever } = unrolled;
  let end = null;
  if (forever) {
    const lastPass = unrolled.truncated ? lastSoundTick(unrolled.events)
      : forever.end + (passes - 1) * (forever.end - forever.start);
    end = Math.max(0, time.seconds(lastPass) - time.seconds(at));
  }
  return { midi: writeSong(song.division, [...setUp, ...after]), end,
    loopStart: forever ? time.seconds(forever.start) : null };
}

const isNote = (event) => (event.bytes[0] & 0xe0) === 0x80;  // 0x8n and 0x9n
