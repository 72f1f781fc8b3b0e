#include "opl3.h"

#include <algorithm>
#include <cmath>
#include <utility>

// Inlined into the per-sample loop, whatever the compiler's size limits.
#if defined(__GNUC__)
#define VARNOOK_HOT inline __attribute__((always_inline))
#else
#define VARNOOK_HOT inline
#endif

namespace varnook::synth {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The chip's two ROMs, as the formulas they were made from: a quarter sine
// in log2 (8.8 fixed point, attenuation) and the fraction of 2^x.
struct Tables {
  std::array<uint16_t, 256> logsin{};
  std::array<uint16_t, 256> exp{};
  Tables() {
    for (int i = 0; i < 256; ++i) {
      double s = std::sin((i + 0.5) * kPi / 512.0);
      logsin[i] = static_cast<uint16_t>(std::lround(-std::log2(s) * 256.0));
      exp[i] = static_cast<uint16_t>(std::lround((std::exp2(i / 256.0) - 1.0) * 1024.0));
    }
  }
};
const Tables tables;

// A waveform's level (8.8 log2 attenuation) for none: outputs are 0 from
// level 0xC00 on, and this plus any envelope stays below kNegative.
constexpr uint32_t kSilentLevel = 0x1000;
// Added to a level whose output is negative.
constexpr uint32_t kNegative = 0x2000;

// An operator's output by its waveform's level plus the envelope's (up to
// 0x1FF << 3), the sign included: 2^(-level/256) scaled to 12 bits, its bits
// inverted on the negative half, so silence there is -1. One lookup in place
// of the shifts, the clamp and the sign on each operator's sample.
struct ExpTable {
  int16_t out[2 * kNegative];
  ExpTable() {
    for (uint32_t level = 0; level < kNegative; ++level) {
      int v = ((tables.exp[(level & 0xFF) ^ 0xFF] | 0x400) << 1) >> (level >> 8);
      out[level] = static_cast<int16_t>(v);
      out[kNegative + level] = static_cast<int16_t>(~v);
    }
  }
};
const ExpTable exps;

// Each waveform's log level and sign by phase: the level, plus kNegative on
// the negative half.
struct WaveTable {
  uint16_t entry[8][1024];
  WaveTable() {
    for (int ws = 0; ws < 8; ++ws)
      for (uint32_t phase = 0; phase < 1024; ++phase) entry[ws][phase] = shape(uint8_t(ws), phase);
  }
  static uint16_t shape(uint8_t ws, uint32_t phase) {
    bool negative = false;
    uint32_t idx, level = 0;
    switch (ws) {
      // The sine (0), its positive half (1) and its absolute value (2).
      case 1:
        if (phase & 0x200) return kSilentLevel;
        [[fallthrough]];
      case 0: negative = phase & 0x200; [[fallthrough]];
      case 2:
        idx = phase & 0xFF;
        if (phase & 0x100) idx ^= 0xFF;
        level = tables.logsin[idx];
        break;
      case 3:
        if (phase & 0x100) return kSilentLevel;
        level = tables.logsin[phase & 0xFF];
        break;
      case 4: case 5:
        if (phase & 0x200) return kSilentLevel;
        if (ws == 4) negative = phase & 0x100;
        idx = phase & 0x7F;
        if (phase & 0x80) idx ^= 0x7F;  // mirrored before doubling: even steps
        level = tables.logsin[idx << 1];
        break;
      case 6:
        negative = phase & 0x200;
        break;
      default: {
        negative = phase & 0x200;
        uint32_t x = phase & 0x1FF;
        if (negative) x ^= 0x1FF;
        level = x << 3;
        break;
      }
    }
    return uint16_t((negative ? kNegative : 0) + level);
  }
};
const WaveTable waves;

// By waveform, its quarters (bit n: phase 0x100 * n on) whose output is
// negative, so -1 when the operator is all but silent.
constexpr uint8_t kNegativeQuarters[8] = {0xC, 0, 0, 0, 0x2, 0, 0xC, 0xC};

// Where the envelope timer stands at reset, which sets which samples the
// slow rates step on.
constexpr uint32_t kEnvelopeTimerStart = static_cast<uint32_t>(-3);
// The noise register's contents at reset.
constexpr uint32_t kNoiseStart = 0x7A99F;
// Twice the frequency multiple of register 0x20 bits 3-0.
constexpr uint8_t kMult2[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};
// Attenuation by the top four F-number bits at block 8, 0.75 dB units.
constexpr uint8_t kKsl[16] = {0, 32, 40, 45, 48, 51, 53, 55, 56, 58, 59, 60, 61, 62, 63, 64};
// KSL field to right shift: off, 3 dB, 1.5 dB, 6 dB per octave.
constexpr uint8_t kKslShift[4] = {8, 1, 2, 0};
// Envelope steps over eight timer ticks, by the rate's two low bits.
constexpr uint8_t kSteps[4][8] = {
    {0, 1, 0, 1, 0, 1, 0, 1}, {0, 1, 0, 1, 1, 1, 0, 1},
    {0, 1, 1, 1, 0, 1, 1, 1}, {0, 1, 1, 1, 1, 1, 1, 1}};
// Rates 13 and 14: steps of 1 or 2 each sample, doubled at 14; rate 15
// steps by 4 whatever its low bits.
constexpr uint8_t kFastSteps[4][8] = {
    {1, 1, 1, 1, 1, 1, 1, 1}, {2, 2, 1, 1, 1, 1, 1, 1},
    {2, 2, 1, 1, 2, 2, 1, 1}, {2, 2, 2, 2, 2, 2, 1, 1}};

// The envelope timer's low bits that must be 0 for a step at a rate (0-63):
// 0 at rates that step every sample.
constexpr uint16_t tick_mask(int eff) { return uint16_t(eff && eff < 48 ? (1u << (12 - (eff >> 2))) - 1 : 0); }

// Register offset within an array (0x00-0x15) to operator slot 0-17.
int slot_of(uint8_t offset) {
  int group = offset >> 3, pos = offset & 7;
  if (group > 2 || pos > 5) return -1;
  return (group * 3 + pos % 3) * 2 + pos / 3;
}

// The first channel of each 4-operator pair, by bit of register 0x104.
constexpr int kPairFirst[6] = {0, 1, 2, 9, 10, 11};
// By channel, its pair's bit in register 0x104, else -1.
constexpr int8_t kPairOf[18] = {0, 1, 2, 0, 1, 2, -1, -1, -1, 3, 4, 5, 3, 4, 5, -1, -1, -1};

// How a voice's operators connect: which take the one before them as their
// modulation, and which are summed into each of its two outputs.
struct Connection {
  uint8_t count;   // 2 or 4 operators
  uint8_t chain;   // bit k: operator k is modulated by operator k - 1
  uint8_t sum[2];  // bit k: operator k is in output 0, 1
};
// A pair's connection (its first channel's CNT, plus its second's times 2):
// the operators that modulate none are heard, at the second channel.
constexpr Connection pair_connection(int alg) {
  uint8_t chain = uint8_t((alg & 1 ? 0 : 2) | (alg == 2 ? 0 : 4) | (alg == 3 ? 0 : 8));
  return {4, chain, {0, uint8_t(~(chain >> 1) & 0xF)}};
}
// A pair whose first channel went back to two operators (CNT cnt) while
// its second still holds the pair's connection: the first is heard on its
// own as well, its carrier still modulating the second's operator.
constexpr Connection tap_connection(int cnt, int alg) {
  Connection c = pair_connection(alg);
  c.chain = uint8_t((c.chain & ~2) | (cnt ? 0 : 2));
  c.sum[0] = uint8_t(cnt ? 3 : 2);
  return c;
}
enum : int { kFm, kAdd, kPair, kTap = kPair + 4, kConnections = kTap + 8 };
constexpr Connection kConnection[kConnections] = {
    {2, 2, {0, 2}},     {2, 0, {1, 2}},     pair_connection(0), pair_connection(1),
    pair_connection(2), pair_connection(3), tap_connection(0, 0), tap_connection(0, 1),
    tap_connection(0, 2), tap_connection(0, 3), tap_connection(1, 0), tap_connection(1, 1),
    tap_connection(1, 2), tap_connection(1, 3)};
// A kernel's kind: its connection times 4, plus 2 with feedback, plus 1
// quiet; then the two rhythm voices of channels 7 and 8.
enum : int { kQuietKinds = 4 * kTap, kHihatSnare = 4 * kConnections, kTomCymbal, kKinds };

}  // namespace

