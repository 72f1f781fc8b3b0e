// The MIDI driver's register writes, recorded.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "opl_driver.h"

using varnook::synth::fnum_block;
using varnook::synth::OplBank;
using varnook::synth::OplDriver;
using varnook::synth::OplRegisters;

namespace {

struct Record : OplRegisters {
  std::map<uint16_t, uint8_t> regs;
  std::vector<std::pair<uint16_t, uint8_t>> writes;
  void write(uint16_t reg, uint8_t value) override {
    regs[reg] = value;
    writes.push_back({reg, value});
  }
  uint16_t channel(int ch, uint8_t base) const { return (ch >= 9 ? 0x100 : 0) + base + ch % 9; }
  bool keyed(int ch) const {
    auto it = regs.find(channel(ch, 0xB0));
    return it != regs.end() && (it->second & 0x20);
  }
  unsigned fnum(int ch) const { return regs.at(channel(ch, 0xA0)) | ((regs.at(channel(ch, 0xB0)) & 3) << 8); }
  unsigned block(int ch) const { return (regs.at(channel(ch, 0xB0)) >> 2) & 7; }
};

// A bank of a 2-operator timbre (program 0, transpose 0), a 4-operator one
// (program 1) and a drum for key 36 that sounds note 40.
OplBank test_bank() {
  std::vector<uint8_t> b = {0, 0, 20, 0, 0, 0, 1, 0, 34, 0, 0, 0, 36, 127, 59, 0, 0, 0, 0xFF, 0xFF};
  std::vector<uint8_t> two = {14, 0, 0, 0x01, 0x10, 0xF2, 0xF4, 0x00, 0x08, 0x01, 0x06, 0xF2, 0xF7, 0x00};
  std::vector<uint8_t> four = {25, 0, 0, 0x02, 0x10, 0xF2, 0xF4, 0x00, 0x80, 0x02, 0x06, 0xF2, 0xF7, 0x00,
                               0x03, 0x10, 0xF2, 0xF4, 0x00, 0x00, 0x04, 0x06, 0xF2, 0xF7, 0x00};
  std::vector<uint8_t> drum = {14, 0, 40, 0x0E, 0x44, 0xF8, 0x77, 0x02, 0x08, 0x11, 0x00, 0xF3, 0x06, 0x00};
  b.insert(b.end(), two.begin(), two.end());
  b.insert(b.end(), four.begin(), four.end());
  b.insert(b.end(), drum.begin(), drum.end());
  OplBank bank;
  EXPECT_EQ(bank.load(b.data(), b.size()), "");
  return bank;
}

}  // namespace

// Each key sounds at its pitch on the lowest block that holds its F-number;
// keys outside 12-107 fold in by octaves.
TEST(OplDriver, FnumberAndBlockOfEveryNote) {
  OplBank bank = test_bank(), none;
  for (int key = 0; key < 128; ++key) {
    Record chip;
    OplDriver driver(chip, &bank, none);
    driver.event(0x90, uint8_t(key), 100);
    ASSERT_TRUE(chip.keyed(0)) << key;
    int note = key;
    while (note < 12) note += 12;
    while (note > 107) note -= 12;
    double want = 440 * std::exp2((note - 69) / 12.0);
    unsigned f = chip.fnum(0), block = chip.block(0);
    double got = f * 49716.0 * std::exp2(int(block) - 20);
    EXPECT_LE(std::abs(got / want - 1), 0.5 / f + 1e-9) << key;
    EXPECT_LE(f, 1023u) << key;
    if (block > 0) {
      EXPECT_GT(std::lround(want * std::exp2(21.0 - block) / 49716), 1023) << key;
    }
  }
  EXPECT_EQ(fnum_block(69), std::make_pair(580u, 4u));
}

