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

// The noise register's next bit: 23 bits, taps 1, 8, 9 and 23, inverted.
inline uint32_t noise_bit(uint32_t r) { return 1 ^ ((r ^ (r >> 7) ^ (r >> 8) ^ (r >> 22)) & 1); }

// Register offset within an array (0x00-0x15) to operator slot 0-17.
int slot_of(uint8_t offset) {
  int group = offset >> 3, pos = offset & 7;
  if (group > 2 || pos > 5) return -1;
  return (group * 3 + pos % 3) * 2 + pos / 3;
}


// Each waveform's log level and sign by phase, worked out once from the
// shapes above: the level, plus kNegative on the negative half.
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

// One operator's output: its waveform at the phase, attenuated.
inline int16_t wave(uint8_t ws, uint32_t phase, uint32_t env) {
  return exps.out[waves.entry[ws][phase & 0x3FF] + (env << 3)];
}

}  // namespace

Opl3::Opl3() { reset(); }

void Opl3::reset() {
  ops_ = {};
  chs_ = {};
  fourop_ = 0;
  pairs_ = 0;
  opl3_ = false;
  nts_ = false;
  rhythm_ = 0;
  eg_timer_ = kEnvelopeTimerStart;
  samples_ = 0;
  noise_ = kNoiseStart;
  trem_pos_ = 0;
  vib_pos_ = 0;
  tremolo_ = 0;
  late_left_ = late_right_ = 0;
  later_right_[0] = later_right_[1] = 0;
}

void Opl3::write(uint16_t reg, uint8_t value) {
  dirty_ = true;
  int array = (reg >> 8) & 1;
  uint8_t r = reg & 0xFF;
  if (array == 1 && r == 0x04) {
    fourop_ = value & 0x3F;
    update_keys();
    return;
  }
  if (array == 1 && r == 0x05) {
    opl3_ = value & 1;
    update_keys();
    return;
  }
  if (array == 0 && r == 0x08) {
    nts_ = value & 0x40;
    return;
  }
  if (array == 0 && r == 0xBD) {
    write_rhythm(value);
    return;
  }
  uint8_t base = r & 0xE0;
  if (base == 0x20 || base == 0x40 || base == 0x60 || base == 0x80 || base == 0xE0) {
    int slot = slot_of(r & 0x1F);
    if (slot >= 0) write_operator(array * 18 + slot, base, value);
    return;
  }
  if ((base == 0xA0 || base == 0xC0) && (r & 0x0F) <= 8) {
    write_channel(array * 9 + (r & 0x0F), r & 0xF0, value);
    if ((r & 0xF0) == 0xB0) update_keys();
  }
}

