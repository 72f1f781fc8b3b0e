// The page's loop logic (web/page/loops.js) on small MIDI files made here:
// counted loops, loops for ever, nesting, a 117 without a 116, the lengths
// of renderings and the playhead's timeline.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { MAX_EVENTS, forPlaying, forRendering, forStreaming, loopsOf, readSong, unroll } from '../page/loops.js';

// A format 0 file, 96 ticks per quarter at the default tempo (0.5 s a
// quarter): items are [delta ticks, ...event bytes]; 'N k' is a note-on of
// key k, '116 v' and '117' the loop controllers.
function midi(...items) {
  const track = [];
  for (const item of items) {
    const [delta, ...bytes] = typeof item === 'string' ? [0, ...code(item)] : item;
    if (delta > 127) track.push(0x80 | (delta >> 7));
    track.push(delta & 0x7f, ...bytes);
  }
  track.push(0, 0xff, 0x2f, 0);
  return Uint8Array.of(...Buffer.from('MThd'), 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
    ...Buffer.from('MTrk'), 0, 0, track.length >> 8, track.length & 0xff, ...track);
}
function code(text) {
  const [kind, value] = text.split(' ');
  if (kind === 'N') return [0x90, Number(value), 100];
  if (kind === '116') return [0xb0, 116, Number(value)];
  if (kind === '117') return [0xb0, 117, 127];
  throw new Error(text);
}
const quarter = (text) => [96, ...code(text)];

// The note keys of the unrolled song with their ticks.
function played(bytes, passes = 1) {
  const { events } = unroll(readSong(bytes), passes);
  return events.filter((e) => e.bytes[0] === 0x90).map((e) => [e.bytes[1], e.tick]);
}

test('a counted loop plays its count of times in all, nested loops multiply, a 117 without a 116 means nothing', () => {
  const cases = [
    ['counted 3', midi('N 60', '116 3', quarter('N 62'), quarter('117'), 'N 64'),
      [[60, 0], [62, 96], [62, 288], [62, 480], [64, 576]]],
    ['count 1 plays once', midi('116 1', 'N 60', quarter('117'), 'N 62'), [[60, 0], [62, 96]]],
    ['nested 2 x 3', midi('116 2', 'N 60', '116 3', quarter('N 62'), quarter('117'), '117'),
      [[60, 0], [62, 96], [62, 288], [62, 480], [60, 576], [62, 672], [62, 864], [62, 1056]]],
    ['117 alone', midi('N 60', quarter('117'), quarter('N 62')), [[60, 0], [62, 192]]],
    ['116 never closed', midi('116 4', 'N 60', quarter('N 62')), [[60, 0], [62, 96]]],
    ['a loop of no length', midi('116 4', 'N 60', '117', quarter('N 62')), [[60, 0], [62, 96]]],
  ];
  for (const [name, bytes, notes] of cases) assert.deepEqual(played(bytes), notes, name);
});

test('a loop for ever plays the given passes and nothing after it; the player gets one pair of markers', () => {
  const song = midi('N 60', '116 0', quarter('N 62'), '116 2', quarter('N 64'), quarter('117'), '117', 'N 66');
  assert.deepEqual(played(song, 2),
    [[60, 0], [62, 96], [64, 192], [64, 384], [62, 576], [64, 672], [64, 864]]);
  const playing = forPlaying(song);
  const { events } = readSong(playing.midi);
  const markers = events.filter((e) => e.bytes[0] === 0xb0).map((e) => [e.bytes[1], e.bytes[2], e.tick]);
  assert.deepEqual(markers, [[116, 0, 0], [117, 127, 480]]);
  assert.deepEqual(playing.loop, { start: 0, end: 2.5 });
  assert.ok(!events.some((e) => e.bytes[0] === 0x90 && e.bytes[1] === 66), 'the note after the loop');
  assert.deepEqual(loopsOf(readSong(song)), [
    { start: 0.5, end: 1.5, count: 2, depth: 1 }, { start: 0, end: 1.5, count: 0, depth: 0 }]);
});

test('a rendering follows a loop for ever with the extra passes and a fade of 8 s, a song without one ends 3 s after its last event', () => {
  const forever = midi(quarter('N 60'), '116 0', [192, ...code('N 62')], [192, ...code('117')], quarter('N 64'));
  const lengths = [0, 1, 3].map((extra) => forRendering(forever, extra));
  // The loop runs from 0.5 s to 2.5 s.
  assert.deepEqual(lengths.map((r) => r.fadeFrom), [2.5, 4.5, 8.5]);
  assert.deepEqual(lengths.map((r) => r.length), [10.5, 12.5, 16.5]);
  // The music goes on through the fade: notes up to its end.
  const { events } = readSong(lengths[1].midi);
  assert.ok(events.at(-1).tick / 192 >= 12.5, `${events.at(-1).tick / 192} s`);

  const counted = forRendering(midi(quarter('N 60'), '116 2', quarter('N 62'), quarter('117'), quarter('N 64')), 3);
  assert.equal(counted.fadeFrom, null);
  assert.equal(counted.length, 3 + 3);  // the last note at 3 s
});