TEST(OplDriver, FourOperatorTimbreTakesAPair) {
  OplBank bank = test_bank(), none;
  Record chip;
  OplDriver driver(chip, &bank, none);
  driver.event(0xC0, 1, 0);
  driver.event(0x90, 60, 100);
  EXPECT_EQ(chip.regs.at(0x104) & 0x01, 0x01);  // pair (0, 3)
  EXPECT_TRUE(chip.keyed(0));
  EXPECT_EQ(chip.regs.at(0x23), 0x02);      // operator 2, the first channel's carrier
  EXPECT_EQ(chip.regs.at(0x28), 0x03);      // operator 3, channel 3's modulator
  EXPECT_EQ(chip.regs.at(0xC3) & 0x0F, 1);  // the second connection, from bit 7
  // A 2-operator note then takes another channel and leaves the pair be.
  driver.event(0xC1, 0, 0);
  driver.event(0x91, 64, 100);
  EXPECT_EQ(chip.regs.at(0x104) & 0x01, 0x01);
  EXPECT_TRUE(chip.keyed(1));
}

TEST(OplDriver, DrumOnChannelTenPlaysItsTimbreAtItsNote) {
  OplBank bank = test_bank(), none;
  Record chip;
  OplDriver driver(chip, &bank, none);
  driver.event(0x99, 36, 100);
  ASSERT_TRUE(chip.keyed(0));
  EXPECT_EQ(chip.regs.at(0x20), 0x0E);  // the drum's modulator
  auto [f, block] = fnum_block(40);
  EXPECT_EQ(chip.fnum(0), f);
  EXPECT_EQ(chip.block(0), block);
  driver.event(0x99, 37, 100);  // no timbre for key 37 anywhere: silent
  EXPECT_FALSE(chip.keyed(1));
  EXPECT_EQ(driver.missing(), (std::set<std::pair<int, int>>{{127, 37}}));
}

TEST(OplDriver, NineteenthNoteStealsFromTheChannelHoldingTheMost) {
  OplBank bank = test_bank(), none;
  Record chip;
  OplDriver driver(chip, &bank, none);
  for (int i = 0; i < 4; ++i) driver.event(0x90, uint8_t(30 + i), 100);   // channel 1: a bass of 4
  for (int i = 0; i < 14; ++i) driver.event(0x91, uint8_t(50 + i), 100);  // channel 2: 14 voices
  for (int ch = 0; ch < 18; ++ch) EXPECT_TRUE(chip.keyed(ch)) << ch;
  driver.event(0x81, 55, 0);  // released: taken before any sounding voice
  driver.event(0x90, 80, 100);
  EXPECT_EQ(chip.fnum(9), fnum_block(80).first);
  chip.writes.clear();
  driver.event(0x91, 81, 100);  // none free or released: channel 2's oldest, key 50, not the bass
  ASSERT_FALSE(chip.writes.empty());
  EXPECT_EQ(chip.writes.front(), std::make_pair(uint16_t(0xB4), uint8_t(0)));  // keyed off first
  EXPECT_EQ(chip.fnum(4), fnum_block(81).first);
  // The rest of a 24-note chord: channel 2 gives up its oldest each time; the bass sounds on.
  for (int i = 0; i < 4; ++i) driver.event(0x91, uint8_t(90 + i), 100);
  for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(chip.fnum(ch), fnum_block(30 + ch).first) << ch;
  for (int ch = 0; ch < 18; ++ch) EXPECT_TRUE(chip.keyed(ch)) << ch;
}