// Each key's edges as they are written: a key-off and key-on between two
// samples restart the note, a key-on and key-off start it and let it go.
void Opl3::update_keys() {
  static constexpr uint8_t kRhythmBit[6] = {0x10, 0x10, 0x01, 0x08, 0x04, 0x02};
  bool rhythm = rhythm_ & 0x20;
  for (int op = 0; op < 36; ++op) {
    int ch = op / 2;
    // A pair's second channel has the key its first's writes copied to it.
    uint8_t key = chs_[ch].key ? 1 : 0;
    if (rhythm && ch >= 6 && ch <= 8 && (rhythm_ & kRhythmBit[op - 12])) key |= 2;
    Operator& o = ops_[op];
    if (key && !o.key) o.edges |= kRose;
    if (!key && o.key) o.edges |= kFell;
    o.key = key;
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

bool Opl3::paired_second(int ch) const {
  static constexpr int kBit[18] = {-1, -1, -1, 0, 1, 2, -1, -1, -1, -1, -1, -1, 3, 4, 5, -1, -1, -1};
  return ch < 18 && kBit[ch] >= 0 && (fourop_ & (1 << kBit[ch]));
}

void Opl3::write_channel(int ch, uint8_t base, uint8_t value) {
  Channel& c = chs_[ch];
  if (base != 0xC0 && opl3_) {
    // The first channel of a pair sets the frequency of both; the second's
    // own writes are ignored.
    if (paired_second(ch)) return;
    if (paired_second(ch + 3)) set_frequency(chs_[ch + 3], base, value);
  }
  if (base != 0xC0) {
    set_frequency(c, base, value);
  } else {
    // The pairing of 0x104 and 0x105 takes effect here, not at their write.
    static constexpr int kPair[18] = {0, 1, 2, 0, 1, 2, -1, -1, -1, 3, 4, 5, 3, 4, 5, -1, -1, -1};
    if (kPair[ch] >= 0) {
      uint8_t bit = uint8_t(1 << kPair[ch]);
      pairs_ = uint8_t((pairs_ & ~bit) | (opl3_ && (fourop_ & bit) ? bit : 0));
    }
    c.cnt = value & 1;
    c.fb = (value >> 1) & 7;
    // OPL2 mode sends every channel to both sides, as the write finds it.
    c.outputs = opl3_ ? value >> 4 : 0x3;
  }
}

void Opl3::set_frequency(Channel& c, uint8_t base, uint8_t value) {
  c.nts = nts_;  // the note-select bit as the frequency's write finds it
  if (base == 0xA0) {
    c.fnum = (c.fnum & 0x300) | value;
  } else if (base == 0xB0) {
    c.fnum = (c.fnum & 0xFF) | ((value & 3) << 8);
    c.block = (value >> 2) & 7;
    c.key = (value >> 5) & 1;
  }
}

void Opl3::write_rhythm(uint8_t value) {
  if ((value ^ rhythm_) & 0x80) depth_changed_ = true;
  rhythm_ = value;
  update_keys();
}

namespace {
// Asks calc for the operator's own feedback as its modulation.
constexpr int kFeedback = 1 << 20;
// The first channel of each 4-operator pair, by bit of register 0x104.
constexpr int kPairFirst[6] = {0, 1, 2, 9, 10, 11};
}  // namespace

// After register writes: the pairs, each operator's worked-out values, and
// the keys' edges (attack from the start of the wave, or release).
void Opl3::relayout() {
  dirty_ = false;
  for (int c = 0; c < 18; ++c) {
    follow_[c] = static_cast<int8_t>(c);
    second_[c] = false;
    partner_[c] = -1;
  }
  for (int p = 0; p < 6; ++p)
    if (pairs_ & (1 << p)) {
      int first = kPairFirst[p];
      follow_[first + 3] = static_cast<int8_t>(first);
      second_[first + 3] = true;
      partner_[first] = static_cast<int8_t>(first + 3);
    }
  for (int op = 0; op < 36; ++op) {
    int ch = op / 2;
    // A pair's second channel holds the first's frequency (see write_channel).
    const Channel& c = chs_[ch];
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
    // A new rate for the stage it is in counts from the next sample.
    uint8_t was = o.rate[o.stage];
    o.rate[kAttack] = static_cast<uint8_t>(effective_rate(o, c, o.ar));
    o.rate[kDecay] = static_cast<uint8_t>(effective_rate(o, c, o.dr));
    o.rate[kSustain] = static_cast<uint8_t>(o.egt ? 0 : effective_rate(o, c, o.rr));
    o.rate[kRelease] = static_cast<uint8_t>(effective_rate(o, c, o.rr));
    if (o.rate[o.stage] != was) o.hold = true;
    for (int stage = kAttack; stage <= kRelease; ++stage) {
      int eff = o.rate[stage];
      o.tick_mask[stage] = static_cast<uint16_t>(eff && eff < 48 ? (1u << (12 - (eff >> 2))) - 1 : 0);
    }

    if (o.edges & kRose) {
      o.release_next = false;
      o.stage = kAttack;
      o.phase = 0;
      // A slow attack begins to count from the next sample; the fastest is
      // at full level at once.
      o.hold = o.rate[kAttack] < 60;
      if (!o.hold) o.env = 0;
      if (!o.key) {
        // Let go in the sample it began.
        o.stage = kRelease;
        o.hold = true;
      }
    } else if (o.edges & kFell) {
      // The stage it was in takes this sample's step; the release counts
      // from the next.
      o.release_next = true;
    }
    o.edges = 0;
  }
  set_vibrato_steps();
}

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

VARNOOK_HOT void Opl3::clock_operator(Operator& o, uint32_t timer) {
  if (o.release_next) {
    if (!o.hold && !silent(o)) clock_envelope(o, timer);
    o.hold = o.release_next = false;
    o.stage = kRelease;
  } else if (o.hold) {
    o.hold = false;
  } else if (!silent(o)) {  // silence stays so
    clock_envelope(o, timer);
  }
}

// A voice left out gives what the chip gives only when all its operators
// are quiet and none whose 0 or -1 counts has a negative half: not its
// carriers, which are summed, nor its first operator if it feeds back.
VARNOOK_HOT bool Opl3::voice_quiet(int ch) const {
  int pair = partner_[ch];
  return quiet(ops_[ch * 2]) && quiet(ops_[ch * 2 + 1]) &&
         (pair < 0 || (quiet(ops_[pair * 2]) && quiet(ops_[pair * 2 + 1])));
}

VARNOOK_HOT bool Opl3::voice_silent(int ch) const {
  // By connection (two-operator FM, additive, then the four 4-operator
  // ones): the operators that are summed.
  static constexpr uint8_t kCarriers[6] = {0x2, 0x3, 0x8, 0x9, 0xA, 0xD};
  int pair = partner_[ch];
  const Operator* op[4] = {&ops_[ch * 2], &ops_[ch * 2 + 1], nullptr, nullptr};
  int count = 2, alg = chs_[ch].cnt;
  if (pair >= 0) {
    op[2] = &ops_[pair * 2];
    op[3] = &ops_[pair * 2 + 1];
    count = 4;
    alg = 2 + (chs_[ch].cnt | (chs_[pair].cnt << 1));
  }
  uint8_t counted = kCarriers[alg] | (chs_[ch].fb ? 1 : 0);
  for (int k = 0; k < count; ++k) {
    if (!quiet(*op[k])) return false;
    if ((counted >> k & 1) && kNegativeQuarters[op[k]->wave]) return false;
  }
  return true;
}

// An operator that sounds nothing through samples [from, n) of the block:
// its phase runs on, and its envelope from sample `first`.
void Opl3::idle(Operator& o, uint32_t timer, std::size_t from, std::size_t first, std::size_t n) {
  o.phase = (o.phase + static_cast<uint32_t>(n - from) * o.step_inc) & 0x7FFFF;
  for (std::size_t i = first; i < n; i = next_envelope_change(o, timer, i + 1, n)) {
    clock_operator(o, timer + static_cast<uint32_t>(i));
  }
}

// A melodic voice's sample: `carrier` goes out at the slot of the voice's
// last channel, `modulator` (a two-operator additive voice's first
// operator, else 0) at the modulator slot of its first.
VARNOOK_HOT void Opl3::voice(int ch, int32_t& carrier, int32_t& modulator) {
  const Channel& c = chs_[ch];
  int a = ch * 2, b = ch * 2 + 1;
  int pair = partner_[ch];
  modulator = 0;
  if (pair < 0) {
    int16_t m = calc(a, kFeedback);
    if (c.cnt) {
      modulator = m;
      carrier = calc(b, 0);
    } else {
      carrier = calc(b, m);
    }
    return;
  }
  int a2 = pair * 2, b2 = pair * 2 + 1;
  int alg = c.cnt | (chs_[pair].cnt << 1);
  int16_t o1 = calc(a, kFeedback);
  switch (alg) {
    case 0: {
      int16_t o2 = calc(b, o1);
      int16_t o3 = calc(a2, o2);
      carrier = calc(b2, o3);
      break;
    }
    case 1: {
      int16_t o2 = calc(b, 0);
      int16_t o3 = calc(a2, o2);
      carrier = o1 + calc(b2, o3);
      break;
    }
    case 2: {
      int16_t o2 = calc(b, o1);
      int16_t o3 = calc(a2, 0);
      carrier = o2 + calc(b2, o3);
      break;
    }
    default: {
      int16_t o2 = calc(b, 0);
      int16_t o3 = calc(a2, o2);
      carrier = o1 + o3 + calc(b2, 0);
      break;
    }
  }
}

void Opl3::step(int32_t& left, int32_t& right) {
  if (dirty_) relayout();
  bool rhythm = rhythm_ & 0x20;
  for (Operator& o : ops_) clock_operator(o, eg_timer_);

  // Rhythm phases come from two operators' phases and the noise. The chip
  // computes the hi-hat before the cymbal's phase steps and the snare and
  // cymbal after, all with the noise's next bit.
  uint32_t hh_phase = 0, sd_phase = 0, cy_phase = 0;
  if (rhythm) {
    auto mixed = [](uint32_t p, uint32_t q) {
      return (((p >> 2) ^ (p >> 7)) | (p >> 3) | ((q >> 3) ^ (q >> 5))) & 1;
    };
    uint32_t noise = noise_bit(((noise_ << 1) | noise_bit(noise_)) & 0x7FFFFF);
    uint32_t cy_before = ops_[17].phase >> 9;
    for (int op : {14, 15, 17}) clock_phase(ops_[op]);
    uint32_t hh = ops_[14].phase >> 9, cy = ops_[17].phase >> 9;
    uint32_t hh_bit = mixed(hh, cy_before);
    hh_phase = (hh_bit << 9) | ((hh_bit ^ noise) ? 0x34 : 0xD0);
    uint32_t b8 = (hh >> 8) & 1;
    sd_phase = (b8 << 9) | ((b8 ^ noise) << 8);
    cy_phase = (mixed(hh, cy) << 9) | 0x100;
  }

  // The chip sums its outputs at different slot times: left for channels
  // 0-5, and for the modulator slots of 6-8, reaches this sample, the rest
  // the next; right for 0-14 and the modulator slots of 15-17 the next,
  // for the carrier slots of 15-17 the one after.
  int32_t l = 0, l_late = 0, r_late = 0, r_later = 0;
  auto mix = [&](int ch, int32_t v, bool modulator_slot = false) {
    uint8_t outs = chs_[ch].outputs;
    if (outs & 1) (ch < 6 || (modulator_slot && ch < 9) ? l : l_late) += v;
    if (outs & 2) (ch < 15 || modulator_slot ? r_late : r_later) += v;
  };
  for (int ch = 0; ch < 18; ++ch) {
    if (second_[ch]) continue;
    const Channel& c = chs_[ch];
    if (rhythm && ch >= 6 && ch <= 8) {
      if (ch == 6) {
        int16_t m = calc(12, kFeedback);
        int16_t v = calc(13, c.cnt ? 0 : m);
        mix(6, 2 * v);
      } else if (ch == 7) {
        int16_t hh = operator_output(ops_[14], hh_phase);
        int16_t sd = operator_output(ops_[15], sd_phase);
        mix(7, 2 * hh, true);
        mix(7, 2 * sd);
      } else {
        int16_t tom = calc(16, 0);
        int16_t cy = operator_output(ops_[17], cy_phase);
        mix(8, 2 * tom, true);
        mix(8, 2 * cy);
      }
      continue;
    }
    if (skip_silent_ && voice_silent(ch)) {
      for (int op : {ch * 2, ch * 2 + 1}) clock_phase(ops_[op]);
      if (partner_[ch] >= 0)
        for (int op : {partner_[ch] * 2, partner_[ch] * 2 + 1}) clock_phase(ops_[op]);
      continue;
    }
    int32_t carrier, modulator;
    voice(ch, carrier, modulator);
    mix(ch, modulator, true);
    mix(partner_[ch] < 0 ? ch : partner_[ch], carrier);
  }
  left = l + late_left_;
  right = late_right_ + later_right_[0];
  late_left_ = l_late;
  late_right_ = r_late;
  later_right_[0] = later_right_[1];
  later_right_[1] = r_later;
  advance(1);
}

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

// kQuiet: the operator is attenuated so far that only its sign is left,
// 0 or -1, which its phase's quarter gives without a lookup.
template <bool kQuiet>
VARNOOK_HOT int32_t sound(Live& o, uint32_t modulation) {
  o.phase += o.inc;  // whole cycles fall away in the lookup's mask
  uint32_t idx = ((o.phase >> 9) + modulation) & 0x3FF;
  int32_t v = kQuiet ? -static_cast<int32_t>((o.level >> (idx >> 8)) & 1) : exps.out[o.wave[idx] + o.level];
  o.last = o.out;
  o.out = v;
  return v;
}

// The connections: two operators FM or additive, and the four 4-operator
// algorithms by the two channels' connection bits.
enum Algorithm { kFm2, kAdd2, kFour0, kFour1, kFour2, kFour3 };

// One sample of a voice: the carriers' sum, and the first operator's output
// in `modulator` for two-operator additive. With kFeedback the first
// operator's modulation is (out + last) >> shift.
template <int kAlg, bool kFeedback, bool kQuiet>
VARNOOK_HOT int32_t voice_sample(Live& a, Live& b, Live& c, Live& d, int shift, int32_t& modulator) {
  int32_t o1 = sound<kQuiet>(a, kFeedback ? static_cast<uint32_t>((a.out + a.last) >> shift) : 0);
  if (kAlg == kFm2) return sound<kQuiet>(b, static_cast<uint32_t>(o1));
  if (kAlg == kAdd2) {
    modulator = o1;
    return sound<kQuiet>(b, 0);
  }
  if (kAlg == kFour0) {
    int32_t o2 = sound<kQuiet>(b, static_cast<uint32_t>(o1));
    int32_t o3 = sound<kQuiet>(c, static_cast<uint32_t>(o2));
    return sound<kQuiet>(d, static_cast<uint32_t>(o3));
  }
  if (kAlg == kFour1) {
    int32_t o2 = sound<kQuiet>(b, 0);
    int32_t o3 = sound<kQuiet>(c, static_cast<uint32_t>(o2));
    return o1 + sound<kQuiet>(d, static_cast<uint32_t>(o3));
  }
  if (kAlg == kFour2) {
    int32_t o2 = sound<kQuiet>(b, static_cast<uint32_t>(o1));
    int32_t o3 = sound<kQuiet>(c, 0);
    return o2 + sound<kQuiet>(d, static_cast<uint32_t>(o3));
  }
  int32_t o2 = sound<kQuiet>(b, 0);
  int32_t o3 = sound<kQuiet>(c, static_cast<uint32_t>(o2));
  return o1 + o3 + sound<kQuiet>(d, 0);
}

void add_to(int32_t* sum, const int32_t* v, std::size_t n) {
  if (sum)
    for (std::size_t i = 0; i < n; ++i) sum[i] += v[i];
}

}  // namespace

// A voice on its way through a block: its operators' state in Live, the
// sample at which each operator's envelope is next clocked, its output.
struct Opl3::Run {
  int ch, alg, kind, count;
  bool quiet;
  Operator* ops[4];
  Live live[4];
  std::size_t next[4];
  int shift;  // of the first operator's feedback
  std::size_t rendered;  // samples before the voice fell silent, else all
  int32_t carrier[kBlock], modulator[kBlock];
  std::size_t next_event() const { return *std::min_element(next, next + count); }
};

namespace {

// Samples [from, to) of one voice, or of two alike at once: the second's
// chain of lookups runs while the first's waits. `kind`: the connection
// times two, plus one with feedback.
template <int kKind, typename Run>
void render_samples(Run& r, Run* q, std::size_t from, std::size_t to) {
  constexpr int kAlg = (kKind >> 1) % 6;
  constexpr bool kFeedback = kKind & 1, kFour = kAlg >= kFour0, kQuiet = kKind >= 12;
  Live a = r.live[0], b = r.live[1], c{}, d{};
  if (kFour) c = r.live[2], d = r.live[3];
  if (q) {
    Run& s = *q;
    Live e = s.live[0], f = s.live[1], g{}, h{};
    if (kFour) g = s.live[2], h = s.live[3];
    for (std::size_t i = from; i < to; ++i) {
      r.carrier[i] = voice_sample<kAlg, kFeedback, kQuiet>(a, b, c, d, r.shift, r.modulator[i]);
      s.carrier[i] = voice_sample<kAlg, kFeedback, kQuiet>(e, f, g, h, s.shift, s.modulator[i]);
    }
    s.live[0] = e, s.live[1] = f;
    if (kFour) s.live[2] = g, s.live[3] = h;
  } else {
    for (std::size_t i = from; i < to; ++i)
      r.carrier[i] = voice_sample<kAlg, kFeedback, kQuiet>(a, b, c, d, r.shift, r.modulator[i]);
  }
  r.live[0] = a, r.live[1] = b;
  if (kFour) r.live[2] = c, r.live[3] = d;
}

template <typename Run, std::size_t... kKinds>
void render_segment(int kind, Run* r, Run* q, std::size_t from, std::size_t to, std::index_sequence<kKinds...>) {
  using Render = void (*)(Run&, Run*, std::size_t, std::size_t);
  static constexpr Render kRender[] = {&render_samples<int(kKinds), Run>...};
  kRender[kind](*r, q, from, to);
}

// kind: the connection times two, plus one with feedback, plus 12 quiet.
// A quiet two-operator FM voice through a block of n. The carrier's signs
// follow its phase's quarters, except where its index lands on the first
// step of a quarter of another sign: there the modulator's -1 moves it back.
// The modulator's signs are worked out only there and at the block's end,
// from where its feedback's -1 cannot move its own index over a quarter.
template <typename Run>
void render_quiet_fm(Run& r, std::size_t n) {
  Live &a = r.live[0], &b = r.live[1];
  const bool feedback = r.kind & 1;
  auto index = [](const Live& o, std::size_t j) {
    return ((o.phase + static_cast<uint32_t>(j + 1) * o.inc) >> 9) & 0x3FF;
  };
  auto negative = [](const Live& o, uint32_t i) { return static_cast<int32_t>((o.level >> (i >> 8)) & 1); };
  auto moved = [&](const Live& o, uint32_t i) {
    return (i & 0xFF) == 0 && negative(o, i) != negative(o, (i - 1) & 0x3FF);
  };
  constexpr std::size_t kMost = sizeof(Run::carrier) / sizeof(int32_t);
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
    r.carrier[j++] = v;
    if ((i & 0xFF) == 0 || !b.inc) continue;
    // The rest of the quarter has its sign.
    uint32_t to_next = ((((p >> 17) + 1) << 17) - p - 1) / b.inc;
    std::size_t end = std::min<std::size_t>(n, j + to_next);
    p += static_cast<uint32_t>(end - j) * b.inc;
    for (; j < end; ++j) r.carrier[j] = v;
  }
  int32_t a_out = modulator(n - 1), a_last = n >= 2 ? modulator(n - 2) : a.out;
  a.last = a_last;
  a.out = a_out;
  b.last = n >= 2 ? r.carrier[n - 2] : b.out;
  b.out = r.carrier[n - 1];
  a.phase += static_cast<uint32_t>(n) * a.inc;
  b.phase += static_cast<uint32_t>(n) * b.inc;
}

template <typename Run>
void render_segment(int kind, Run* r, Run* q, std::size_t from, std::size_t to) {
  render_segment(kind, r, q, from, to, std::make_index_sequence<24>());
}

}  // namespace