test('the playhead maps the unrolled song back to the song, and a moment of the song to where it first plays', () => {
  // A tempo of a quarter a second from the start; the loop is 1 s to 3 s, played twice.
  const song = midi([0, 0xff, 0x51, 3, 0x0f, 0x42, 0x40], quarter('116 2'), quarter('N 60'), quarter('117'), quarter('N 62'));
  const { toSong, fromSong, end } = forPlaying(song);
  assert.equal(end, 6);
  assert.deepEqual([0.5, 1.5, 3.5, 5.5].map(toSong), [0.5, 1.5, 1.5, 3.5]);
  assert.deepEqual([0.5, 1.5, 3.5].map(fromSong), [0.5, 1.5, 5.5]);
});

test('a stream from a moment keeps the tempo, controllers and programs set before it but not its notes, and writes a loop for ever out', () => {
  // A tempo of a quarter a second; the loop for ever runs from 1 s to 4 s.
  const tempo = [0, 0xff, 0x51, 3, 0x0f, 0x42, 0x40];
  const song = forPlaying(midi(tempo, [0, 0xc0, 5], 'N 60', quarter('116 0'), [0, 0xb0, 7, 90], 'N 62',
    [96, 0x80, 62, 0], quarter('N 64'), quarter('117'), quarter('N 66'))).midi;
  const setUp = [[0, 0xff, 0x51, 3, 0x0f, 0x42, 0x40], [0, 0xc0, 5], [0, 0xb0, 7, 90]];
  const pass = (at) => [[at, 0xb0, 7, 90], [at, 0x90, 62, 100], [at + 96, 0x80, 62, 0], [at + 192, 0x90, 64, 100]];
  const cases = [
    // from, passes: events as [tick, ...bytes] (96 a second), end, loop start
    [1.5, 1, [...setUp, [48, 0x80, 62, 0], [144, 0x90, 64, 100]], 2.5, 1],
    [2, 3, [...setUp, [0, 0x80, 62, 0], [96, 0x90, 64, 100], ...pass(192), ...pass(480)], 8, 1],
  ];
  for (const [from, passes, events, end, loopStart] of cases) {
    const stream = forStreaming(song, passes, from);
    assert.deepEqual(readSong(stream.midi).events.map((e) => [e.tick, ...e.bytes]), events, `from ${from} s`);
    assert.deepEqual([stream.end, stream.loopStart], [end, loopStart], `from ${from} s`);
  }
  const once = forStreaming(forPlaying(midi('N 60', quarter('N 62'))).midi, 4, 0.25);
  assert.deepEqual(readSong(once.midi).events.map((e) => [e.tick, ...e.bytes]), [[48, 0x90, 62, 100]]);
  assert.deepEqual([once.end, once.loopStart], [null, null]);
});

test('nested loops that would play without end stop at the cap, loops of nothing but loop controllers too', () => {
  const song = midi('116 127', '116 127', '116 127', '116 127', 'N 60', quarter('117'), '117', '117', '117');
  const { events, truncated } = unroll(readSong(song), 1);
  assert.equal(truncated, true);
  assert.ok(events.length > MAX_EVENTS / 3, `${events.length} events`);  // a note and two 117s in each pass
  const playing = forPlaying(song);
  assert.equal(playing.truncated, true);
  assert.equal(readSong(playing.midi).events.length, events.length);

  const empty = midi('116 127', '116 127', '116 127', '116 127', '116 127', quarter('117'), '117', '117', '117', '117', 'N 60');
  const cut = unroll(readSong(empty), 1);
  assert.equal(cut.truncated, true);
  assert.deepEqual(cut.events, []);
});

test('tracks of a format 1 file are merged in time order, running status read', () => {
  const track = (...bytes) => [...Buffer.from('MTrk'), 0, 0, 0, bytes.length, ...bytes];
  const bytes = Uint8Array.of(...Buffer.from('MThd'), 0, 0, 0, 6, 0, 1, 0, 2, 0, 96,
    ...track(0, 0x90, 60, 100, 96, 62, 100, 0, 0xff, 0x2f, 0),
    ...track(48, 0x91, 70, 100, 0, 0xff, 0x2f, 0));
  assert.deepEqual(readSong(bytes).events.map((e) => [e.tick, ...e.bytes]),
    [[0, 0x90, 60, 100], [48, 0x91, 70, 100], [96, 0x90, 62, 100]]);
});
