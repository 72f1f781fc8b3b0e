// The instrument banks: Freedoom's GENMIDI as the build took it from
// Debian's package, timbre libraries built here from their layout, and
// damaged ones, which give an error without a read outside the bytes (the
// sanitizer build checks that).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "opl_bank.h"
#include "opl_render.h"

using varnook::synth::OplBank;
using varnook::synth::OplTimbre;

namespace {

// A timbre library of the given (patch, bank, body) entries.
std::vector<uint8_t> library(const std::vector<std::tuple<int, int, std::vector<uint8_t>>>& timbres) {
  std::vector<uint8_t> out;
  std::size_t body = 6 * timbres.size() + 2;
  for (const auto& [patch, bank, bytes] : timbres) {
    out.insert(out.end(), {uint8_t(patch), uint8_t(bank), uint8_t(body), uint8_t(body >> 8), uint8_t(body >> 16),
                           uint8_t(body >> 24)});
    body += bytes.size();
  }
  out.insert(out.end(), {0xFF, 0xFF});
  for (const auto& entry : timbres) {
    const auto& bytes = std::get<2>(entry);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

// Albion's (0,0) and its drum for key 36 (note 35), and a 4-operator timbre.
const std::vector<uint8_t> kPiano = {14, 0, 0, 0x01, 0x8F, 0xF2, 0xF4, 0x00, 0x08, 0x01, 0x06, 0xF2, 0xF7, 0x00};
const std::vector<uint8_t> kDrum = {14, 0, 0x23, 0x10, 0x44, 0xF8, 0x77, 0x02, 0x08, 0x11, 0x00, 0xF3, 0x06, 0x00};
const std::vector<uint8_t> kFourOp = {25,   0,    0xF4, 0x21, 0x10, 0xF2, 0x44, 0x04, 0x8B, 0x22, 0x00, 0xF3, 0x45,
                                      0x05, 0x23, 0x20, 0xF4, 0x46, 0x06, 0x00, 0x24, 0x30, 0xF5, 0x47, 0x07};

}  // namespace

TEST(OplBank, GenmidiFromFreedoom) {
  auto [data, size] = varnook::synth::default_bank();
  if (size == 0) GTEST_SKIP() << "built without freedoom2.wad";
  ASSERT_EQ(size, 11908u);
  OplBank bank;
  ASSERT_EQ(bank.load(data, size), "");
  EXPECT_EQ(bank.size(), 175u);
  const OplTimbre* piano = bank.find(0, 0);  // Acoustic Grand Piano
  ASSERT_NE(piano, nullptr);
  const uint8_t modulator[5] = {0x10, 0x1C, 0x90, 0xF6, 0x00}, carrier[5] = {0x10, 0x80, 0xA1, 0xF5, 0x00};
  EXPECT_EQ(std::memcmp(piano->op[0], modulator, 5), 0);
  EXPECT_EQ(std::memcmp(piano->op[1], carrier, 5), 0);
  EXPECT_EQ(piano->c0[0], 0x0A);
  EXPECT_EQ(piano->transpose, 12);  // offset 0, one octave up as the lump's players sound it
  const OplTimbre* kick = bank.find(127, 36);  // Bass Drum 1: fixed note 21
  ASSERT_NE(kick, nullptr);
  EXPECT_EQ(kick->drum_note, 33);
  EXPECT_EQ(kick->c0[0], 0x04);
  EXPECT_EQ(bank.find(127, 34), nullptr);
  EXPECT_EQ(bank.find(127, 82), nullptr);
}

TEST(OplBank, TimbreLibrary) {
  OplBank bank;
  ASSERT_EQ(bank.load(library({{0, 0, kPiano}, {36, 127, kDrum}, {5, 1, kFourOp}, {6, 1, {3, 0, 0}}}).data(),
                      library({{0, 0, kPiano}, {36, 127, kDrum}, {5, 1, kFourOp}, {6, 1, {3, 0, 0}}}).size()),
            "");
  EXPECT_EQ(bank.size(), 3u);  // the 3-byte timbre is for another chip
  const OplTimbre* piano = bank.find(0, 0);
  ASSERT_NE(piano, nullptr);
  EXPECT_FALSE(piano->four_op);
  EXPECT_EQ(piano->op[0][1], 0x8F);
  EXPECT_EQ(piano->op[1][3], 0xF7);
  EXPECT_EQ(piano->c0[0], 0x08);
  const OplTimbre* drum = bank.find(127, 36);
  ASSERT_NE(drum, nullptr);
  EXPECT_EQ(drum->drum_note, 35);
  const OplTimbre* four = bank.find(1, 5);
  ASSERT_NE(four, nullptr);
  EXPECT_TRUE(four->four_op);
  EXPECT_EQ(four->transpose, -12);
  EXPECT_EQ(four->c0[0], 0x0B);  // feedback 5, first connection 1
  EXPECT_EQ(four->c0[1], 1);     // bit 7: the second channel's connection
  EXPECT_EQ(four->op[2][0], 0x23);
  EXPECT_EQ(four->op[3][4], 0x07);
}

TEST(OplBank, DamagedBanksGiveAnError) {
  std::vector<uint8_t> good = library({{0, 0, kPiano}, {1, 0, kFourOp}});
  auto with = [&](std::size_t at, uint8_t value) {
    auto b = good;
    b[at] = value;
    return b;
  };
  std::vector<uint8_t> genmidi(8 + 175 * 36 - 1, 0);
  std::memcpy(genmidi.data(), "#OPL_II#", 8);
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"empty", {}},
      {"one byte", {0xFF}},
      {"no end to the list", std::vector<uint8_t>(good.begin(), good.begin() + 12)},
      {"an entry cut short", std::vector<uint8_t>(good.begin(), good.begin() + 9)},
      {"offset past the end", with(5, 0x7F)},
      {"offset at the last byte", with(2, uint8_t(good.size() - 1))},
      {"length too large", with(14, 0xFF)},
      {"bank above 127", with(1, 0x80)},
      {"cut inside the last body", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"GENMIDI short by a byte", genmidi},
  };
  for (const auto& [name, bytes] : cases) {
    // A copy of exactly the bank's size, so that a read past it is caught.
    std::vector<uint8_t> exact(bytes);
    OplBank bank;
    EXPECT_NE(bank.load(exact.data(), exact.size()), "") << name;
  }
}
