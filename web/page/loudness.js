// Integrated loudness of stereo audio as ITU-R BS.1770 measures it: K-weighted
// (a high shelf and a high pass), mean square over 400 ms blocks that overlap
// by 75 %, gated at -70 LUFS and then 10 LU below the mean of the blocks left.
export const TARGET_LUFS = -16;
export const PEAK_CEILING = 10 ** (-1 / 20);  // -1 dBFS

// The two filters' coefficients at sample rate `rate` (the standard's 48 kHz
// ones, derived again from their analogue prototypes).
function kWeighting(rate) {
  let K = Math.tan(Math.PI * 1681.974450955533 / rate);
  let Q = 0.7071752369554196;
  const Vh = 10 ** (3.999843853973347 / 20);
  const Vb = Vh ** 0.4996667741545416;
  let a0 = 1 + K / Q + K * K;
  const shelf = { b: [(Vh + Vb * K / Q + K * K) / a0, 2 * (K * K - Vh) / a0, (Vh - Vb * K / Q + K * K) / a0],
    a: [2 * (K * K - 1) / a0, (1 - K / Q + K * K) / a0] };
  K = Math.tan(Math.PI * 38.13547087602444 / rate);
  Q = 0.5003270373238773;
  a0 = 1 + K / Q + K * K;
  const pass = { b: [1, -2, 1], a: [2 * (K * K - 1) / a0, (1 - K / Q + K * K) / a0] };
  return [shelf, pass];
}

// The K-weighted squares of one channel times `level`, summed per 100 ms step.
function weightedPowerSteps(samples, rate, step, { gain = 1, envelope = null }) {
  const stages = kWeighting(rate).map((f) => ({ ...f, x1: 0, x2: 0, y1: 0, y2: 0 }));
  const sums = new Float64Array(Math.ceil(samples.length / step));
  for (let i = 0; i < samples.length; i++) {
    let v = samples[i] * gain * (envelope ? envelope[i] : 1);
    for (const s of stages) {
      const y = s.b[0] * v + s.b[1] * s.x1 + s.b[2] * s.x2 - s.a[0] * s.y1 - s.a[1] * s.y2;
      s.x2 = s.x1; s.x1 = v; s.y2 = s.y1; s.y1 = y;
      v = y;
    }
    sums[Math.floor(i / step)] += v * v;
  }
  return sums;
}

// LUFS of the channels (Float32Arrays) brought to `level` ({ gain, envelope
// }, as evenOut gives it); -Infinity for silence.
export function integratedLoudness(channels, rate, level = {}) {
  const step = Math.round(rate / 10);
  const steps = channels.map((c) => weightedPowerSteps(c, rate, step, level));
  const blocks = [];
  for (let i = 0; i + 4 <= steps[0].length; i++) {
    let power = 0;
    for (const s of steps) power += (s[i] + s[i + 1] + s[i + 2] + s[i + 3]) / (4 * step);
    blocks.push(power);
  }
  const lufs = (power) => -0.691 + 10 * Math.log10(power);
  const mean = (values) => values.reduce((a, b) => a + b, 0) / values.length;
  const loud = blocks.filter((p) => lufs(p) > -70);
  if (loud.length === 0) return -Infinity;
  const relative = lufs(mean(loud)) - 10;
  const gated = loud.filter((p) => lufs(p) > relative);
  return lufs(mean(gated));
}

// The level that brings the channels to TARGET_LUFS with no sample above
// PEAK_CEILING: { gain, envelope }, sample i to be multiplied by gain and
// envelope[i]. The envelope, null when no sample would pass the ceiling, is a
// limiter that lowers the gain for the peak alone (closing over 2 ms before
// it, opening over 100 ms after); the gain is measured again and corrected
// twice, since limiting takes a little loudness away. The channels are left
// as they are, so that no copy of a song is held; silence gets a gain of 1.
export function evenOut(channels, rate) {
  const loudness = integratedLoudness(channels, rate);
  if (!Number.isFinite(loudness)) return { gain: 1, envelope: null };
  let gain = 10 ** ((TARGET_LUFS - loudness) / 20);
  let envelope = null;
  for (let pass = 0; pass < 3; pass++) {
    envelope = limiter(channels, gain, rate);
    const reached = integratedLoudness(channels, rate, { gain, envelope });
    if (Math.abs(reached - TARGET_LUFS) < 0.2) break;
    gain *= 10 ** ((TARGET_LUFS - reached) / 20);
  }
  return { gain, envelope };
}

// The gain envelope that keeps every sample times `gain` at or below
// PEAK_CEILING, or null when none passes it.
function limiter(channels, gain, rate) {
  const length = channels[0].length;
  const envelope = new Float32Array(length);
  let limited = false;
  for (let i = 0; i < length; i++) {
    let peak = 0;
    for (const c of channels) peak = Math.max(peak, Math.abs(c[i]));
    envelope[i] = peak * gain > PEAK_CEILING ? PEAK_CEILING / (peak * gain) : 1;
    limited ||= envelope[i] < 1;
  }
  if (!limited) return null;
  const release = 1 - Math.exp(-1 / (0.1 * rate));
  const attack = 1 - Math.exp(-1 / (0.002 * rate));
  for (let i = 1; i < length; i++) envelope[i] = Math.min(envelope[i], envelope[i - 1] + (1 - envelope[i - 1]) * release);
  for (let i = length - 2; i >= 0; i--) envelope[i] = Math.min(envelope[i], envelope[i + 1] + (1 - envelope[i + 1]) * attack);
  return envelope;
}