// Whether clocking the envelope now changes it even off the rate's ticks:
// attack at 0 or decay at the sustain level go on to the next stage.
VARNOOK_HOT bool Opl3::at_stage_end(const Operator& o) const {
  switch (o.stage) {
    case kAttack: return o.env == 0;
    case kDecay: return at_sustain_level(o, o.env);
    default: return false;
  }
}

// The first sample from `from` on (counted from the block's start at
// envelope timer `timer`) at which clocking the operator can change it: the
// next tick of its stage's rate, unless its stage ends sooner; n if none.
VARNOOK_HOT std::size_t Opl3::next_envelope_change(const Operator& o, uint32_t timer, std::size_t from,
                                                   std::size_t n) const {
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

// The attenuation an operator's waveform level is added to, until its
// envelope next changes.
VARNOOK_HOT uint32_t Opl3::level_of(const Operator& o) const {
  return std::min<uint32_t>(o.env + o.att + (o.am ? tremolo_ : 0), 0x1FF) << 3;
}

// Clocks the voice's envelopes that can change at sample i of the block of n;
// false once the voice has fallen silent, which it stays till a key-on.
VARNOOK_HOT bool Opl3::clock_run(Run& r, uint32_t timer, std::size_t i, std::size_t n) {
  bool clocked = false;
  for (int k = 0; k < r.count; ++k) {
    if (r.next[k] != i) continue;
    Operator& o = *r.ops[k];
    bool held = o.hold || o.release_next;
    clock_operator(o, timer + static_cast<uint32_t>(i));
    r.next[k] = held ? i + 1 : next_envelope_change(o, timer, i + 1, n);
    r.live[k].level = level_of(o);
    clocked = true;
  }
  return !(clocked && skip_silent_ && voice_silent(r.ch));
}

// Without rhythm mode the voices are independent: each runs through a
// stretch of samples in which the LFOs stand still, its envelopes clocked
// only at the samples where they can change, two voices at a time where
// they can, and the slot sums are added up by sample afterwards, as step
// does them.
void Opl3::run_block(int16_t* stereo, std::size_t n) {
  int32_t l[kBlock] = {}, l_late[kBlock] = {}, r_late[kBlock] = {}, r_later[kBlock] = {};
  const uint32_t timer = eg_timer_;
  Run runs[18];
  int count = 0;
  for (int ch = 0; ch < 18; ++ch) {
    if (second_[ch]) continue;
    Run& r = runs[count];
    int pair = partner_[ch];
    r.ch = ch;
    r.ops[0] = &ops_[ch * 2];
    r.ops[1] = &ops_[ch * 2 + 1];
    r.count = 2;
    if (pair >= 0) {
      r.ops[2] = &ops_[pair * 2];
      r.ops[3] = &ops_[pair * 2 + 1];
      r.count = 4;
    }
    if (skip_silent_ && voice_silent(ch)) {
      // Silent throughout: a waiting stage start passes, and the phases run
      // on for the rhythm voices that borrow them.
      for (int k = 0; k < r.count; ++k) {
        Operator& o = *r.ops[k];
        idle(o, timer, 0, o.hold || o.release_next ? 0 : next_envelope_change(o, timer, 0, n), n);
      }
      continue;
    }
    r.alg = pair < 0 ? (chs_[ch].cnt ? kAdd2 : kFm2) : kFour0 + (chs_[ch].cnt | (chs_[pair].cnt << 1));
    uint8_t fb = chs_[ch].fb;
    r.shift = 9 - fb;
    // A quiet voice stays so through the block: its envelopes are clocked
    // after it.
    r.quiet = skip_silent_ && voice_quiet(ch);
    r.kind = 2 * r.alg + (fb ? 1 : 0) + (r.quiet ? 12 : 0);
    for (int k = 0; k < 4; ++k) {
      r.live[k] = Live{};
      r.next[k] = n;
      if (k >= r.count) continue;
      const Operator& o = *r.ops[k];
      uint32_t level = r.quiet ? kNegativeQuarters[o.wave] : level_of(o);
      r.live[k] = Live{o.phase, o.step_inc, level, waves.entry[o.wave], o.out, o.last};
      if (!r.quiet) r.next[k] = o.hold || o.release_next ? 0 : next_envelope_change(o, timer, 0, n);
    }
    ++count;
  }
  // Voices of one kind side by side, in pairs.
  Run* order[18];
  int ordered = 0;
  for (int j = 0; j < count; ++j) {
    if (runs[j].quiet && runs[j].alg == kFm2) {
      render_quiet_fm(runs[j], n);
      runs[j].rendered = n;
    }
  }
  for (int j = 0; j < count; ++j) {
    if (runs[j].quiet && runs[j].alg == kFm2) continue;
    int k = ordered++;
    for (; k > 0 && order[k - 1]->kind > runs[j].kind; --k) order[k] = order[k - 1];
    order[k] = &runs[j];
  }
  for (int j = 0; j < ordered;) {
    Run* r = order[j];
    Run* q = j + 1 < ordered && order[j + 1]->kind == r->kind ? order[j + 1] : nullptr;
    j += q ? 2 : 1;
    r->rendered = n;
    if (q) q->rendered = n;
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
  for (int j = 0; j < count; ++j) {
    Run& r = runs[j];
    for (int k = 0; k < r.count; ++k) {
      Operator& o = *r.ops[k];
      o.phase = r.live[k].phase & 0x7FFFF;
      o.out = static_cast<int16_t>(r.live[k].out);
      o.last = static_cast<int16_t>(r.live[k].last);
      if (r.rendered < n) idle(o, timer, r.rendered, r.next[k], n);
      if (r.quiet) idle(o, timer, n, o.hold || o.release_next ? 0 : next_envelope_change(o, timer, 0, n), n);
    }
    int ch = r.ch, pair = partner_[ch];
    int out = pair < 0 ? ch : pair;
    uint8_t outs = chs_[out].outputs;
    add_to((outs & 1) ? (out < 6 ? l : l_late) : nullptr, r.carrier, r.rendered);
    add_to((outs & 2) ? (out < 15 ? r_late : r_later) : nullptr, r.carrier, r.rendered);
    if (r.alg == kAdd2) {
      uint8_t mod_outs = chs_[ch].outputs;
      add_to((mod_outs & 1) ? (ch < 9 ? l : l_late) : nullptr, r.modulator, r.rendered);
      add_to((mod_outs & 2) ? r_late : nullptr, r.modulator, r.rendered);
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    int32_t left = l[i] + late_left_;
    int32_t right = late_right_ + later_right_[0];
    late_left_ = l_late[i];
    late_right_ = r_late[i];
    later_right_[0] = later_right_[1];
    later_right_[1] = r_later[i];
    stereo[2 * i] = static_cast<int16_t>(std::clamp(left, -32768, 32767));
    stereo[2 * i + 1] = static_cast<int16_t>(std::clamp(right, -32768, 32767));
  }
  advance(static_cast<uint32_t>(n));
}

// Timers that run once a sample: envelope, LFOs, noise.
void Opl3::advance(uint32_t n) {
  eg_timer_ += n;
  // The LFOs' clock starts two samples after reset. Tremolo is a triangle
  // 0..105..1 stepping every 64 samples; vibrato has 8 steps of 1024.
  samples_ += n;
  uint32_t lfo = samples_ >= 2 ? samples_ - 2 : 0;
  uint32_t k = (lfo >> 6) % 210;
  trem_pos_ = static_cast<uint8_t>(k <= 105 ? k : 210 - k);
  uint8_t vib_pos = (lfo >> 10) & 7;
  if (vib_pos != vib_pos_) {
    vib_pos_ = vib_pos;
    set_vibrato_steps();
  }
  tremolo_ = static_cast<uint8_t>((rhythm_ & 0x80) ? trem_pos_ >> 2 : trem_pos_ >> 4);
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
  for (; n; --n) noise_ = ((noise_ << 1) | noise_bit(noise_)) & 0x7FFFFF;
}

// The feedback is the operator's own channel's: only a pair's first
// operator, or a two-operator channel's modulator, asks for it.
VARNOOK_HOT int16_t Opl3::calc(int op_index, int modulation) {
  Operator& o = ops_[op_index];
  if (modulation == kFeedback) {
    uint8_t fb = chs_[op_index / 2].fb;
    modulation = fb ? (o.out + o.last) >> (9 - fb) : 0;
  }
  clock_phase(o);
  return operator_output(o, (o.phase >> 9) + static_cast<uint32_t>(modulation));
}

VARNOOK_HOT void Opl3::clock_phase(Operator& o) { o.phase = (o.phase + o.step_inc) & 0x7FFFF; }

VARNOOK_HOT int16_t Opl3::operator_output(Operator& o, uint32_t phase) {
  uint32_t env = o.env + o.att;
  if (o.am) env += tremolo_;
  if (env > 0x1FF) env = 0x1FF;
  int16_t out = wave(o.wave, phase, env);
  o.last = o.out;
  o.out = out;
  return out;
}

int Opl3::effective_rate(const Operator& o, const Channel& ch, uint8_t r) const {
  int ksv = (ch.block << 1) | ((ch.fnum >> (ch.nts ? 8 : 9)) & 1);
  if (!o.ksr) ksv >>= 2;
  return r ? std::min(63, r * 4 + ksv) : 0;
}

VARNOOK_HOT void Opl3::clock_envelope(Operator& o, uint32_t timer) {
  int eff = o.rate[o.stage];
  // Between ticks nothing moves, unless the stage is already at its end:
  // attack at 0, decay at the sustain level.
  if ((eff == 0 || (timer & o.tick_mask[o.stage]) != 0) && !at_stage_end(o)) return;
  int inc = envelope_step(eff, timer);
  int env = o.env;
  switch (o.stage) {
    case kAttack:
      // The fastest rates reach full level at key-on only; raised to them
      // during an attack, they step.
      if (inc) env += ((~env) * inc) >> 3;
      if (env <= 0) {
        env = 0;
        o.stage = kDecay;
      }
      break;
    case kDecay:
      // At the sustain level already (from the attack's end at level 0): no step.
      if (at_sustain_level(o, env)) {
        o.stage = kSustain;
        break;
      }
      env += inc;
      if (at_sustain_level(o, env)) o.stage = kSustain;
      break;
    default:
      env += inc;
      break;
  }
  o.env = static_cast<uint16_t>(std::min(env, 0x1FF));
}

void Opl3::generate(int16_t* stereo, std::size_t frames) {
  while (frames) {
    if (dirty_) relayout();
    std::size_t n = 1;
    if (!(rhythm_ & 0x20)) {
      // Up to the tremolo's next step, which the vibrato's steps fall on; a
      // new tremolo depth counts from the sample after the next.
      n = samples_ < 2 || depth_changed_ ? 1 : kBlock - ((samples_ - 2) & (kBlock - 1));
      depth_changed_ = false;
      n = std::min(n, frames);
      run_block(stereo, n);
    } else {
      int32_t l, r;
      step(l, r);
      stereo[0] = static_cast<int16_t>(std::clamp(l, -32768, 32767));
      stereo[1] = static_cast<int16_t>(std::clamp(r, -32768, 32767));
    }
    stereo += 2 * n;
    frames -= n;
  }
}

}  // namespace varnook::synth