// Registers.

Opl3::Opl3() { reset(); }

void Opl3::reset() {
  ops_ = {};
  chs_ = {};
  fourop_ = 0;
  opl3_ = false;
  nts_ = false;
  rhythm_ = 0;
  dirty_ = relink_ = true;
  eg_timer_ = kEnvelopeTimerStart;
  samples_ = 0;
  noise_ = kNoiseStart;
  trem_pos_ = vib_pos_ = 0;
  tremolo_ = tremolo_depth_ = 0;
  right_ = carry_left_ = carry_right_ = 0;
}

void Opl3::write(uint16_t reg, uint8_t value) {
  dirty_ = true;
  int array = (reg >> 8) & 1;
  uint8_t r = reg & 0xFF;
  if (array == 1 && r == 0x04) {
    fourop_ = value & 0x3F;
  } else if (array == 1 && r == 0x05) {
    opl3_ = value & 1;
  } else if (array == 0 && r == 0x08) {
    nts_ = value & 0x40;
  } else if (array == 0 && r == 0xBD) {
    relink_ |= (rhythm_ ^ value) & 0x20;
    rhythm_ = value;
    update_keys();
  } else if (uint8_t base = r & 0xE0; base == 0x20 || base == 0x40 || base == 0x60 || base == 0x80 || base == 0xE0) {
    int slot = slot_of(r & 0x1F);
    if (slot >= 0) write_operator(array * 18 + slot, base, value);
  } else if ((base == 0xA0 || base == 0xC0) && (r & 0x0F) <= 8) {
    write_channel(array * 9 + (r & 0x0F), r & 0xF0, value);
    if ((r & 0xF0) == 0xB0) update_keys();
  }
}

void Opl3::write_operator(int op, uint8_t base, uint8_t value) {
  Operator& o = ops_[op];
  switch (base) {
    case 0x20:
      o.am = value >> 7;
      o.vib = (value >> 6) & 1;
      o.egt = (value >> 5) & 1;
      o.ksr = (value >> 4) & 1;
      o.mult = value & 0x0F;
      break;
    case 0x40:
      o.ksl = value >> 6;
      o.tl = value & 0x3F;
      break;
    case 0x60:
      o.ar = value >> 4;
      o.dr = value & 0x0F;
      break;
    case 0x80:
      o.sl = value >> 4;
      o.rr = value & 0x0F;
      break;
    default:
      // OPL2 mode has four waveforms, as the write finds it.
      o.ws = value & 7;
      o.wave = opl3_ ? o.ws : (o.ws & 3);
      break;
  }
}

