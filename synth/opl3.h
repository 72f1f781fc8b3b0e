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
  // A channel's part in a 4-operator pair, as its last 0xC0 write (or its
  // partner's) found registers 0x104 and 0x105.
  enum Role : uint8_t { kAlone, kFirst, kSecond };

  struct Operator {
    uint8_t am = 0, vib = 0, egt = 0, ksr = 0, mult = 0, ksl = 0, tl = 0;
    uint8_t ar = 0, dr = 0, sl = 0, rr = 0, ws = 0;
    uint32_t phase = 0;       // 10.9 fixed point, one cycle = 1 << 19
    uint16_t env = 0x1FF;     // attenuation, 0.1875 dB steps
    Stage stage = kRelease;
    uint8_t key = 0;          // bit 0: channel key-on, bit 1: rhythm key-on
    uint8_t edges = 0;        // since the last sample: kRose, kFell
    int16_t out = 0, last = 0;  // its last two outputs
    // Around key edges and writes: a note let go in the sample it began
    // holds its stage a sample; a key's edge takes next_stage after this
    // sample's step; a write's rate and sustain level (eg_sl) reach the
    // envelope a sample late, its next step taking stale_rate.
    bool hold = false;
    bool switching = false;
    Stage next_stage = kRelease;
    bool stale = false;
    uint8_t stale_rate = 0, eg_sl = 0;
    // Worked out again after register writes: attenuation from TL and KSL,
    // phase step without vibrato, effective rates by stage, the waveform.
    uint16_t att = 0;
    uint32_t inc = 0;
    uint16_t fnum = 0;
    uint8_t block = 0, wave = 0;
    uint8_t rate[4] = {};
    uint16_t tick_mask[4] = {};  // by stage, see tick_mask()
    uint32_t step_inc = 0;    // phase step with the vibrato of now
  };

  struct Channel {
    uint16_t fnum = 0;
    uint8_t block = 0, fb = 0, cnt = 0, key = 0;
    uint8_t outputs = 0x3;  // both sides until 0xC0 says otherwise
    bool nts = false;
    Role role = kAlone;
    uint8_t alg = 0;        // a pair's connection, both CNT bits, as latched
  };

  // Where one of a voice's two outputs is summed: its gain on each side
  // (0 for none, 2 for a rhythm voice), and whether it reaches that side's
  // sum a sample late, its slot coming after the sum's.
  struct Output {
    uint8_t left = 0, right = 0;
    bool late_left = false, late_right = false;
  };
  // A voice as the registers connect it: its operators, its kind of kernel,
  // the operators summed into each output, and where those go.
  struct Voice {
    uint8_t ops[4] = {};
    uint8_t count = 2;     // operators its own; a rhythm voice borrows a third's phase
    uint8_t borrowed = 0;
    uint8_t kind = 0;
    uint8_t fb = 0;
    uint8_t sum[2] = {};
    uint8_t counted = 0;   // operators whose 0 or -1 is heard or fed back
    Output out[2];
  };
  struct Run;  // a voice on its way through a block

  void write_operator(int op, uint8_t base, uint8_t value);
  void write_channel(int ch, uint8_t base, uint8_t value);
  void set_frequency(Channel& c, uint8_t base, uint8_t value);
  void latch_pair(int ch);
  void update_keys();
  void relayout();
  void lay_out_voices();
  int effective_rate(const Operator& op, const Channel& ch, uint8_t rate) const;
  void set_vibrato_steps();
  void clock_envelope(Operator& op, uint32_t timer);
  void clock_operator(Operator& o, uint32_t timer);
  bool at_stage_end(const Operator& o) const;
  std::size_t next_envelope_change(const Operator& o, uint32_t timer, std::size_t from, std::size_t n) const;
  void idle(Operator& o, uint32_t timer, std::size_t first, std::size_t n);
  uint32_t level_of(const Operator& o) const;
  void advance(uint32_t n);
  // Released below 2^-12 of full scale: its output is 0 or -1.
  static bool quiet(const Operator& o) { return o.stage == kRelease && !o.switching && o.env + o.att >= 384; }
  static bool silent(const Operator& o) { return o.stage == kRelease && o.env == 0x1FF; }
  bool voice_quiet(const Voice& v) const;
  bool voice_silent(const Voice& v) const;
  bool clock_run(Run& r, uint32_t timer, std::size_t i, std::size_t n);
  static constexpr std::size_t kBlock = 64;  // samples between tremolo steps
  void run_block(int16_t* stereo, std::size_t n);

  std::array<Operator, 36> ops_{};
  std::array<Channel, 18> chs_{};
  std::array<Voice, 18> voices_{};
  int voice_count_ = 0;
  uint8_t fourop_ = 0;     // register 0x104
  bool opl3_ = false;      // register 0x105 bit 0
  bool nts_ = false;       // register 0x08 bit 6
  uint8_t rhythm_ = 0;     // register 0xBD
  bool skip_silent_ = false;
  bool dirty_ = true;      // registers written since the last sample
  bool relink_ = true;     // 0xC0 or the rhythm bit written: the voices to lay out again
  uint32_t eg_timer_ = 0;
  uint32_t samples_ = 0;
  uint32_t noise_ = 1;
  uint8_t trem_pos_ = 0;
  uint8_t vib_pos_ = 0;
  uint8_t tremolo_ = 0;    // attenuation added by tremolo, worked out a sample ahead
  uint8_t tremolo_depth_ = 0;  // the 0xBD depth bit that worked it out
  int32_t right_ = 0;      // the right output leaves a sample after its sum
  // The late slots' outputs of the last sample, for the next sum, and
  // whether writes since ask for them to be worked out again.
  int32_t carry_left_ = 0, carry_right_ = 0;
  bool relaid_ = true;
};

}  // namespace varnook::synth
