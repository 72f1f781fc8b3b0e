#include "opl_driver.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace varnook::synth {
namespace {

constexpr uint8_t kOperatorOffset[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};
constexpr int kPairFirst[6] = {0, 1, 2, 9, 10, 11};
constexpr int kDrumChannel = 9, kDrumBank = 127;

// Register address of a channel register (0xA0, 0xB0, 0xC0).
uint16_t channel_reg(int ch, uint8_t base) { return (ch >= 9 ? 0x100 : 0) + base + ch % 9; }
// Register address of operator `which` (0 modulator, 1 carrier) of a channel.
uint16_t operator_reg(int ch, int which, uint8_t base) {
  return (ch >= 9 ? 0x100 : 0) + base + kOperatorOffset[ch % 9] + (which ? 3 : 0);
}
int pair_of(int ch) {
  for (int p = 0; p < 6; ++p)
    if (kPairFirst[p] == ch || kPairFirst[p] + 3 == ch) return p;
  return -1;
}
// Keys outside the range a driver sounds fold in by octaves.
int fold(int note) {
  while (note < 12) note += 12;
  while (note > 107) note -= 12;
  return note;
}
// Which operators sound (carriers) in each connection: bit n = operator n.
unsigned carriers(const OplTimbre& t) {
  if (!t.four_op) return t.c0[0] & 1 ? 0x3 : 0x2;
  static constexpr unsigned kFour[4] = {0x8, 0x9, 0xA, 0xD};
  return kFour[(t.c0[0] & 1) | (t.c0[1] << 1)];
}

}  // namespace

std::pair<unsigned, unsigned> fnum_block(double note) {
  double f = 440.0 * std::exp2((note - 69) / 12);
  for (unsigned block = 0; block < 8; ++block) {
    long fnum = std::lround(f * std::exp2(20.0 - block) / Opl3::kRate);
    if (fnum <= 1023) return {unsigned(std::max(0L, fnum)), block};
  }
  return {1023, 7};
}

OplDriver::OplDriver(OplRegisters& chip, const OplBank* song_bank, const OplBank& fallback, bool fill_missing)
    : chip_(chip), song_bank_(song_bank), fallback_(fallback), fill_missing_(fill_missing) {
  chip_.write(0x105, 1);     // OPL3 mode
  chip_.write(0x104, 0);
  chip_.write(0x001, 0x20);  // waveform select, for OPL2-mode chips
  chip_.write(0x0BD, 0xC0);  // deep tremolo and vibrato, as the games' driver set
}

// The song's bank; what it lacks is silent, as in the game, unless asked
// to be filled from its bank 0, then the default bank.
const OplTimbre* OplDriver::lookup(int bank, int patch) {
  if (song_bank_) {
    if (const OplTimbre* t = song_bank_->find(bank, patch)) return t;
    missing_.insert({bank, patch});
    if (!fill_missing_) return nullptr;
    if (bank != kDrumBank)
      if (const OplTimbre* t = song_bank_->find(0, patch)) return t;
  }
  if (const OplTimbre* t = fallback_.find(bank, patch)) return t;
  return bank == kDrumBank ? nullptr : fallback_.find(0, patch);
}

void OplDriver::event(uint8_t status, uint8_t a, uint8_t b) {
  int ch = status & 0x0F;
  ++clock_;
  switch (status & 0xF0) {
    case 0x80: note_off(ch, a); break;
    case 0x90: b ? note_on(ch, a, b) : note_off(ch, a); break;
    case 0xB0: controller(ch, a, b); break;
    case 0xC0: channels_[ch].program = a; break;
    case 0xE0:
      channels_[ch].bend = (a | (b << 7)) - 8192;
      for (int v = 0; v < 18; ++v)
        if (voices_[v].channel == ch && voices_[v].timbre) write_pitch(v, voices_[v].held);
      break;
    default: break;
  }
}