void Opl3::write_channel(int ch, uint8_t base, uint8_t value) {
  Channel& c = chs_[ch];
  if (base == 0xC0) {
    c.cnt = value & 1;
    c.fb = (value >> 1) & 7;
    // OPL2 mode sends every channel to both sides, as the write finds it.
    c.outputs = opl3_ ? value >> 4 : 0x3;
    latch_pair(ch);
    relink_ = true;
    return;
  }
  // As 0x104 is now, a pair's first channel sets the frequency and key of
  // both, and the second's own writes are ignored: each write hands on the
  // whole F-number, 0xB0's also block and key.
  auto paired_second = [&](int k) { return opl3_ && k < 18 && k % 9 >= 3 && kPairOf[k] >= 0 && (fourop_ >> kPairOf[k] & 1); };
  if (paired_second(ch)) return;
  set_frequency(c, base, value);
  if (paired_second(ch + 3)) {
    Channel& second = chs_[ch + 3];
    second.fnum = c.fnum;
    second.nts = c.nts;
    if (base == 0xB0) {
      second.block = c.block;
      second.key = c.key;
    }
  }
}

void Opl3::set_frequency(Channel& c, uint8_t base, uint8_t value) {
  c.nts = nts_;  // the note-select bit as the frequency's write finds it
  if (base == 0xA0) {
    c.fnum = (c.fnum & 0x300) | value;
  } else {
    c.fnum = (c.fnum & 0xFF) | ((value & 3) << 8);
    c.block = (value >> 2) & 7;
    c.key = (value >> 5) & 1;
  }
}

// 0x104 and 0x105 pair channels only at a 0xC0 write to either of the pair:
// both then take the pair's connection. A channel written outside a pair
// stands alone, its partner as it was.
void Opl3::latch_pair(int ch) {
  int p = kPairOf[ch];
  if (p < 0) return;
  if (!opl3_ || !(fourop_ >> p & 1)) {
    chs_[ch].role = kAlone;
    return;
  }
  Channel &a = chs_[kPairFirst[p]], &b = chs_[kPairFirst[p] + 3];
  a.role = kFirst;
  b.role = kSecond;
  a.alg = b.alg = uint8_t(a.cnt | (b.cnt << 1));
}

// Each key's edges as they are written: a key-off and key-on between two
// samples restart the note, a key-on and key-off start it and let it go.
void Opl3::update_keys() {
  static constexpr uint8_t kRhythmBit[6] = {0x10, 0x10, 0x01, 0x08, 0x04, 0x02};
  bool rhythm = rhythm_ & 0x20;
  for (int op = 0; op < 36; ++op) {
    int ch = op / 2;
    uint8_t key = chs_[ch].key ? 1 : 0;
    if (rhythm && ch >= 6 && ch <= 8 && (rhythm_ & kRhythmBit[op - 12])) key |= 2;
    Operator& o = ops_[op];
    if (key && !o.key) o.edges |= kRose;
    if (!key && o.key) o.edges |= kFell;
    o.key = key;
  }
}

// Channel and operator state.

// After register writes: each operator's worked-out values, the keys' edges
// (attack from the start of the wave, or release), and the voices.
void Opl3::relayout() {
  dirty_ = false;
  for (int op = 0; op < 36; ++op) {
    const Channel& c = chs_[op / 2];
    Operator& o = ops_[op];
    o.fnum = c.fnum;
    o.block = c.block;
    o.inc = (((uint32_t(c.fnum) << c.block) >> 1) * kMult2[o.mult]) >> 1;
    uint32_t att = o.tl << 2;
    if (o.ksl) {
      int ksl = (kKsl[c.fnum >> 6] << 2) - ((8 - c.block) << 5);
      if (ksl > 0) att += static_cast<uint32_t>(ksl) >> kKslShift[o.ksl];
    }
    o.att = static_cast<uint16_t>(att);
    // A new rate for the stage it is in, or a new sustain level, counts
    // from the sample after the next.
    uint8_t was = o.rate[o.stage];
    o.rate[kAttack] = static_cast<uint8_t>(effective_rate(o, c, o.ar));
    o.rate[kDecay] = static_cast<uint8_t>(effective_rate(o, c, o.dr));
    o.rate[kSustain] = static_cast<uint8_t>(o.egt ? 0 : effective_rate(o, c, o.rr));
    o.rate[kRelease] = static_cast<uint8_t>(effective_rate(o, c, o.rr));
    if (!o.stale && (o.rate[o.stage] != was || o.sl != o.eg_sl)) {
      o.stale = true;
      o.stale_rate = was;
    }
    for (int stage = kAttack; stage <= kRelease; ++stage) o.tick_mask[stage] = tick_mask(o.rate[stage]);

    if (o.edges & kRose) {
      // The phase starts again at once. The stage it was in takes this
      // sample's step and the attack counts from the next; the fastest
      // attack is at full level at once.
      bool fast = o.rate[kAttack] >= 60;
      o.phase = 0;
      o.switching = o.key && !fast;
      o.next_stage = kAttack;
      if (fast) o.env = 0, o.stage = kAttack;
      // Let go in the sample it began: released from the next.
      o.hold = !o.key;
      if (!o.key) o.stage = kRelease;
    } else if (o.edges & kFell) {
      // The stage it was in takes this sample's step; the release counts
      // from the next.
      o.switching = true;
      o.next_stage = kRelease;
    }
    o.edges = 0;
  }
  set_vibrato_steps();
  if (relink_) lay_out_voices();
  relink_ = false;
  relaid_ = true;
}

int Opl3::effective_rate(const Operator& o, const Channel& ch, uint8_t r) const {
  int ksv = (ch.block << 1) | ((ch.fnum >> (ch.nts ? 8 : 9)) & 1);
  if (!o.ksr) ksv >>= 2;
  return r ? std::min(63, r * 4 + ksv) : 0;
}

