#include "opl3_traces.h"

#include <algorithm>

#include "opl_driver.h"

namespace {

constexpr uint8_t kOffset[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};

struct Builder {
  OplTrace t;
  uint32_t now = 0, next = 0;
  Builder(std::string name, uint32_t length, bool opl3 = true) {
    t.name = std::move(name);
    t.length = length;
    if (opl3) w(0x105, 1);
  }
  Builder& at(uint32_t sample) { now = sample; return *this; }
  // Writes four samples apart, or (tight) all at the sample set by at(), as
  // a driver makes them.
  bool tight = false;
  Builder& w(uint16_t reg, uint8_t value) {
    uint32_t when = tight ? now : std::max(now, next);
    t.writes.push_back({when, reg, value});
    next = when + 4;
    return *this;
  }
  // One operator's five registers; op 0 = modulator, 1 = carrier of ch.
  Builder& op(int ch, int which, uint8_t r20, uint8_t r40, uint8_t r60, uint8_t r80, uint8_t rE0) {
    uint16_t a = (ch >= 9 ? 0x100 : 0) + kOffset[ch % 9] + (which ? 3 : 0);
    return w(0x20 + a, r20).w(0x40 + a, r40).w(0x60 + a, r60).w(0x80 + a, r80).w(0xE0 + a, rE0);
  }
  // The writes in time order, for traces built channel by channel.
  OplTrace in_order() const {
    OplTrace sorted = t;
    std::stable_sort(sorted.writes.begin(), sorted.writes.end(),
                     [](const OplWrite& x, const OplWrite& y) { return x.at < y.at; });
    return sorted;
  }
  // The register of one of ch's operators.
  static uint16_t op_reg(int ch, int which, uint8_t base) {
    return uint16_t((ch >= 9 ? 0x100 : 0) + base + kOffset[ch % 9] + (which ? 3 : 0));
  }
  Builder& c0(int ch, uint8_t v) { return w((ch >= 9 ? 0x100 : 0) + 0xC0 + ch % 9, v); }
  Builder& key(int ch, uint16_t fnum, uint8_t block, bool on) {
    uint16_t a = (ch >= 9 ? 0x100 : 0) + ch % 9;
    return w(0xA0 + a, fnum & 0xFF).w(0xB0 + a, (on ? 0x20 : 0) | (block << 2) | (fnum >> 8));
  }
  // A plain two-operator voice.
  Builder& voice(int ch, uint8_t c0v = 0x38, uint8_t mws = 0, uint8_t cws = 0) {
    op(ch, 0, 0x21, 0x1A, 0xF3, 0x44, mws);
    op(ch, 1, 0x21, 0x00, 0xF2, 0x46, cws);
    return c0(ch, c0v);
  }
};

// The driver's writes, each at the sample of its event.
struct DriverTrace : varnook::synth::OplRegisters {
  Builder b;
  varnook::synth::OplBank bank, none;
  varnook::synth::OplDriver driver;
  uint32_t seed = 12345;
  DriverTrace(std::string name, uint32_t length)
      : b(std::move(name), length, false), bank(make_bank()), driver(*this, &bank, none) {}
  void write(uint16_t reg, uint8_t value) override { b.w(reg, value); }
  DriverTrace& at(uint32_t sample) {
    b.at(sample).tight = true;
    return *this;
  }
  DriverTrace& ev(uint8_t status, uint8_t a, uint8_t v = 0) {
    driver.event(status, a, v);
    return *this;
  }
  uint32_t random(uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  }
  // Programs 0-5: 2-operator FM held, 4-operator (each connection of the
  // pair), plucked, additive; drums 35-42 in bank 127.
  static varnook::synth::OplBank make_bank() {
    using Timbre = std::vector<uint8_t>;
    std::vector<std::pair<int, Timbre>> timbres = {
        {0, {14, 0, 0, 0x21, 0x1A, 0xF3, 0x44, 0, 0x0A, 0x21, 0x00, 0xF2, 0x46, 0}},
        {1, {25, 0, 0, 0x21, 0x10, 0xF2, 0x34, 0, 0x06, 0x22, 0x14, 0xF2, 0x37, 1,
             0x21, 0x12, 0xF2, 0x34, 2, 0x00, 0x21, 0x00, 0xF2, 0x37, 0}},
        {2, {25, 0, 0, 0x22, 0x04, 0xF5, 0x24, 0, 0x8B, 0x21, 0x1C, 0xD2, 0x47, 0,
             0x21, 0x08, 0xF4, 0x44, 0, 0x00, 0x21, 0x00, 0xF3, 0x36, 0}},
        {3, {14, 0, 12, 0x01, 0x12, 0xF5, 0x36, 0, 0x0C, 0x01, 0x00, 0xF6, 0x25, 0}},
        {4, {14, 0, 0, 0x21, 0x08, 0xE2, 0x24, 1, 0x01, 0x22, 0x04, 0xD1, 0x26, 0}},
        {5, {25, 0, 0, 0x01, 0x0C, 0xF4, 0x33, 0, 0x0F, 0x02, 0x04, 0xF4, 0x34, 4,
             0x21, 0x08, 0xF2, 0x23, 0, 0x80, 0x21, 0x06, 0xF1, 0x24, 0}},
    };
    for (int key = 35; key <= 42; ++key) {
      uint8_t k = uint8_t(key - 35);
      timbres.push_back({0x7F00 | key, {14, 0, uint8_t(30 + 8 * k), uint8_t(k & 1 ? 0x0E : 0x01), uint8_t(4 * k),
                                        0xF8, uint8_t(0x57 + k), uint8_t(k % 3), uint8_t(0x0E - (k & 1)),
                                        0x01, 0x00, 0xF7, uint8_t(0x06 + k), uint8_t(k & 3)}});
    }
    std::vector<uint8_t> bytes;
    uint32_t offset = uint32_t(6 * timbres.size() + 2);
    for (auto& [id, t] : timbres) {
      uint32_t o = offset;
      bytes.insert(bytes.end(), {uint8_t(id & 0xFF), uint8_t(id >> 8), uint8_t(o), uint8_t(o >> 8), 0, 0});
      offset += uint32_t(t.size());
    }
    bytes.insert(bytes.end(), {0xFF, 0xFF});
    for (auto& [id, t] : timbres) bytes.insert(bytes.end(), t.begin(), t.end());
    varnook::synth::OplBank bank;
    bank.load(bytes.data(), bytes.size());
    return bank;
  }
};

}  // namespace

