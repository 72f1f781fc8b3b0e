// The piano roll: a song's notes (song.js), time in seconds along, pitch up,
// a colour per channel, drums (channel 10) in a band below, and the song's
// loops as shaded spans. A view shows `span` seconds from `from`: the whole
// song, or a part of it when zoomed in.
const DRUMS = 9;
const LEFT = 6;  // margin of the time axis, in pixels

// Spreading a long array into Math.min overflows the stack.
const lowest = (values) => values.reduce((a, b) => Math.min(a, b), Infinity);
const highest = (values) => values.reduce((a, b) => Math.max(a, b), -Infinity);

export const channelColour = (channel) => `hsl(${(channel * 137) % 360} 80% 62%)`;

// A step of 1, 2 or 5 times a power of ten giving a label every 90 pixels or more.
function secondsStep(duration, width) {
  const wanted = duration / Math.max(2, Math.floor(width / 90));
  const power = 10 ** Math.floor(Math.log10(wanted));
  return [1, 2, 5, 10].map((m) => m * power).find((step) => step >= wanted);
}

// Where a moment of the song is on a roll `width` pixels wide showing
// `span` seconds from `from`, and back.
export function rollScale(width, span, from = 0) {
  span = Math.max(span, 0.001);
  return {
    x: (seconds) => LEFT + ((seconds - from) / span) * (width - 2 * LEFT),
    seconds: (x) => Math.max(0, from + ((x - LEFT) / (width - 2 * LEFT)) * span),
  };
}

// Loops (loops.js's loopsOf) as shaded spans, with their count (∞ for ever).
function drawLoops(g, loops, x, top, bottom) {
  for (const { start, end, count, depth } of loops) {
    g.fillStyle = count === 0 ? '#f59e0b22' : '#38bdf822';
    g.fillRect(x(start), top, x(end) - x(start), bottom - top);
    g.fillStyle = count === 0 ? '#f59e0b' : '#38bdf8';
    g.fillRect(x(start), top, 2, bottom - top);
    g.fillRect(x(end) - 2, top, 2, bottom - top);
    g.fillText(count === 0 ? '∞ loop' : `${count}× loop`, x(start) + 4, top + 12 + depth * 13);
  }
}

// Muted channels are drawn faint.
export function drawRoll(canvas, model, { from = 0, span = model.duration, muted = new Set() } = {}) {
  const scale = globalThis.devicePixelRatio || 1;
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  canvas.width = Math.round(width * scale);
  canvas.height = Math.round(height * scale);
  const g = canvas.getContext('2d');
  g.setTransform(scale, 0, 0, scale, 0, 0);
  g.clearRect(0, 0, width, height);

  const { notes, loops } = model;
  const tonal = notes.filter((n) => n.channel !== DRUMS);
  const drums = notes.filter((n) => n.channel === DRUMS);
  const to = from + Math.max(span, 0.001);
  const { x } = rollScale(width, span, from);
  const shown = (n) => n.end >= from && n.start <= to;
  const axis = 18;  // time labels at the bottom
  const drumBand = drums.length ? Math.max(24, height * 0.18) : 0;
  const top = 6;
  const tonalBottom = height - axis - drumBand - (drumBand ? 4 : 0);

  g.font = '11px system-ui, sans-serif';
  g.fillStyle = '#9ca3af';
  g.strokeStyle = '#374151';
  const step = secondsStep(span, width);
  for (let i = Math.ceil(from / step); i * step <= to; i++) {
    const t = i * step;
    g.beginPath();
    g.moveTo(x(t) + 0.5, top);
    g.lineTo(x(t) + 0.5, height - axis);
    g.stroke();
    g.fillText(`${Number(t.toPrecision(6))} s`, Math.min(x(t) + 2, width - 30), height - 5);
  }
  drawLoops(g, loops, x, top, height - axis);
  if (notes.length === 0) {
    g.fillText('This song has no notes.', LEFT + 8, top + 16);
    return;
  }
  const colour = (channel) => (muted.has(channel) ? '#4b5563' : channelColour(channel));

  if (tonal.length) {
    const keys = tonal.map((n) => n.key);
    const low = lowest(keys) - 1;
    const high = highest(keys) + 1;
    const row = (tonalBottom - top) / (high - low + 1);
    // A channel at a time: setting the colour for each note costs more than drawing it.
    const byChannel = new Map();
    for (const note of tonal) {
      if (!shown(note)) continue;
      if (!byChannel.has(note.channel)) byChannel.set(note.channel, []);
      byChannel.get(note.channel).push(note);
    }
    for (const [channel, channelNotes] of byChannel) {
      g.fillStyle = colour(channel);
      for (const note of channelNotes)
        g.fillRect(x(note.start), top + (high - note.key) * row, Math.max(1.5, x(note.end) - x(note.start)),
          Math.max(1.5, row - 0.5));
    }
  }
  if (drums.length) {
    const bandTop = height - axis - drumBand;
    g.fillStyle = '#1f2937';
    g.fillRect(0, bandTop, width, drumBand);
    const keys = drums.map((n) => n.key);
    const low = lowest(keys);
    const range = highest(keys) - low + 1;
    g.fillStyle = colour(DRUMS);
    for (const note of drums)
      if (shown(note)) g.fillRect(x(note.start), bandTop + 2 + ((note.key - low) / range) * (drumBand - 6), 2, Math.max(2, (drumBand - 6) / range));
  }
}