// The voices as the channels' roles and rhythm mode connect them. Each
// output is summed at its channel's slot: on the left, carriers of channels
// 6-17 and modulators of 9-17 come after the sum's slot; on the right, the
// carriers of 15-17.
void Opl3::lay_out_voices() {
  auto output = [&](int ch, bool carrier, int gain) {
    uint8_t outs = chs_[ch].outputs;
    Output o;
    o.left = uint8_t(gain * (outs & 1));
    o.right = uint8_t(gain * ((outs >> 1) & 1));
    o.late_left = carrier ? ch >= 6 : ch >= 9;
    o.late_right = carrier && ch >= 15;
    return o;
  };
  const bool rhythm = rhythm_ & 0x20;
  voice_count_ = 0;
  for (int ch = 0; ch < 18; ++ch) {
    const Channel& c = chs_[ch];
    Voice v;
    v.ops[0] = uint8_t(2 * ch);
    v.ops[1] = uint8_t(2 * ch + 1);
    v.fb = c.fb;
    int conn = -1;
    if (rhythm && ch >= 6 && ch <= 8) {
      // Each rhythm voice sounds at twice an operator's level. The bass
      // drum is channel 6's voice, heard at its carrier alone; hi-hat and
      // snare drum, tom-tom and top cymbal take channels 7 and 8's
      // operators, hi-hat and top cymbal each the other's phase as well.
      if (ch == 6) {
        conn = c.cnt ? kAdd : kFm;
        v.out[1] = output(ch, true, 2);
      } else {
        v.kind = uint8_t(ch == 7 ? kHihatSnare : kTomCymbal);
        v.ops[2] = ch == 7 ? 17 : 14;
        v.borrowed = 1;
        v.fb = 0;
        v.sum[0] = 1;
        v.sum[1] = 2;
        v.out[0] = output(ch, false, 2);
        v.out[1] = output(ch, true, 2);
      }
    } else if (c.role == kSecond) {
      continue;  // in its first channel's voice
    } else if (kPairOf[ch] >= 0 && ch % 9 < 3 && chs_[ch + 3].role == kSecond) {
      int alg = chs_[ch + 3].alg;
      conn = c.role == kFirst ? kPair + alg : kTap + 4 * c.cnt + alg;
      v.ops[2] = uint8_t(2 * ch + 6);
      v.ops[3] = uint8_t(2 * ch + 7);
      v.count = 4;
      v.out[0] = output(ch, true, 1);
      v.out[1] = output(ch + 3, true, 1);
    } else {
      // A pair's first channel whose second stands alone is heard nowhere.
      int gain = c.role == kFirst ? 0 : 1;
      conn = (c.role == kFirst ? c.alg & 1 : c.cnt) ? kAdd : kFm;
      v.out[0] = output(ch, false, gain);
      v.out[1] = output(ch, true, gain);
    }
    if (conn >= 0) {
      v.kind = uint8_t(4 * conn);
      v.sum[0] = kConnection[conn].sum[0];
      v.sum[1] = kConnection[conn].sum[1];
    }
    v.counted = uint8_t(v.sum[0] | v.sum[1] | (v.fb ? 1 : 0));
    voices_[voice_count_++] = v;
  }
}

// Envelope and phase generators.

namespace {

// The envelope's step at a rate (0-63) when the envelope timer stands at
// `timer`: 0 off the rate's ticks.
inline int envelope_step(int eff, uint32_t timer) {
  if (!eff) return 0;
  int hi = eff >> 2, lo = eff & 3;
  if (hi < 12) {
    int shift = 12 - hi;
    return (timer & ((1u << shift) - 1)) == 0 ? kSteps[lo][(timer >> shift) & 7] : 0;
  }
  if (hi == 12) return kSteps[lo][timer & 7];
  if (hi < 15) return kFastSteps[lo][timer & 7] << (hi - 13);
  return 4;
}

// The noise register's next state: 23 bits, its new bit the taps 1, 8, 9
// and 23 inverted.
inline uint32_t next_noise(uint32_t r) {
  return ((r << 1) | (1 ^ ((r ^ (r >> 7) ^ (r >> 8) ^ (r >> 22)) & 1))) & 0x7FFFFF;
}

}  // namespace

// Each operator's phase step for the vibrato's position, worked out when
// that position or the registers change rather than on every sample.
void Opl3::set_vibrato_steps() {
  for (Operator& o : ops_) {
    uint32_t inc = o.inc;
    if (o.vib) {
      int32_t f = o.fnum;
      int32_t range = (f >> 7) & 7;
      int32_t delta = 0;
      switch (vib_pos_ & 3) {
        case 1:
        case 3: delta = range >> 1; break;
        case 2: delta = range; break;
        default: break;
      }
      if (!(rhythm_ & 0x40)) delta >>= 1;
      if (vib_pos_ & 4) delta = -delta;
      f += delta;
      inc = (((static_cast<uint32_t>(f) << o.block) >> 1) * kMult2[o.mult]) >> 1;
    }
    o.step_inc = inc;
  }
}

VARNOOK_HOT void Opl3::clock_envelope(Operator& o, uint32_t timer) {
  // A stage found at its end, attack at 0 or decay at the sustain level,
  // gives way to the next without a step.
  if (at_stage_end(o)) {
    o.stage = static_cast<Stage>(o.stage + 1);
    return;
  }
  int eff = o.stale ? o.stale_rate : o.rate[o.stage];
  if (eff == 0 || (timer & tick_mask(eff)) != 0) return;
  int inc = envelope_step(eff, timer);
  int env = o.env;
  if (o.stage == kAttack) {
    // The fastest rates reach full level at key-on only; raised to them
    // during an attack, they step.
    env = std::max(env + (((~env) * inc) >> 3), 0);
  } else {
    env = std::min(env + inc, 0x1FF);
  }
  o.env = static_cast<uint16_t>(env);
}

VARNOOK_HOT void Opl3::clock_operator(Operator& o, uint32_t timer) {
  if (o.switching) {
    if (!o.hold && !silent(o)) clock_envelope(o, timer);
    o.hold = o.switching = false;
    o.stage = o.next_stage;
  } else if (o.hold) {
    o.hold = false;
  } else if (!silent(o)) {  // silence stays so
    clock_envelope(o, timer);
  }
  o.stale = false;
  o.eg_sl = o.sl;
}

