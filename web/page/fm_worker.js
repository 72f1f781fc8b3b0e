// The FM sound's rendering, off the page's thread: the module (fm.js) is
// loaded here on the first message that needs it.
//
// Messages, answered with the same `request` and `error` on failure:
// { request, ready: true } loads the module;
// { request, check: bank } whether the module reads the bank;
// { request, stream: { id, midi, bank, fill, loops, loop, from, rate } } opens a
// song (forPlaying's midi and loop) from `from` seconds and renders it ahead
// to the worklet's port, given before as { port }; a loop for ever plays
// `loops` more times (Infinity: on and on);
// { stop: true } ends the stream;
// { request, wav: { midi, bank, fill, extra, rate, frames } } renders at most
// `frames` of a song with its loops, answering { request, progress } on the
// way and { request, pcm, missing } at the end (fm.js's `missing`).
import { FmPlayer, loadFm } from './fm.js';
import { forStreaming } from './loops.js';

const PIECE = 4096;  // frames sent at a time
const AHEAD = 1.5;  // seconds rendered before the worklet plays them
const ENDLESS = 600;  // seconds of a loop for ever written out at a time
const NO_SONG = Uint8Array.of(0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
  0x4d, 0x54, 0x72, 0x6b, 0, 0, 0, 4, 0, 0xff, 0x2f, 0);

let port = null;
let stream = null;  // { id, input, bank, passes, endless, rate, player, left, sent, played, done, ... }

function open(s, from) {
  const { midi, end, loopStart } = forStreaming(s.input, s.passes, from);
  s.player?.close();
  s.player = new FmPlayer(s.module, midi, s.bank, s.rate, 0, { fillMissing: s.fill });
  s.left = s.endless && end !== null ? Math.round(end * s.rate) : Infinity;
  s.loopStart = loopStart;
  s.openedAt = s.sent;
}

// Renders until the worklet holds AHEAD seconds; an endless loop opens
// again at its start when its passes are written out.
function pump() {
  const s = stream;
  while (s && stream === s && !s.done && s.sent - s.played < AHEAD * s.rate) {
    const pcm = s.player.render(Math.min(PIECE, s.left));
    const frames = pcm.length / 2;
    s.left -= frames;
    s.sent += frames;
    if (frames) port.postMessage({ id: s.id, pcm }, [pcm.buffer]);
    if (frames === PIECE && s.left > 0) continue;
    if (s.endless && s.loopStart !== null && s.sent > s.openedAt) {
      open(s, s.loopStart);
    } else {
      s.done = true;
      s.player.close();
      port.postMessage({ id: s.id, end: true });
    }
  }
}

function stop() {
  if (stream && !stream.done) stream.player.close();
  stream = null;
}

async function answer({ ready, check, stream: song, wav }, request) {
  const module = await loadFm();
  if (ready) return {};
  if (check) {
    new FmPlayer(module, NO_SONG, new Uint8Array(check), 44100, 0).close();
    return {};
  }
  if (song) {
    stop();
    const { id, midi, bank, fill, loops, loop, from, rate } = song;
    const endless = loops === Infinity;
    // A loop for ever written out for ENDLESS seconds at least, opened again after.
    const body = loop ? Math.max(0.1, loop.end - loop.start) : 1;
    const s = { id, input: midi, bank: bank && new Uint8Array(bank), fill, module, rate, endless,
      passes: endless ? Math.max(2, Math.ceil(ENDLESS / body)) : 1 + loops, sent: 0, played: 0, done: false };
    open(s, from);
    stream = s;
    setTimeout(pump);
    return {};
  }
  const player = new FmPlayer(module, new Uint8Array(wav.midi), wav.bank && new Uint8Array(wav.bank), wav.rate, wav.extra,
    { fillMissing: wav.fill });
  try {
    const frames = Math.min(player.frames, wav.frames);
    const pcm = new Int16Array(2 * frames);
    for (let at = 0; at < frames;) {
      const piece = player.render(Math.min(1 << 16, frames - at));
      pcm.set(piece, 2 * at);
      at += piece.length / 2;
      postMessage({ request, progress: at / frames });
    }
    return { pcm, missing: player.missing(), transfer: [pcm.buffer] };
  } finally {
    player.close();
  }
}

onmessage = async ({ data }) => {
  if (data.port) {
    port = data.port;
    port.onmessage = ({ data: report }) => {
      if (stream && report.id === stream.id) {
        stream.played = report.played;
        pump();
      }
    };
    return;
  }
  if (data.stop) {
    stop();
    return;
  }
  try {
    const { transfer = [], ...result } = await answer(data, data.request);
    postMessage({ request: data.request, ...result }, transfer);
  } catch (error) {
    postMessage({ request: data.request, error: String(error.message ?? error) });
  }
};
