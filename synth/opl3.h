// A YMF262 (OPL3) in integer arithmetic: log-sine and exponent tables,
// integer phase and envelope counters, one sample per 288 master clocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace varnook::synth {

class Opl3 {
public:
  static constexpr int kRate = 49716;  // 14.31818 MHz / 288

  Opl3();
  void reset();
  // reg 0x000-0x0FF is the first register array, 0x100-0x1FF the second.
  void write(uint16_t reg, uint8_t value);
  // Leaves out voices whose operators are released below 2^-12 of full
  // scale when none of their outputs, 0 or -1, counts, and renders the signs
  // alone of other such voices: the samples stay the chip's.
  void set_skip_silent(bool on) { skip_silent_ = on; }
  // Interleaved left/right frames (outputs A and B) at kRate.
  void generate(int16_t* stereo, std::size_t frames);

private:
  enum Stage : uint8_t { kAttack, kDecay, kSustain, kRelease };
  enum Edge : uint8_t { kRose = 1, kFell = 2 };

  struct Operator {
    uint8_t am = 0, vib = 0, egt = 0, ksr = 0, mult = 0, ksl = 0, tl = 0;
    uint8_t ar = 0, dr = 0, sl = 0, rr = 0, ws = 0;
    uint32_t phase = 0;       // 10.9 fixed point, one cycle = 1 << 19
    uint16_t env = 0x1FF;     // attenuation, 0.1875 dB steps
    Stage stage = kRelease;
    uint8_t key = 0;          // bit 0: channel key-on, bit 1: rhythm key-on
    uint8_t edges = 0;        // since the last sample: kRose, kFell
    int16_t out = 0, last = 0;
    // Worked out again after register writes: attenuation from TL and KSL,
    // phase step without vibrato, effective rates by stage, the waveform.
    bool hold = false;        // a new stage that waits a sample
    bool release_next = false;  // key-off: release after this sample's step
    uint16_t att = 0;
    uint32_t inc = 0;
    uint16_t fnum = 0;
    uint8_t block = 0, wave = 0;
    uint8_t rate[4] = {};
    // By stage: the envelope timer's low bits that must be 0 for a step
    // (0 at rates that step every sample).
    uint16_t tick_mask[4] = {};
    uint32_t step_inc = 0;    // phase step with the vibrato of now
  };

  struct Channel {
    uint16_t fnum = 0;
    uint8_t block = 0, fb = 0, cnt = 0, key = 0;
    uint8_t outputs = 0x3;  // both sides until 0xC0 says otherwise
    bool nts = false;
  };

  void write_operator(int op, uint8_t base, uint8_t value);
  void write_channel(int ch, uint8_t base, uint8_t value);
  void write_rhythm(uint8_t value);
  bool paired_second(int ch) const;
  void set_frequency(Channel& c, uint8_t base, uint8_t value);
  void update_keys();
  int effective_rate(const Operator& op, const Channel& ch, uint8_t rate) const;
  void clock_envelope(Operator& op, uint32_t timer);
  void clock_phase(Operator& op);
  // phase: the operator's 10-bit phase with its modulation added.
  int16_t operator_output(Operator& op, uint32_t phase);
  int16_t calc(int op_index, int modulation);
  static bool silent(const Operator& o) { return o.stage == kRelease && o.env == 0x1FF; }
  // Released below 2^-12 of full scale: its output is 0 or -1.
  static bool quiet(const Operator& o) { return o.stage == kRelease && o.env + o.att >= 384; }
  // A decay at `env` has reached the sustain level (15 meaning the bottom).
  static bool at_sustain_level(const Operator& o, int env) { return (env >> 4) >= (o.sl == 15 ? 31 : o.sl); }
  void idle(Operator& o, uint32_t timer, std::size_t from, std::size_t first, std::size_t n);
  bool voice_quiet(int ch) const;
  bool voice_silent(int ch) const;
  void clock_operator(Operator& o, uint32_t timer);
  void voice(int ch, int32_t& carrier, int32_t& modulator);
  void step(int32_t& left, int32_t& right);
  static constexpr std::size_t kBlock = 64;  // samples between tremolo steps
  void run_block(int16_t* stereo, std::size_t n);
  struct Run;  // a voice on its way through a block
  bool clock_run(Run& r, uint32_t timer, std::size_t i, std::size_t n);
  uint32_t level_of(const Operator& o) const;
  bool at_stage_end(const Operator& o) const;
  std::size_t next_envelope_change(const Operator& o, uint32_t timer, std::size_t from, std::size_t n) const;
  void advance(uint32_t n);
  void relayout();
  void set_vibrato_steps();

  std::array<Operator, 36> ops_{};
  std::array<Channel, 18> chs_{};
  uint8_t fourop_ = 0;     // register 0x104
  uint8_t pairs_ = 0;       // pairs as their channels' 0xC0 writes found 0x104
  bool depth_changed_ = false;  // tremolo depth written since the last sample
  bool opl3_ = false;      // register 0x105 bit 0
  bool nts_ = false;       // register 0x08 bit 6
  bool skip_silent_ = false;
  bool dirty_ = true;          // registers written since the last sample
  int8_t follow_[18] = {};     // the channel whose frequency and key it takes
  bool second_[18] = {};       // the second channel of a 4-operator pair
  int8_t partner_[18] = {};    // a pair's second channel, else -1
  uint8_t rhythm_ = 0;     // register 0xBD
  uint32_t eg_timer_ = 0;
  uint32_t samples_ = 0;
  uint32_t noise_ = 1;
  uint8_t trem_pos_ = 0;
  uint8_t vib_pos_ = 0;
  uint8_t tremolo_ = 0;    // attenuation added by tremolo now
  int32_t late_left_ = 0, late_right_ = 0, later_right_[2] = {};
};

}  // namespace varnook::synth