// Whether clocking the envelope now changes it even off the rate's ticks:
// attack at 0 or decay at the sustain level go on to the next stage.
VARNOOK_HOT bool Opl3::at_stage_end(const Operator& o) const {
  switch (o.stage) {
    case kAttack: return o.env == 0;
    case kDecay: return (o.env >> 4) >= (o.eg_sl == 15 ? 31 : o.eg_sl);
    default: return false;
  }
}

// The first sample from `from` on (counted from the block's start at
// envelope timer `timer`) at which clocking the operator can change it: the
// next tick of its stage's rate, unless its stage ends sooner, or at once
// when a stage start waits; n if none.
VARNOOK_HOT std::size_t Opl3::next_envelope_change(const Operator& o, uint32_t timer, std::size_t from,
                                                   std::size_t n) const {
  if (o.hold || o.switching || o.stale) return from;
  if (silent(o)) return n;
  if (at_stage_end(o)) return from;
  int eff = o.rate[o.stage];
  if (!eff) return n;
  uint32_t mask = o.tick_mask[o.stage];
  std::size_t i = from + ((0u - (timer + static_cast<uint32_t>(from))) & mask);
  // A tick whose step is 0 changes nothing.
  while (i < n && envelope_step(eff, timer + static_cast<uint32_t>(i)) == 0) i += mask + 1;
  return std::min(i, n);
}

// An operator's envelope through the samples of the block from `first`,
// clocked only where it can change.
void Opl3::idle(Operator& o, uint32_t timer, std::size_t first, std::size_t n) {
  for (std::size_t i = first; i < n; i = next_envelope_change(o, timer, i + 1, n))
    clock_operator(o, timer + static_cast<uint32_t>(i));
}

// The attenuation an operator's waveform level is added to, until its
// envelope next changes: envelope, TL and KSL, and tremolo.
VARNOOK_HOT uint32_t Opl3::level_of(const Operator& o) const {
  return std::min<uint32_t>(o.env + o.att + (o.am ? tremolo_ : 0), 0x1FF) << 3;
}

// Timers that run once a sample: envelope, LFOs, noise.
void Opl3::advance(uint32_t n) {
  eg_timer_ += n;
  // The LFOs' clock starts two samples after reset. Tremolo is a triangle
  // 0..105..1 stepping every 64 samples; vibrato has 8 steps of 1024. The
  // tremolo's attenuation is worked out for the next sample with the depth
  // bit of now.
  samples_ += n;
  uint32_t lfo = samples_ >= 2 ? samples_ - 2 : 0;
  uint32_t k = (lfo >> 6) % 210;
  trem_pos_ = static_cast<uint8_t>(k <= 105 ? k : 210 - k);
  uint8_t vib_pos = (lfo >> 10) & 7;
  if (vib_pos != vib_pos_) {
    vib_pos_ = vib_pos;
    set_vibrato_steps();
  }
  tremolo_depth_ = rhythm_ & 0x80;
  tremolo_ = static_cast<uint8_t>(tremolo_depth_ ? trem_pos_ >> 2 : trem_pos_ >> 4);
  // Eight steps at once: each new bit is the one before it XOR the inverted
  // taps 8, 9 and 23 back, which the register holds for all eight.
  for (; n >= 8; n -= 8) {
    uint32_t bits = ~(noise_ ^ (noise_ >> 1) ^ (noise_ >> 15)) & 0xFF;
    bits ^= bits >> 1;
    bits ^= bits >> 2;
    bits ^= bits >> 4;
    if (noise_ & 1) bits ^= 0xFF;
    noise_ = ((noise_ << 8) | bits) & 0x7FFFFF;
  }
  for (; n; --n) noise_ = next_noise(noise_);
}

// Output.

