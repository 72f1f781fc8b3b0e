// A 16-bit PCM WAV file of stereo audio, made one second at a time, so that
// no more than a second of it need be held at once: a LIST/INFO chunk with
// its title and, for a song with a loop, a smpl chunk with the loop's first
// and last sample, as samplers and game engines read them.
const text = (view, at, value) => { for (let i = 0; i < value.length; i++) view.setUint8(at + i, value.charCodeAt(i)); };

function chunk(id, body) {
  const padded = body.length + (body.length & 1);
  const bytes = new Uint8Array(8 + padded);
  const view = new DataView(bytes.buffer);
  text(view, 0, id);
  view.setUint32(4, body.length, true);
  bytes.set(body, 8);
  return bytes;
}

function infoChunk(title) {
  const name = new TextEncoder().encode(`${title}\0`);
  const inam = chunk('INAM', name);
  const body = new Uint8Array(4 + inam.length);
  text(new DataView(body.buffer), 0, 'INFO');
  body.set(inam, 4);
  return chunk('LIST', body);
}

function smplChunk(rate, loop) {
  const body = new Uint8Array(36 + 24);
  const view = new DataView(body.buffer);
  view.setUint32(8, Math.round(1e9 / rate), true);  // sample period, ns
  view.setUint32(12, 60, true);  // unity note
  view.setUint32(28, 1, true);  // one loop
  view.setUint32(36 + 8, loop.start, true);
  view.setUint32(36 + 12, loop.end, true);  // the loop's last sample, included
  return chunk('smpl', body);
}

// The file's bytes in pieces, in order. channels: Float32Arrays, sample i
// times `gain` and `envelope[i]` (if any) and held to 16 bits; loop in
// samples, or null.
export function* wavPieces(channels, rate, { title, loop = null, gain = 1, envelope = null }) {
  const frames = channels[0].length;
  const dataBytes = frames * 4;
  const extra = [infoChunk(title), ...(loop ? [smplChunk(rate, loop)] : [])];
  const head = new Uint8Array(44);
  const view = new DataView(head.buffer);
  text(view, 0, 'RIFF');
  view.setUint32(4, 36 + dataBytes + extra.reduce((n, c) => n + c.length, 0), true);
  text(view, 8, 'WAVEfmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 2, true);
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * 4, true);
  view.setUint16(32, 4, true);
  view.setUint16(34, 16, true);
  text(view, 36, 'data');
  view.setUint32(40, dataBytes, true);
  yield head;
  const [left, right = left] = channels;
  const pcm16 = (sample) => Math.round(Math.max(-1, Math.min(32767 / 32768, sample)) * 32768);
  for (let from = 0; from < frames; from += rate) {
    const to = Math.min(frames, from + rate);
    const piece = new Uint8Array((to - from) * 4);
    const pcm = new DataView(piece.buffer);
    for (let i = from; i < to; i++) {
      const level = gain * (envelope ? envelope[i] : 1);
      pcm.setInt16((i - from) * 4, pcm16(left[i] * level), true);
      pcm.setInt16((i - from) * 4 + 2, pcm16(right[i] * level), true);
    }
    yield piece;
  }
  yield* extra;
}

// The whole file as a Blob.
export const wavBlob = (pieces) => new Blob([...pieces], { type: 'audio/wav' });