void OplDriver::controller(int ch, int number, int value) {
  Channel& c = channels_[ch];
  auto each_voice = [&](auto f) {
    for (int v = 0; v < 18; ++v)
      if (voices_[v].channel == ch && voices_[v].timbre) f(v);
  };
  switch (number) {
    case 1:
      c.modulation = value;
      each_voice([&](int v) { write_vibrato(v); });
      break;
    case 7:
      c.volume = value;
      each_voice([&](int v) { write_levels(v); });
      break;
    case 11:
      c.expression = value;
      each_voice([&](int v) { write_levels(v); });
      break;
    case 10:
      c.pan = value;
      each_voice([&](int v) { write_outputs(v); });
      break;
    case 64:
      c.sustain = value >= 64;
      if (!c.sustain)
        each_voice([&](int v) {
          if (voices_[v].released_by_pedal) release(v);
        });
      break;
    case 114: c.bank = value; break;
    case 101: c.rpn = (value << 7) | (c.rpn & 0x7F); break;
    case 100: c.rpn = (c.rpn & 0x3F80) | value; break;
    case 6:  // data entry: the bend range when registered parameter 0 is selected
      if (c.rpn == 0) {
        c.bend_range = value;
        each_voice([&](int v) { write_pitch(v, voices_[v].held); });
      }
      break;
    case 121:  // reset all controllers
      c.modulation = 0;
      c.expression = 127;
      c.bend = 0;
      c.rpn = 0x3FFF;
      c.sustain = false;
      each_voice([&](int v) {
        if (voices_[v].released_by_pedal) release(v);
        write_levels(v);
        write_vibrato(v);
        write_pitch(v, voices_[v].held);
      });
      break;
    case 123:  // all notes off
      each_voice([&](int v) {
        if (voices_[v].held) release(v);
      });
      break;
    default: break;
  }
}

void OplDriver::note_on(int ch, int key, int velocity) {
  const Channel& c = channels_[ch];
  const OplTimbre* t = ch == kDrumChannel ? lookup(kDrumBank, key) : lookup(c.bank, c.program);
  if (!t) return;  // a timbre the bank lacks: silent, as the game's driver left it
  int v = allocate(t->four_op);
  Voice& voice = voices_[v];
  voice.channel = ch;
  voice.key = key;
  voice.velocity = velocity;
  voice.held = true;
  voice.released_by_pedal = false;
  voice.since = clock_;
  voice.four_op = t->four_op;
  voice.timbre = t;
  voice.note = fold(t->drum_note >= 0 ? t->drum_note : key + t->transpose);
  write_timbre(v);
  write_pitch(v, true);
}

void OplDriver::note_off(int ch, int key) {
  for (int v = 0; v < 18; ++v) {
    Voice& voice = voices_[v];
    if (voice.channel != ch || voice.key != key || !voice.held || voice.released_by_pedal) continue;
    if (channels_[ch].sustain) {
      voice.released_by_pedal = true;
    } else {
      release(v);
    }
  }
}

void OplDriver::release(int v) {
  Voice& voice = voices_[v];
  voice.held = false;
  voice.released_by_pedal = false;
  voice.since = clock_;
  write_pitch(v, false);
}

// A free voice, else the one released longest ago, else the oldest note of
// the channel that holds the most voices, as the game's driver took them.
// Four-operator timbres take the six pairs, whose second channel goes with
// them.
int OplDriver::allocate(bool four_op) {
  int held[16] = {};
  for (const Voice& voice : voices_)
    if (voice.timbre && voice.held) ++held[voice.channel];
  auto rank = [&](int v) -> std::tuple<int, int, uint64_t> {
    const Voice& voice = voices_[v];
    if (!voice.timbre) return {0, 0, 0};
    if (!voice.held) return {1, 0, voice.since};
    return {2, -held[voice.channel], voice.since};
  };
  int best = -1;
  std::tuple<int, int, uint64_t> best_rank{3, 0, 0};
  for (int v = 0; v < 18; ++v) {
    int p = pair_of(v);
    if (four_op && (p < 0 || v != kPairFirst[p])) continue;
    // The second channel of a pair in use goes with its first.
    if (!four_op && p >= 0 && (fourop_ & (1 << p)) && v != kPairFirst[p]) continue;
    auto r = four_op ? std::max(rank(v), rank(v + 3)) : rank(v);  // as busy as its busier half
    if (r < best_rank) best_rank = r, best = v;
  }
  int p = pair_of(best);
  bool was_pair = p >= 0 && (fourop_ & (1 << p));
  if (four_op || was_pair) {
    int first = kPairFirst[p];
    chip_.write(channel_reg(first, 0xB0), 0);
    chip_.write(channel_reg(first + 3, 0xB0), 0);
    voices_[first] = voices_[first + 3] = Voice{};
    set_pair(p, four_op);
  }
  return best;
}