namespace {

// An operator's state while its voice runs through a block: phase and
// outputs held here, the envelope's attenuation fixed between its steps.
struct Live {
  uint32_t phase, inc;
  // Envelope, TL, KSL and tremolo, in the wave table's units; for a quiet
  // operator its waveform's negative quarters.
  uint32_t level;
  const uint16_t* wave;
  int32_t out, last;
};

// The operator's output at a phase index. kQuiet: the operator is
// attenuated so far that only its sign is left, 0 or -1, which the index's
// quarter gives without a lookup.
template <bool kQuiet>
VARNOOK_HOT int32_t emit(Live& o, uint32_t idx) {
  idx &= 0x3FF;
  int32_t v = kQuiet ? -static_cast<int32_t>((o.level >> (idx >> 8)) & 1) : exps.out[o.wave[idx] + o.level];
  o.last = o.out;
  o.out = v;
  return v;
}

// The phase's step, then the output at the phase plus the modulation.
template <bool kQuiet>
VARNOOK_HOT int32_t sound(Live& o, uint32_t modulation) {
  o.phase += o.inc;  // whole cycles fall away in the index's mask
  return emit<kQuiet>(o, (o.phase >> 9) + modulation);
}

// One sample of a voice by its connection. With kFeedback the first
// operator's modulation is (out + last) >> shift.
template <int kConn, bool kFeedback, bool kQuiet>
VARNOOK_HOT void connect(Live* o, int shift, int32_t& out0, int32_t& out1) {
  constexpr Connection c = kConnection[kConn];
  int32_t v[4] = {};
  v[0] = sound<kQuiet>(o[0], kFeedback ? static_cast<uint32_t>((o[0].out + o[0].last) >> shift) : 0);
  v[1] = sound<kQuiet>(o[1], c.chain & 2 ? static_cast<uint32_t>(v[0]) : 0);
  if constexpr (c.count == 4) {
    v[2] = sound<kQuiet>(o[2], c.chain & 4 ? static_cast<uint32_t>(v[1]) : 0);
    v[3] = sound<kQuiet>(o[3], c.chain & 8 ? static_cast<uint32_t>(v[2]) : 0);
  }
  auto sum = [&](uint8_t m) {
    return (m & 1 ? v[0] : 0) + (m & 2 ? v[1] : 0) + (m & 4 ? v[2] : 0) + (m & 8 ? v[3] : 0);
  };
  if constexpr (c.sum[0] != 0) out0 = sum(c.sum[0]);
  out1 = sum(c.sum[1]);
}

// The bit the hi-hat and top cymbal phases share, from the hi-hat
// operator's phase index p and the top cymbal's q.
inline uint32_t ring(uint32_t p, uint32_t q) { return (((p >> 2) ^ (p >> 7)) | (p >> 3) | ((q >> 3) ^ (q >> 5))) & 1; }

// Hi-hat (o[0]) and snare drum (o[1]) from the hi-hat's phase, the top
// cymbal's (o[2]) before its step, and the noise bit.
VARNOOK_HOT void hihat_snare(Live* o, uint32_t noise, int32_t& out0, int32_t& out1) {
  uint32_t cymbal = o[2].phase >> 9;
  for (int k = 0; k < 3; ++k) o[k].phase += o[k].inc;
  uint32_t hh = o[0].phase >> 9, bit = ring(hh, cymbal), b8 = (hh >> 8) & 1;
  out0 = emit<false>(o[0], (bit << 9) | ((bit ^ noise) ? 0x34 : 0xD0));
  out1 = emit<false>(o[1], (b8 << 9) | ((b8 ^ noise) << 8));
}

// Tom-tom (o[0]), a plain operator, and top cymbal (o[1]), whose phase
// takes the hi-hat's (o[2]) after their steps.
VARNOOK_HOT void tom_cymbal(Live* o, int32_t& out0, int32_t& out1) {
  out0 = sound<false>(o[0], 0);
  o[1].phase += o[1].inc;
  o[2].phase += o[2].inc;
  out1 = emit<false>(o[1], (ring(o[2].phase >> 9, o[1].phase >> 9) << 9) | 0x100);
}

template <int kKind, typename Run>
VARNOOK_HOT void voice_sample(Live* o, Run& r, std::size_t i) {
  if constexpr (kKind == kHihatSnare) {
    hihat_snare(o, r.noise[i], r.out[0][i], r.out[1][i]);
  } else if constexpr (kKind == kTomCymbal) {
    tom_cymbal(o, r.out[0][i], r.out[1][i]);
  } else {
    connect<kKind / 4, (kKind & 2) != 0, (kKind & 1) != 0>(o, r.shift, r.out[0][i], r.out[1][i]);
  }
}

// Samples [from, to) of one voice, or of two alike at once: the second's
// chain of lookups runs while the first's waits.
// The operators a kind of voice runs: its own, and a rhythm voice's
// borrowed phase.
template <int kKind>
constexpr int kLive = kKind >= kHihatSnare ? 3 : kConnection[kKind / 4].count;
// Kinds that are never run, to keep the code small: quiet two-operator FM,
// which render_quiet_fm renders, and quiet half-undone pairs.
constexpr bool used(int kind) { return kind >= kHihatSnare || !(kind & 1) || (kind / 4 != kFm && kind / 4 < kTap); }
// Kinds common enough to be run two voices at once.
constexpr bool pairable(int kind) { return kind < 4 * kTap && !(kind & 1); }

// Samples [from, to) of one voice, or of two alike at once: the second's
// chain of lookups runs while the first's waits.
template <int kKind, typename Run>
void render_samples(Run& r, Run* q, std::size_t from, std::size_t to) {
  if constexpr (used(kKind)) {
    constexpr int kCount = kLive<kKind>;
    Live a[4], b[4];
    for (int k = 0; k < kCount; ++k) a[k] = r.live[k];
    if (pairable(kKind) && q) {
      for (int k = 0; k < kCount; ++k) b[k] = q->live[k];
      for (std::size_t i = from; i < to; ++i) {
        voice_sample<kKind>(a, r, i);
        voice_sample<kKind>(b, *q, i);
      }
      for (int k = 0; k < kCount; ++k) q->live[k] = b[k];
    } else {
      for (std::size_t i = from; i < to; ++i) voice_sample<kKind>(a, r, i);
    }
    for (int k = 0; k < kCount; ++k) r.live[k] = a[k];
  }
}

template <typename Run, std::size_t... kKindList>
void render_segment(int kind, Run* r, Run* q, std::size_t from, std::size_t to, std::index_sequence<kKindList...>) {
  using Render = void (*)(Run&, Run*, std::size_t, std::size_t);
  static constexpr Render kRender[] = {&render_samples<int(kKindList), Run>...};
  kRender[kind](*r, q, from, to);
}

template <typename Run>
void render_segment(int kind, Run* r, Run* q, std::size_t from, std::size_t to) {
  render_segment(kind, r, q, from, to, std::make_index_sequence<kKinds>());
}

// A quiet two-operator FM voice through a block of n. The carrier's signs
// follow its phase's quarters, except where its index lands on the first
// step of a quarter of another sign: there the modulator's -1 moves it back.
// The modulator's signs are worked out only there and at the block's end,
// from where its feedback's -1 cannot move its own index over a quarter.
template <typename Run>
void render_quiet_fm(Run& r, std::size_t n) {
  Live &a = r.live[0], &b = r.live[1];
  int32_t* carrier = r.out[1];
  const bool feedback = r.kind & 2;
  auto index = [](const Live& o, std::size_t j) {
    return ((o.phase + static_cast<uint32_t>(j + 1) * o.inc) >> 9) & 0x3FF;
  };
  auto negative = [](const Live& o, uint32_t i) { return static_cast<int32_t>((o.level >> (i >> 8)) & 1); };
  auto moved = [&](const Live& o, uint32_t i) {
    return (i & 0xFF) == 0 && negative(o, i) != negative(o, (i - 1) & 0x3FF);
  };
  constexpr std::size_t kMost = sizeof(r.out[1]) / sizeof(int32_t);
  int32_t mod[kMost];
  bool known[kMost] = {};
  auto plain = [&](std::size_t j) { return known[j] || !feedback || !moved(a, index(a, j)); };
  auto modulator = [&](std::size_t j) {
    if (known[j]) return mod[j];
    std::size_t from = j;
    while (from > 0 && !(plain(from - 1) && (from < 2 || plain(from - 2)))) --from;
    auto before = [&](std::size_t k) {  // k samples before `from`
      if (from >= k) {
        std::size_t i = from - k;
        return known[i] ? mod[i] : -negative(a, index(a, i));
      }
      return from + 1 == k ? a.out : a.last;
    };
    int32_t last = before(2), out = before(1);
    for (std::size_t i = from; i <= j; ++i) {
      int32_t shift = feedback ? (out + last) >> r.shift : 0;
      int32_t v = -negative(a, (index(a, i) + static_cast<uint32_t>(shift)) & 0x3FF);
      mod[i] = v;
      known[i] = true;
      last = out;
      out = v;
    }
    return mod[j];
  };
  uint32_t p = b.phase;
  for (std::size_t j = 0; j < n;) {
    p += b.inc;
    uint32_t i = (p >> 9) & 0x3FF;
    int32_t v = -negative(b, i);
    if (moved(b, i) && modulator(j)) v = -negative(b, (i - 1) & 0x3FF);
    carrier[j++] = v;
    if ((i & 0xFF) == 0 || !b.inc) continue;
    // The rest of the quarter has its sign.
    uint32_t to_next = ((((p >> 17) + 1) << 17) - p - 1) / b.inc;
    std::size_t end = std::min<std::size_t>(n, j + to_next);
    p += static_cast<uint32_t>(end - j) * b.inc;
    for (; j < end; ++j) carrier[j] = v;
  }
  int32_t a_out = modulator(n - 1), a_last = n >= 2 ? modulator(n - 2) : a.out;
  a.last = a_last;
  a.out = a_out;
  b.last = n >= 2 ? carrier[n - 2] : b.out;
  b.out = carrier[n - 1];
  a.phase += static_cast<uint32_t>(n) * a.inc;
  b.phase += static_cast<uint32_t>(n) * b.inc;
}

// Adds a voice's output to a side's sums at its gain, a sample later if its
// slot comes after the sum's: the block's last such goes to `carry`, for
// the next block's first sum.
void add_to(int32_t* __restrict sum, const int32_t* __restrict v, int gain, bool late, std::size_t count,
            std::size_t n, int32_t& carry) {
  if (!gain) return;
  if (late && count == n) carry += gain * v[n - 1];
  count = std::min(count, n - late);
  sum += late;
  if (gain == 1) {
    for (std::size_t i = 0; i < count; ++i) sum[i] += v[i];
  } else {
    for (std::size_t i = 0; i < count; ++i) sum[i] += 2 * v[i];
  }
}

}  // namespace