std::vector<OplTrace> opl_traces() {
  std::vector<OplTrace> out;
  const uint32_t kLen = 30000;

  {  // FM and additive two-operator voices
    Builder b("fm_2op", kLen);
    b.voice(0, 0x3A).key(0, 580, 4, true).at(20000).key(0, 580, 4, false);
    out.push_back(b.t);
    Builder a("additive_2op", kLen);
    a.voice(0, 0x31).key(0, 400, 3, true).at(20000).key(0, 400, 3, false);
    out.push_back(a.t);
  }
  {  // a voice in the second register array
    Builder b("second_array", kLen);
    b.voice(9, 0x3A).key(9, 580, 4, true).voice(17, 0x31).key(17, 300, 5, true);
    b.at(20000).key(9, 580, 4, false);
    out.push_back(b.t);
  }
  for (int ws = 0; ws < 8; ++ws) {  // the eight waveforms, on both operators
    Builder b("waveform_" + std::to_string(ws), kLen);
    b.voice(0, 0x30, ws, ws).key(0, 580, 4, true).at(15000).key(0, 580, 4, false);
    b.voice(1, 0x31, ws, ws).key(1, 700, 5, true);
    out.push_back(b.t);
  }
  for (int fb = 1; fb < 8; fb += 3) {  // feedback
    Builder b("feedback_" + std::to_string(fb), kLen);
    b.voice(0, 0x30 | (fb << 1)).op(0, 0, 0x21, 0x00, 0xF3, 0x04, 0).key(0, 580, 4, true);
    b.voice(1, 0x31 | (fb << 1), 1, 0).op(1, 0, 0x21, 0x08, 0xF3, 0x04, 1).key(1, 300, 3, true);
    out.push_back(b.t);
  }
  {  // OPL2 mode: outputs on both sides whatever 0xC0 says, waveforms 0-3
    Builder b("opl2_mode", kLen, false);
    b.voice(0, 0x02, 1, 5).key(0, 580, 4, true).voice(4, 0x01, 2, 7).key(4, 400, 4, true);
    b.at(12000).key(0, 580, 4, false);
    out.push_back(b.t);
  }
  for (int alg = 0; alg < 4; ++alg) {  // the four 4-operator algorithms, both arrays
    Builder b("fourop_alg" + std::to_string(alg), kLen);
    b.w(0x104, 0x09);
    for (int first : {0, 9}) {
      b.voice(first, 0x30 | 0x06 | (alg & 1)).voice(first + 3, 0x30 | (alg >> 1), 1, 0);
      b.key(first, first ? 450 : 580, 4, true);
    }
    b.key(3, 700, 5, true);  // ignored: the second channel of a pair
    b.at(18000).key(0, 580, 4, false);
    out.push_back(b.t);
  }
  {  // a pair turned on and off while it plays; the reference takes the new
     // connection when 0xC0 is written, as drivers do after 0x104
    Builder b("fourop_toggle", kLen);
    b.voice(1).voice(4).key(1, 580, 4, true).key(4, 800, 4, true);
    b.at(8000).w(0x104, 0x02).c0(1, 0x38).c0(4, 0x38).at(16000).w(0x104, 0x00).c0(1, 0x38).c0(4, 0x38);
    out.push_back(b.t);
  }
  {  // rhythm mode, each voice alone and all together
    const char* names[5] = {"hh", "cy", "tom", "sd", "bd"};
    for (int i = 0; i <= 5; ++i) {
      Builder b(std::string("rhythm_") + (i < 5 ? names[i] : "all"), kLen);
      b.voice(6, 0x34).voice(7, 0x30).voice(8, 0x30);
      b.op(7, 0, 0x01, 0x00, 0xF7, 0x07, 0).op(8, 1, 0x01, 0x00, 0xF7, 0x07, 0);
      b.key(6, 400, 3, false).key(7, 500, 4, false).key(8, 300, 5, false);
      uint8_t bits = i < 5 ? (1 << i) : 0x1F;
      b.at(100).w(0xBD, 0x20 | bits).at(12000).w(0xBD, 0x20).at(14000).w(0xBD, 0x20 | bits);
      out.push_back(b.t);
    }
  }
  {  // rhythm mode turned on after a stretch without it, in which the noise
     // ran on: hi-hat and snare
    Builder b("rhythm_late", kLen);
    b.voice(6, 0x34).voice(7, 0x30).voice(8, 0x30);
    b.op(7, 0, 0x01, 0x00, 0xF7, 0x07, 0).op(8, 1, 0x01, 0x00, 0xF7, 0x07, 0);
    b.key(6, 400, 3, false).key(7, 500, 4, false).key(8, 300, 5, false);
    b.at(5001).w(0xBD, 0x20 | 0x09);
    out.push_back(b.t);
  }
  for (int deep = 0; deep < 2; ++deep) {  // tremolo and vibrato, both depths
    for (uint8_t bit : {0x80, 0x40}) {
      Builder b(std::string(bit == 0x80 ? "tremolo_" : "vibrato_") + (deep ? "deep" : "shallow"), 60000);
      b.w(0xBD, deep ? 0xC0 : 0x00);
      b.op(0, 1, bit | 0x21, 0x00, 0xF0, 0x00, 0).c0(0, 0x31).key(0, 1000, 4, true);
      b.op(1, 1, bit | 0x21, 0x10, 0xF0, 0x00, 0).c0(1, 0x31).key(1, 300, 6, true);
      out.push_back(b.t);
    }
  }
  {  // key scale rate and key scale level over the blocks
    Builder b("ksr_ksl", 80000);
    for (int blk = 0; blk < 8; ++blk) {
      int ch = blk;
      b.at(blk * 9000);
      b.op(ch, 0, 0x11, 0x40 | 0x10, 0x84, 0x26, 0);
      b.op(ch, 1, blk & 1 ? 0x11 : 0x01, (blk % 4) << 6, 0x84, 0x26, 0);
      b.c0(ch, 0x30).key(ch, 900, blk, true).at(blk * 9000 + 5000).key(ch, 900, blk, false);
    }
    out.push_back(b.t);
  }
  {  // the NTS bit chooses the F-number bit for key scale rate
    Builder b("nts", 30000);
    b.w(0x08, 0x40).op(0, 1, 0x11, 0, 0x53, 0x25, 0).c0(0, 0x31).key(0, 0x1FF, 3, true);
    b.at(15000).w(0x08, 0x00).key(0, 0x1FF, 3, false).key(0, 0x1FF, 3, true);
    out.push_back(b.t);
  }
  for (int part = 0; part < 3; ++part) {  // attack, decay and release rates
    static const char* names[3] = {"attack", "decay", "release"};
    Builder b(std::string("rates_") + names[part], 120000);
    for (int i = 0; i < 16; ++i) {
      int ch = i % 9 + (i / 9) * 9;
      uint8_t r60 = part == 0 ? (i << 4) | 0x0 : part == 1 ? 0xF0 | i : 0xF0;
      uint8_t r80 = part == 2 ? 0x00 | i : 0x50;
      b.at(i * 7000);
      b.op(ch, 0, 0x21, 0x3F, 0xFF, 0xFF, 0).op(ch, 1, part == 1 ? 0x01 : 0x21, 0, r60, r80, 0);
      b.c0(ch, 0x31).key(ch, 500 + i * 20, 4, true);
      b.at(i * 7000 + 4000).key(ch, 500 + i * 20, 4, false);
    }
    out.push_back(b.t);
  }
  for (int part = 0; part < 2; ++part) {
    // Envelope rates 11-15 with each of the four key scale steps, seen
    // through a square wave at a near-still phase: the output is the level.
    Builder b(part ? "envelope_attack_fast" : "envelope_decay_fast", 5 * 4 * 2600 + 100);
    b.w(0x08, 0x40);
    for (int rate = 11; rate <= 15; ++rate) {
      for (int lo = 0; lo < 4; ++lo) {
        uint32_t t = ((rate - 11) * 4 + lo) * 2600;
        uint8_t r60 = part ? (rate << 4) | 0x0 : 0xF0 | rate;
        b.at(t).op(0, 1, 0x30, 0x00, r60, 0xFF, 6).c0(0, 0x31).key(0, lo & 1 ? 0x100 : 0, lo >> 1, true);
        b.at(t + 2400).key(0, 0, 0, false);
      }
    }
    out.push_back(b.t);
  }
  {  // sustain held versus percussive, retriggered notes
    Builder b("sustain_retrigger", kLen);
    b.voice(0).op(0, 1, 0x21, 0, 0xA5, 0x35, 0).key(0, 580, 4, true);
    b.voice(1).op(1, 1, 0x01, 0, 0xA5, 0x35, 0).key(1, 580, 4, true);
    for (uint32_t t = 3000; t < 27000; t += 3000) {
      b.at(t).key(0, 580, 4, false).at(t + 5).key(0, 580, 4, true);
    }
    out.push_back(b.t);
  }
  {  // stereo bits A and B on each channel
    Builder b("stereo", kLen);
    const uint8_t outs[4] = {0x10, 0x20, 0x30, 0x00};
    for (int i = 0; i < 4; ++i) b.voice(i * 4, outs[i] | 0x01).key(i * 4, 400 + 100 * i, 4, true);
    b.at(15000).c0(0, 0x21).c0(4, 0x11);
    out.push_back(b.t);
  }
  {  // all 18 channels loud at once: the sum is clipped
    Builder b("all_channels", kLen);
    for (int ch = 0; ch < 18; ++ch) {
      b.op(ch, 0, 0x21, 0x3F, 0xF0, 0x00, 0).op(ch, 1, 0x21, 0x00, 0xF0, 0x00, 6);
      b.c0(ch, 0x31).key(ch, 300 + ch * 37, 2 + ch % 5, true);
    }
    out.push_back(b.t);
  }
  {  // the driver on random music: 16 channels, their notes, programs,
     // controllers and bends, voices stolen and pairs taken
    DriverTrace d("driver_random_music", 400000);
    for (int ch = 0; ch < 16; ++ch) d.at(0).ev(uint8_t(0xC0 | ch), uint8_t(ch % 6));
    std::vector<std::pair<int, int>> held;
    for (uint32_t t = 200; t < 390000; t += 40 + d.random(900)) {
      d.at(t);
      uint32_t what = d.random(20);
      int ch = int(d.random(16));
      if (what < 9) {
        int key = ch == 9 ? 35 + int(d.random(8)) : 36 + int(d.random(48));
        d.ev(uint8_t(0x90 | ch), uint8_t(key), uint8_t(40 + d.random(88)));
        if (ch == 9 && d.random(2)) d.ev(uint8_t(0x80 | ch), uint8_t(key));  // a zero-length drum
        else held.push_back({ch, key});
      } else if (what < 16 && !held.empty()) {
        size_t i = d.random(uint32_t(held.size()));
        d.ev(uint8_t(0x80 | held[i].first), uint8_t(held[i].second));
        held.erase(held.begin() + long(i));
      } else if (what == 16) {
        d.ev(uint8_t(0xC0 | ch), uint8_t(d.random(6)));
      } else if (what == 17) {
        d.ev(uint8_t(0xE0 | ch), uint8_t(d.random(128)), uint8_t(d.random(128)));
      } else {
        static const uint8_t kControllers[5] = {1, 7, 10, 11, 64};
        d.ev(uint8_t(0xB0 | ch), kControllers[d.random(5)], uint8_t(d.random(128)));
      }
    }
    out.push_back(d.b.t);
  }
  {  // 18 held notes and a 19th, which takes the oldest voice
    DriverTrace d("driver_nineteen_notes", 60000);
    d.at(0).ev(0xC0, 3).ev(0xC1, 0);
    for (int n = 0; n < 18; ++n) d.at(100 + 700 * n).ev(uint8_t(0x90 | (n & 1)), uint8_t(40 + n), 100);
    d.at(30000).ev(0x90, 90, 110).at(45000).ev(0x91, 91, 110);
    out.push_back(d.b.t);
  }
  {  // drums whose notes end where they begin
    DriverTrace d("driver_zero_length_drums", 60000);
    for (uint32_t t = 100, k = 0; t < 58000; t += 1500, ++k)
      d.at(t).ev(0x99, uint8_t(35 + k % 8), 120).ev(0x89, uint8_t(35 + k % 8));
    out.push_back(d.b.t);
  }
  {  // 4-operator notes taking pairs whose channels sound 2-operator notes
    DriverTrace d("driver_fourop_after_twoop", 60000);
    d.at(0).ev(0xC0, 0).ev(0xC1, 1).ev(0xC2, 2).ev(0xC3, 5);
    for (int n = 0; n < 18; ++n) d.at(100 + 300 * n).ev(0x90, uint8_t(48 + n), 100);
    for (int n = 0; n < 6; ++n) d.at(12000 + 6000 * n).ev(uint8_t(0x91 + n % 3), uint8_t(60 + n), 110);
    out.push_back(d.b.t);
  }
  {  // a plucked note stolen: key-off and key-on in one sample
    Builder b("steal_restart", 40000);
    b.op(0, 0, 0x21, 0x1C, 0xF5, 0x24, 0).op(0, 1, 0x01, 0x00, 0xF6, 0x25, 0).c0(0, 0x3A);
    b.op(1, 0, 0x21, 0x3F, 0xF0, 0x00, 0).op(1, 1, 0x01, 0x00, 0xF4, 0x05, 6).c0(1, 0x31);
    b.key(0, 580, 4, true).key(1, 0, 0, true);
    b.tight = true;
    for (uint32_t t = 4000; t < 40000; t += 3999) b.at(t).key(0, 580, 4, false).key(0, 500 + t / 100, 4, true);
    for (uint32_t t = 6000; t < 40000; t += 7001) b.at(t).key(1, 0, 0, false).key(1, 0, 0, true);
    out.push_back(b.in_order());
  }
  {  // notes whose key-on and key-off fall in one sample, fast and slow attacks
    Builder b("zero_length_notes", 40000);
    b.op(0, 0, 0x21, 0x10, 0xF5, 0x24, 0).op(0, 1, 0x01, 0x00, 0xF6, 0x27, 0).c0(0, 0x3A);
    b.op(1, 0, 0x21, 0x10, 0xD5, 0x24, 0).op(1, 1, 0x01, 0x00, 0xC6, 0x27, 0).c0(1, 0x3A);
    b.tight = true;
    for (uint32_t t = 1000; t < 40000; t += 2503) b.at(t).key(t & 1, 500, 4, true).key(t & 1, 500, 4, false);
    out.push_back(b.t);
  }
  {  // a 4-operator note on a pair whose first channel sounds a 2-operator one
    Builder b("fourop_over_twoop", 40000);
    b.voice(0, 0x3A).voice(3, 0x30).key(0, 580, 4, true).key(3, 400, 4, true);
    b.tight = true;
    b.at(10000).key(0, 580, 4, false).key(3, 400, 4, false).w(0x104, 0x01);
    b.voice(0, 0x36).voice(3, 0x31).key(0, 450, 4, true);
    b.at(25000).key(0, 450, 4, false).key(3, 450, 4, false).w(0x104, 0x00);
    b.voice(0, 0x3A).key(0, 600, 4, true);
    out.push_back(b.t);
  }
  {  // rhythm mode beside 4-operator pairs in both arrays
    Builder b("rhythm_fourop", 40000);
    b.w(0x104, 0x3F);
    for (int first : {0, 1, 9, 10}) b.voice(first, 0x30 | (first & 1)).voice(first + 3, 0x31).key(first, 300 + 40 * first, 4, true);
    b.voice(6, 0x34).voice(7, 0x30).voice(8, 0x30);
    b.op(7, 0, 0x01, 0x00, 0xF7, 0x07, 0).op(8, 1, 0x01, 0x00, 0xF7, 0x07, 0);
    b.key(6, 400, 3, false).key(7, 500, 4, false).key(8, 300, 5, false);
    for (uint32_t t = 2000, i = 0; t < 40000; t += 2000, ++i) b.at(t).w(0xBD, 0x20).w(0xBD, uint8_t(0x20 | (1 + i % 31)));
    out.push_back(b.t);
  }
  {  // a decay step as the attack ends at sustain level 0, decay rates 12-15
    Builder b("decay_at_attack_end", 40000);
    b.w(0x08, 0x40);
    for (int i = 0; i < 8; ++i) {
      b.at(i * 5000).op(0, 1, 0x30, 0x00, uint8_t((i < 4 ? 0xF0 : 0xE0) | (12 + i % 4)), 0x0F, 6);
      b.c0(0, 0x31).key(0, i & 1 ? 0x100 : 0, uint8_t(i >> 1 & 1), true).at(i * 5000 + 3000).key(0, 0, 0, false);
    }
    out.push_back(b.t);
  }
  {  // key-offs within 40 samples of fast attacks
    Builder b("release_after_fast_attack", 40000);
    b.w(0x08, 0x40);
    for (int i = 0; i < 32; ++i) {
      uint32_t t = 1000 + i * 1200;
      b.at(t).op(0, 1, 0x30, 0x00, uint8_t(0xC4 + ((i & 3) << 4)), 0x0A, 6).c0(0, 0x31).key(0, 0, 2, true);
      b.tight = true;
      b.at(b.t.writes.back().at + 1 + uint32_t(i)).key(0, 0, 2, false);
      b.tight = false;
    }
    out.push_back(b.t);
  }
  {  // attack rates raised to 15, and others changed, while attacking
    Builder b("attack_rate_changed", 40000);
    for (int i = 0; i < 8; ++i) {
      uint32_t t = 1000 + i * 4800;
      b.at(t).op(0, 1, 0x20, 0x00, 0x44, 0x0A, 6).c0(0, 0x31).key(0, 0, 2, true);
      b.at(t + 300 + 97 * uint32_t(i)).w(0x63, i & 1 ? 0xF4 : 0x94).at(t + 3000).key(0, 0, 2, false);
    }
    out.push_back(b.t);
  }
  {  // 0x104, 0x105 and the note-select bit changed while notes sound, and
     // the channels' registers written after
    Builder b("mode_bits_changed", 40000);
    b.voice(0, 0x3A).voice(3, 0x31).voice(1, 0x31).key(0, 0x1FF, 3, true).key(1, 0x2FF, 3, true);
    b.op(1, 1, 0x11, 0, 0x53, 0x25, 0);
    b.at(5000).w(0x104, 0x01).at(8000).c0(0, 0x3A).at(12000).w(0x08, 0x40).at(15000).key(1, 0x2FF, 3, true);
    b.at(20000).w(0x105, 0x00).at(24000).c0(1, 0x31).at(28000).w(0x105, 0x01).at(31000).key(0, 0x1FF, 3, true);
    out.push_back(b.t);
  }
  {  // pan, connection and the LFO depths changed on sounding notes
    Builder b("sounding_changes", 30000);
    b.op(0, 0, 0xE1, 0x10, 0xF0, 0x00, 0).op(0, 1, 0xE1, 0x00, 0xF0, 0x00, 0).c0(0, 0x3A).key(0, 580, 4, true);
    for (uint32_t t = 3000, i = 0; t < 30000; t += 3001, ++i) {
      b.at(t).c0(0, uint8_t(0x0A | (0x10 << (i % 3)) | (i & 1))).w(0xBD, uint8_t((i & 3) << 6));
    }
    out.push_back(b.t);
  }
  {  // rhythm mode after its channels fell silent: their phases ran on
    Builder b("rhythm_after_silence", 40000);
    b.voice(6, 0x34).voice(7, 0x30).voice(8, 0x30);
    b.op(7, 0, 0x01, 0x00, 0xF7, 0x0F, 0).op(8, 1, 0x01, 0x00, 0xF7, 0x0F, 0);
    b.key(7, 500, 4, true).key(8, 300, 5, true).at(2000).key(7, 500, 4, false).key(8, 300, 5, false);
    b.at(20011).w(0xBD, 0x2F).at(30000).w(0xBD, 0x20).at(36000).w(0xBD, 0x2F);
    out.push_back(b.t);
  }
  {  // FM voices with feedback let go to silence and keyed again: slow
     // phases land on the quarters' first steps, where a modulator's -1 counts
    Builder b("quiet_voices", 60000);
    const uint8_t waves[4] = {0, 4, 6, 7};
    for (int ch = 0; ch < 9; ++ch) {
      b.op(ch, 0, 0x20, uint8_t(0x04 * ch), 0xF4, 0x0F, waves[ch % 4]);
      b.op(ch, 1, 0x20, 0x00, 0xF4, 0x0F, waves[(ch + 1) % 4]);
      b.c0(ch, uint8_t(0x30 | ((1 + ch % 7) << 1)));
    }
    for (uint32_t t = 200, i = 0; t < 58000; t += 1777, ++i) {
      int ch = int(i % 9);
      uint16_t fnum = uint16_t(i % 3 == 0 ? 1 + i % 5 : 64 * (1 + i % 7) + i);
      b.at(t).key(ch, fnum, uint8_t(i % 3 == 0 ? 0 : 1 + i % 4), true).at(t + 300).key(ch, fnum, 0, false);
    }
    out.push_back(b.t);
  }
  {  // a pitch sweep with frequency writes while sounding
    Builder b("pitch_sweep", kLen);
    b.voice(0, 0x36).key(0, 100, 1, true);
    for (uint32_t i = 1; i < 100; ++i) b.at(i * 300).key(0, (100 + i * 9) & 0x3FF, 1 + i / 15, true);
    out.push_back(b.t);
  }
  {  // pan and connection changed on sounding notes whose slots come after
     // the sums' slots: the sums take those of the sample before as the
     // registers say now
    Builder b("late_slots_changed", 20000);
    for (int ch : {7, 9, 16}) b.voice(ch, 0x38).key(ch, 400 + 10 * ch, 4, true);
    b.tight = true;
    for (uint32_t t = 3000, i = 0; t < 20000; t += 2001, ++i)
      for (int ch : {7, 9, 16}) b.at(t + uint32_t(ch)).c0(ch, uint8_t(0x08 | (0x10 << ((i + ch) % 3)) | (i & 1)));
    out.push_back(b.t);
  }
  {  // pairs undone at one channel: 0x104 cleared, then one 0xC0 written,
     // new connection bits or not; the other channel keeps its part, and
     // its own note comes later
    Builder b("pair_half_undone", 20000);
    b.w(0x104, 0x3F);
    // By pair: CNT of its first and second channel, which channel's 0xC0
    // is written after, and the CNT written.
    const int cases[6][4] = {{0, 0, 0, 1}, {1, 0, 1, 0}, {0, 1, 0, 0}, {1, 1, 1, 1}, {0, 1, 1, 1}, {1, 0, 0, 1}};
    for (int p = 0; p < 6; ++p) {
      int first = p < 3 ? p : p + 6;
      b.voice(first, uint8_t((p & 1 ? 0x10 : 0x30) | 0x06 | cases[p][0]), 0, 1);
      b.voice(first + 3, uint8_t((p & 2 ? 0x20 : 0x30) | cases[p][1]), 4, 0);
      b.key(first, uint16_t(500 + 60 * p), 4, true);
    }
    b.tight = true;
    b.at(5000).w(0x104, 0x00);
    for (int p = 0; p < 6; ++p) {
      int ch = (p < 3 ? p : p + 6) + 3 * cases[p][2];
      b.at(5001 + uint32_t(p)).c0(ch, uint8_t(0x30 | 0x04 | cases[p][3]));
    }
    for (int p = 0; p < 6; ++p) b.at(12000 + 7 * uint32_t(p)).key((p < 3 ? p : p + 6) + 3, uint16_t(700 + 40 * p), 4, true);
    out.push_back(b.t);
  }
  {  // with 0x104's bit set, a pair's first channel hands on its whole
     // F-number at each write, and block and key at 0xB0's; the second's
     // own writes are ignored
    Builder b("frequency_into_pair", 20000);
    b.voice(0, 0x31).voice(3, 0x31).key(3, 0x3F0, 2, false).key(0, 0x120, 5, true);
    b.tight = true;
    b.at(4000).w(0x104, 0x01).at(6000).w(0xA0, 0x55).at(10000).w(0xB0, 0x2E).at(14000).w(0xA3, 0x99).w(0xB3, 0x3F);
    out.push_back(b.t);
  }
  {  // writes that reach the envelope a sample late, and stage ends found
     // at a sample's start, seen as levels through near-still square waves:
     // a release whose rate the block changes by key scale rate (channel
     // 0), a decay held until its sustain level is lowered (1), notes keyed
     // again while releasing (2), key scale rate turned on while attacking
     // (3)
    Builder b("envelope_write_timing", 40000);
    b.op(0, 1, 0x30, 0, 0xF0, 0x0A, 6).c0(0, 0x31);
    b.op(1, 1, 0x10, 0, 0xF0, 0x4D, 6).c0(1, 0x31);
    b.op(2, 1, 0x20, 0, 0xA2, 0x0B, 6).c0(2, 0x31);
    b.op(3, 1, 0x00, 0, 0x9A, 0x61, 6).c0(3, 0x31);
    b.tight = true;
    b.at(200).key(0, 0, 6, true).key(1, 0x100, 3, true).at(2000).key(0, 0, 6, false);
    for (uint32_t t = 3001, i = 0; t < 40000; t += 1377, ++i) b.at(t).key(0, 0, uint8_t(i % 8), false);
    b.at(9000).w(Builder::op_reg(1, 1, 0x80), 0x0D);
    for (uint32_t t = 1000; t < 40000; t += 2503) b.at(t).key(2, 0, 1, true).at(t + 900 + t % 7).key(2, 0, 1, false);
    for (uint32_t t = 500; t < 40000; t += 4001) {
      b.at(t).w(Builder::op_reg(3, 1, 0x20), 0x00).key(3, 0x300, 7, true);
      b.at(t + 100 + t % 13).w(Builder::op_reg(3, 1, 0x20), 0x10).at(t + 3000).key(3, 0x300, 7, false);
    }
    out.push_back(b.in_order());
  }
  return out;
}