void OplDriver::set_pair(int pair, bool on) {
  uint8_t bits = on ? fourop_ | (1 << pair) : fourop_ & ~(1 << pair);
  if (bits != fourop_) chip_.write(0x104, fourop_ = bits);
}

void OplDriver::write_timbre(int v) {
  const OplTimbre& t = *voices_[v].timbre;
  int chans[2] = {v, v + 3};
  for (int half = 0; half < (t.four_op ? 2 : 1); ++half) {
    int ch = chans[half];
    chip_.write(channel_reg(ch, 0xB0), 0);  // key off before the change
    for (int which = 0; which < 2; ++which) {
      const uint8_t* r = t.op[half * 2 + which];
      chip_.write(operator_reg(ch, which, 0x20), r[0]);
      chip_.write(operator_reg(ch, which, 0x60), r[2]);
      chip_.write(operator_reg(ch, which, 0x80), r[3]);
      chip_.write(operator_reg(ch, which, 0xE0), r[4]);
    }
  }
  write_levels(v);
  write_vibrato(v);
  write_outputs(v);
}

// The game's driver in 7-bit integers: velocity in 16 steps from 82 to
// 127, combined with volume and expression by scaled products, then the
// output operators' attenuation scaled linearly by that level; operators
// that only modulate keep their timbre's level.
void OplDriver::write_levels(int v) {
  const Voice& voice = voices_[v];
  const OplTimbre& t = *voice.timbre;
  const Channel& c = channels_[voice.channel];
  unsigned out = carriers(t);
  auto product = [](int a, int b) {
    int p = (a * b * 2) >> 8;
    return p ? p + 1 : 0;
  };
  int level = product(product(c.volume, c.expression), 82 + 3 * (voice.velocity >> 3));
  for (int op = 0; op < (t.four_op ? 4 : 2); ++op) {
    uint8_t r40 = t.op[op][1];
    int tl = r40 & 0x3F;
    if (out & (1 << op)) tl = 63 - (63 - tl) * level / 127;
    int ch = op < 2 ? v : v + 3;
    chip_.write(operator_reg(ch, op & 1, 0x40), uint8_t((r40 & 0xC0) | tl));
  }
}

void OplDriver::write_vibrato(int v) {
  const Voice& voice = voices_[v];
  const OplTimbre& t = *voice.timbre;
  bool on = channels_[voice.channel].modulation >= 64;
  for (int op = 0; op < (t.four_op ? 4 : 2); ++op) {
    int ch = op < 2 ? v : v + 3;
    chip_.write(operator_reg(ch, op & 1, 0x20), uint8_t(on ? t.op[op][0] | 0x40 : t.op[op][0]));
  }
}

// Pan sets the left (A) and right (B) outputs: one side only near the ends.
void OplDriver::write_outputs(int v) {
  const Voice& voice = voices_[v];
  const OplTimbre& t = *voice.timbre;
  int pan = channels_[voice.channel].pan;
  uint8_t outs = pan <= 27 ? 0x10 : pan >= 100 ? 0x20 : 0x30;  // the OPL3 driver's thresholds
  chip_.write(channel_reg(v, 0xC0), uint8_t(t.c0[0] | outs));
  if (t.four_op) chip_.write(channel_reg(v + 3, 0xC0), uint8_t(t.c0[1] | outs));
}

void OplDriver::write_pitch(int v, bool key_on) {
  const Voice& voice = voices_[v];
  const Channel& c = channels_[voice.channel];
  double bend = c.bend * double(c.bend_range) / 8192;
  auto [fnum, block] = fnum_block(voice.note + bend);
  chip_.write(channel_reg(v, 0xA0), uint8_t(fnum & 0xFF));
  chip_.write(channel_reg(v, 0xB0), uint8_t((key_on ? 0x20 : 0) | (block << 2) | (fnum >> 8)));
}

}  // namespace varnook::synth