// A voice on its way through a block: its operators' state in Live, the
// sample at which each operator's envelope is next clocked, its outputs.
struct Opl3::Run {
  const Voice* v;
  int kind;
  bool quiet;
  int shift;  // of the first operator's feedback
  Operator* ops[4];
  Live live[4];
  std::size_t next[4];
  std::size_t rendered;  // samples before the voice fell silent, else all
  const uint8_t* noise;
  int32_t out[2][kBlock];
  std::size_t next_event() const { return *std::min_element(next, next + v->count); }
};

// All its operators quiet: each sounds 0 or -1.
VARNOOK_HOT bool Opl3::voice_quiet(const Voice& v) const {
  for (int k = 0; k < v.count; ++k)
    if (!quiet(ops_[v.ops[k]])) return false;
  return true;
}

// Quiet, and none whose 0 or -1 counts, heard or fed back, has a negative
// half: it sounds nothing however its phases stand.
VARNOOK_HOT bool Opl3::voice_silent(const Voice& v) const {
  for (int k = 0; k < v.count; ++k) {
    const Operator& o = ops_[v.ops[k]];
    if (!quiet(o) || ((v.counted >> k & 1) && kNegativeQuarters[o.wave])) return false;
  }
  return true;
}

// Clocks the voice's envelopes that can change at sample i of the block of n;
// false once the voice has fallen silent, which it stays till a key-on.
VARNOOK_HOT bool Opl3::clock_run(Run& r, uint32_t timer, std::size_t i, std::size_t n) {
  bool clocked = false;
  for (int k = 0; k < r.v->count; ++k) {
    if (r.next[k] != i) continue;
    Operator& o = *r.ops[k];
    clock_operator(o, timer + static_cast<uint32_t>(i));
    r.next[k] = next_envelope_change(o, timer, i + 1, n);
    r.live[k].level = level_of(o);
    clocked = true;
  }
  return !(clocked && skip_silent_ && voice_silent(*r.v));
}