TEST(OplDriver, ControllersShapeTheVoice) {
  OplBank bank = test_bank(), none;
  Record chip;
  OplDriver driver(chip, &bank, none);
  driver.event(0xB0, 10, 0);   // pan hard left: output A only
  driver.event(0xB0, 1, 100);  // modulation: vibrato bit
  driver.event(0x90, 60, 127);
  EXPECT_EQ(chip.regs.at(0xC0) & 0x30, 0x10);
  EXPECT_EQ(chip.regs.at(0x20) & 0x40, 0x40);
  EXPECT_EQ(chip.regs.at(0x43) & 0x3F, 19);  // volume 100: level 100 scales TL 6's 57 steps to 44
  driver.event(0xB0, 7, 0);  // volume 0: the carrier at the bottom
  EXPECT_EQ(chip.regs.at(0x43) & 0x3F, 63);
  EXPECT_EQ(chip.regs.at(0x40) & 0x3F, 0x10);  // the modulator keeps its level
  driver.event(0xB0, 64, 127);  // sustain holds the note past its key-off
  driver.event(0x80, 60, 0);
  EXPECT_TRUE(chip.keyed(0));
  driver.event(0xB0, 64, 0);
  EXPECT_FALSE(chip.keyed(0));
  driver.event(0x90, 62, 100);
  driver.event(0xB0, 123, 0);  // all notes off
  EXPECT_FALSE(chip.keyed(0));
  EXPECT_FALSE(chip.keyed(1));
  driver.event(0xB1, 114, 1);  // bank 1 has no program 0: silent, as in the game, and reported
  driver.event(0xC1, 0, 0);
  driver.event(0x91, 60, 100);
  EXPECT_FALSE(chip.keyed(2));
  EXPECT_EQ(driver.missing().count({1, 0}), 1u);
  Record filled_chip;
  OplDriver filled(filled_chip, &bank, none, true);  // filled in: bank 0's instead
  filled.event(0xB1, 114, 1);
  filled.event(0xC1, 0, 0);
  filled.event(0x91, 60, 100);
  EXPECT_TRUE(filled_chip.keyed(0));
  EXPECT_EQ(filled.missing().count({1, 0}), 1u);
}

// The game's driver: velocity in 16 steps, scaled products with volume and
// expression, the carrier's attenuation scaled linearly; pan's thresholds.
TEST(OplDriver, LevelsAndPanAsTheGamesDriverSetThem) {
  OplBank bank = test_bank(), none;
  struct Case {
    int volume, velocity, tl;  // the carrier's TL, from the timbre's 6
  };
  // Velocity 8 is step 1 (85), 64 step 8 (106), 100 step 12 (118); volume
  // 100 with 118 gives level 93; TL = 63 - 57 * level / 127.
  for (Case c : {Case{127, 127, 6}, Case{127, 8, 25}, Case{127, 64, 16}, Case{8, 127, 60}, Case{100, 100, 22},
                 Case{0, 127, 63}}) {
    Record chip;
    OplDriver driver(chip, &bank, none);
    driver.event(0xB0, 7, uint8_t(c.volume));
    driver.event(0x90, 60, uint8_t(c.velocity));
    EXPECT_EQ(chip.regs.at(0x43) & 0x3F, c.tl) << c.volume << " " << c.velocity;
    EXPECT_EQ(chip.regs.at(0x40) & 0x3F, 0x10);  // the modulator's own
  }
  for (auto [pan, outs] : {std::pair{0, 0x10}, {27, 0x10}, {28, 0x30}, {64, 0x30}, {99, 0x30}, {100, 0x20},
                           {127, 0x20}}) {
    Record chip;
    OplDriver driver(chip, &bank, none);
    driver.event(0xB0, 10, uint8_t(pan));
    driver.event(0x90, 60, 100);
    EXPECT_EQ(chip.regs.at(0xC0) & 0x30, outs) << pan;
  }
}

// Registered parameter 0 sets a channel's bend range; 2 semitones without it.
TEST(OplDriver, BendRangeFromRegisteredParameterZero) {
  OplBank bank = test_bank(), none;
  Record chip;
  OplDriver driver(chip, &bank, none);
  driver.event(0x90, 60, 100);
  driver.event(0xE0, 0x7F, 0x7F);  // full bend up
  EXPECT_EQ(chip.fnum(0), fnum_block(60 + 2 * 8191 / 8192.0).first);
  driver.event(0xB0, 101, 0);
  driver.event(0xB0, 100, 0);
  driver.event(0xB0, 6, 12);
  EXPECT_EQ(chip.fnum(0), fnum_block(60 + 12 * 8191 / 8192.0).first);
  EXPECT_EQ(chip.block(0), fnum_block(60 + 12 * 8191 / 8192.0).second);
  driver.event(0xB0, 100, 1);  // another parameter: the range stays
  driver.event(0xB0, 6, 1);
  EXPECT_EQ(chip.fnum(0), fnum_block(60 + 12 * 8191 / 8192.0).first);
}