// The voices run one by one through a stretch of samples in which the LFOs
// stand still, each envelope clocked only at the samples where it can
// change, two voices of a kind at a time; then their outputs are summed by
// sample. A voice that is silent, or falls silent, is left out; only its
// last two samples are worked out, for the operators' outputs that the
// next block's sums and the feedback take.
void Opl3::run_block(int16_t* stereo, std::size_t n) {
  const uint32_t timer = eg_timer_;
  // Each sample's rhythm voices take the noise register's next bit but one.
  uint8_t noise[kBlock];
  if (rhythm_ & 0x20) {
    uint32_t reg = next_noise(noise_);
    for (std::size_t i = 0; i < n; ++i) noise[i] = (reg = next_noise(reg)) & 1;
  }
  int32_t left[kBlock] = {}, right[kBlock] = {};
  if (relaid_) carry_left_ = carry_right_ = 0;
  Run runs[18];
  Run* order[18];
  int ordered = 0;
  for (int j = 0; j < voice_count_; ++j) {
    const Voice& v = voices_[j];
    Run& r = runs[j];
    r.v = &v;
    r.noise = noise;
    r.rendered = n;
    // The slots that come after the sum's give it their outputs of the
    // sample before, as the registers of now connect them: worked out again
    // from the operators after writes.
    for (int s = 0; s < 2 && relaid_; ++s) {
      const Output& o = v.out[s];
      if (!(o.late_left && o.left) && !(o.late_right && o.right)) continue;
      int32_t x = 0;
      for (int k = 0; k < v.count; ++k)
        if (v.sum[s] >> k & 1) x += ops_[v.ops[k]].out;
      if (o.late_left) carry_left_ += o.left * x;
      if (o.late_right) carry_right_ += o.right * x;
    }
    bool skip = skip_silent_ && voice_silent(v);
    r.quiet = !skip && skip_silent_ && v.kind < kQuietKinds && voice_quiet(v);
    r.kind = v.kind + (v.fb ? 2 : 0) + (r.quiet ? 1 : 0);
    r.shift = 9 - v.fb;
    for (int k = 0; k < v.count + v.borrowed; ++k) {
      r.next[k] = n;
      Operator& o = ops_[v.ops[k]];
      r.ops[k] = &o;
      r.live[k] = Live{o.phase, o.step_inc, r.quiet ? kNegativeQuarters[o.wave] : level_of(o), waves.entry[o.wave],
                       o.out, o.last};
      if (k < v.count && !r.quiet) r.next[k] = next_envelope_change(o, timer, 0, n);
    }
    if (skip) {
      r.rendered = 0;
      continue;
    }
    if (r.quiet && r.kind >> 2 == kFm) {
      render_quiet_fm(r, n);
      continue;
    }
    // Voices of one kind side by side.
    int k = ordered++;
    for (; k > 0 && order[k - 1]->kind > r.kind; --k) order[k] = order[k - 1];
    order[k] = &r;
  }
  relaid_ = false;
  left[0] += carry_left_;
  right[0] += carry_right_;
  carry_left_ = carry_right_ = 0;
  for (int j = 0; j < ordered;) {
    Run* r = order[j];
    Run* q = j + 1 < ordered && order[j + 1]->kind == r->kind && pairable(r->kind) ? order[j + 1] : nullptr;
    j += q ? 2 : 1;
    std::size_t i = 0;
    while (i < n && (r || q)) {
      if (r && !clock_run(*r, timer, i, n)) r->rendered = i, r = nullptr;
      if (q && !clock_run(*q, timer, i, n)) q->rendered = i, q = nullptr;
      if (!r) std::swap(r, q);
      if (!r) break;
      std::size_t end = std::min(n, r->next_event());
      if (q) end = std::min(end, q->next_event());
      render_segment(r->kind, r, q, i, end);
      i = end;
    }
  }
  for (int j = 0; j < voice_count_; ++j) {
    Run& r = runs[j];
    const Voice& v = *r.v;
    if (r.rendered < n) {
      // Silent from `rendered` on: the phases run on, and the last two
      // samples are worked out in full.
      std::size_t from = std::max(r.rendered, n - std::min<std::size_t>(n, 2));
      for (int k = 0; k < v.count + v.borrowed; ++k)
        r.live[k].phase += static_cast<uint32_t>(from - r.rendered) * r.live[k].inc;
      render_segment(r.kind, &r, static_cast<Run*>(nullptr), from, n);
    }
    for (int k = 0; k < v.count; ++k) {
      Operator& o = *r.ops[k];
      o.phase = r.live[k].phase & 0x7FFFF;
      o.out = static_cast<int16_t>(r.live[k].out);
      o.last = static_cast<int16_t>(r.live[k].last);
      // Envelopes not clocked on the way: a quiet voice's, and a silent one's.
      if (r.quiet) idle(o, timer, next_envelope_change(o, timer, 0, n), n);
      else if (r.rendered < n) idle(o, timer, r.next[k], n);
    }
    for (int s = 0; s < 2; ++s) {
      if (!v.sum[s]) continue;
      add_to(left, r.out[s], v.out[s].left, v.out[s].late_left, r.rendered, n, carry_left_);
      add_to(right, r.out[s], v.out[s].right, v.out[s].late_right, r.rendered, n, carry_right_);
    }
  }
  // The right output leaves the chip a sample after the left.
  for (std::size_t i = 0; i < n; ++i) {
    stereo[2 * i] = static_cast<int16_t>(std::clamp(left[i], -32768, 32767));
    stereo[2 * i + 1] = static_cast<int16_t>(std::clamp(i ? right[i - 1] : right_, -32768, 32767));
  }
  right_ = right[n - 1];
  advance(static_cast<uint32_t>(n));
}

void Opl3::generate(int16_t* stereo, std::size_t frames) {
  while (frames) {
    if (dirty_) relayout();
    // Up to the tremolo's next step, which the vibrato's steps fall on; a
    // sample alone while the tremolo was worked out at another depth.
    std::size_t n = samples_ < 2 || (rhythm_ & 0x80) != tremolo_depth_
                        ? 1
                        : kBlock - ((samples_ - 2) & (kBlock - 1));
    n = std::min(n, frames);
    run_block(stereo, n);
    stereo += 2 * n;
    frames -= n;
  }
}

}  // namespace varnook::synth
