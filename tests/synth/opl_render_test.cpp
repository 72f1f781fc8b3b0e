// Songs rendered through the C interface: lengths with and without a loop
// for ever, sound, and the errors of unusable input.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "opl_render.h"
#include "varnook/varnook.h"

namespace {

// A format 0 file, 96 ticks a quarter at 120 bpm: a note held for a second,
// optionally inside a loop for ever (controllers 116 and 117).
std::vector<uint8_t> song(bool loop) {
  std::vector<uint8_t> track;
  auto add = [&](std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) track.push_back(b);
  };
  if (loop) add({0x00, 0xB0, 116, 0});
  add({0x00, 0xC0, 0x00, 0x00, 0x90, 60, 100});
  add({0x81, 0x40, 0x80, 60, 0});  // 192 ticks later
  if (loop) add({0x00, 0xB0, 117, 127});
  add({0x00, 0xFF, 0x2F, 0x00});
  std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0,
                               uint8_t(track.size())};
  for (uint8_t b : track) file.push_back(b);
  return file;
}

struct Rendered {
  std::vector<short> pcm;
  unsigned long long length = 0;
};

Rendered render(const std::vector<uint8_t>& midi, unsigned loops, std::size_t piece) {
  varnook_opl* player = nullptr;
  char error[100];
  EXPECT_EQ(varnook_opl_open(midi.data(), midi.size(), nullptr, 0, 22050, loops, &player, error, sizeof error),
            VARNOOK_OK)
      << error;
  Rendered r;
  r.length = varnook_opl_length(player);
  std::vector<short> buffer(2 * piece);
  std::size_t n;
  while ((n = varnook_opl_render(player, buffer.data(), piece)) > 0)
    r.pcm.insert(r.pcm.end(), buffer.begin(), buffer.begin() + 2 * n);
  varnook_opl_close(player);
  return r;
}

double rms(const short* pcm, std::size_t values) {
  double sum = 0;
  for (std::size_t i = 0; i < values; ++i) sum += double(pcm[i]) * pcm[i];
  return std::sqrt(sum / double(values));
}

}  // namespace

TEST(OplRender, LengthsSoundAndPieces) {
  if (varnook::synth::default_bank().second == 0) GTEST_SKIP() << "built without the default bank";
  Rendered plain = render(song(false), 0, 1000);
  EXPECT_EQ(plain.length, 22050u * 4);  // the note's second, then 3 s to die away
  ASSERT_EQ(plain.pcm.size(), 2 * plain.length);
  EXPECT_GT(rms(plain.pcm.data(), 22050 * 2), 30);  // the note sounds

  // A loop for ever: once more, then 8 s of fade while it goes on.
  Rendered looped = render(song(true), 1, 777);
  EXPECT_EQ(looped.length, 22050u * 10);
  ASSERT_EQ(looped.pcm.size(), 2 * looped.length);
  EXPECT_GT(rms(looped.pcm.data() + 2 * 22050 * 2, 2 * 22050), 30);  // the fade's start
  EXPECT_LT(rms(looped.pcm.data() + looped.pcm.size() - 2 * 2205, 2 * 2205), 10);  // its end

  // The same song in other pieces gives the same samples.
  Rendered whole = render(song(true), 1, 1 << 20);
  EXPECT_EQ(whole.pcm, looped.pcm);
}

TEST(OplRender, UnusableInputSaysWhich) {
  std::vector<uint8_t> midi = song(false), bank = {0, 0, 99, 0, 0, 0, 0xFF, 0xFF};
  char error[100];
  varnook_opl* player = reinterpret_cast<varnook_opl*>(&midi);
  EXPECT_EQ(varnook_opl_open(midi.data(), midi.size(), bank.data(), bank.size(), 44100, 0, &player, error,
                             sizeof error),
            VARNOOK_OPL_UNREADABLE);
  EXPECT_EQ(player, nullptr);
  EXPECT_EQ(std::string(error).rfind("bank: ", 0), 0u) << error;
  const uint8_t text[] = "RIFF....";
  EXPECT_EQ(varnook_opl_open(text, sizeof text, nullptr, 0, 44100, 0, &player, error, sizeof error),
            VARNOOK_OPL_UNREADABLE);
  EXPECT_EQ(std::string(error), "MIDI: not a MIDI file");
  EXPECT_EQ(varnook_opl_open(midi.data(), midi.size(), nullptr, 0, 44100, 0, nullptr, error, sizeof error),
            VARNOOK_INVALID_ARGUMENT);
}

namespace {

// A game bank of one timbre, program 0 of bank 0: a sine on the carrier,
// held while the key is down, its modulator silent.
const std::vector<uint8_t> kSineBank = {0, 0, 8, 0, 0, 0, 0xFF, 0xFF, 14, 0, 0, 0x21, 0x3F, 0xF0, 0x00, 0x00,
                                        0x00, 0x21, 0x00, 0xF0, 0x0F, 0x00};

// Controllers on channel 1, then a note held for a second.
std::vector<uint8_t> held_note(std::initializer_list<std::pair<uint8_t, uint8_t>> controllers, uint8_t program,
                               uint8_t velocity) {
  std::vector<uint8_t> track;
  auto add = [&](std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) track.push_back(b);
  };
  for (auto [number, value] : controllers) add({0x00, 0xB0, number, value});
  add({0x00, 0xC0, program, 0x00, 0x90, 60, velocity, 0x81, 0x40, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00});
  std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0,
                               uint8_t(track.size())};
  for (uint8_t b : track) file.push_back(b);
  return file;
}

// The left and right RMS of the note's middle, 0.25 to 0.75 s, at 22,050 Hz.
std::pair<double, double> loudness(const std::vector<uint8_t>& midi, unsigned options = 0) {
  varnook_opl* player = nullptr;
  char error[100];
  EXPECT_EQ(varnook_opl_open_with(midi.data(), midi.size(), kSineBank.data(), kSineBank.size(), 22050, 0,
                                  VARNOOK_OPL_MAX_SECONDS, options, &player, error, sizeof error),
            VARNOOK_OK)
      << error;
  std::vector<short> pcm(2 * 22050);
  EXPECT_EQ(varnook_opl_render(player, pcm.data(), 22050), 22050u);
  varnook_opl_close(player);
  double left = 0, right = 0;
  const std::size_t from = 22050 / 4, to = 3 * 22050 / 4;
  for (std::size_t i = from; i < to; ++i) {
    left += double(pcm[2 * i]) * pcm[2 * i];
    right += double(pcm[2 * i + 1]) * pcm[2 * i + 1];
  }
  return {std::sqrt(left / double(to - from)), std::sqrt(right / double(to - from))};
}

double db(double level, double against) { return 20 * std::log10(level / against); }

}  // namespace

// Velocity, volume and pan as the games' driver set them, measured on a sine
// against velocity 127 at volume 127.
TEST(OplRender, LevelsAndPanAsTheGame) {
  double full = loudness(held_note({{7, 127}}, 0, 127)).first;
  ASSERT_GT(full, 1000);
  for (auto [velocity, want] : {std::pair{8, -15.8}, {32, -12.8}, {64, -8.3}, {100, -3.8}})
    EXPECT_NEAR(db(loudness(held_note({{7, 127}}, 0, uint8_t(velocity))).first, full), want, 0.5) << velocity;
  for (auto [volume, want] : {std::pair{8, -45.0}, {32, -36.0}, {64, -24.0}, {100, -10.5}})
    EXPECT_NEAR(db(loudness(held_note({{7, uint8_t(volume)}}, 0, 127)).first, full), want, 0.5) << volume;
  for (auto [pan, sides] : {std::pair{0, "L"}, {27, "L"}, {28, "LR"}, {64, "LR"}, {99, "LR"}, {100, "R"},
                            {127, "R"}}) {
    auto [left, right] = loudness(held_note({{7, 127}, {10, uint8_t(pan)}}, 0, 127));
    std::string heard = std::string(left > full / 4 ? "L" : "") + (right > full / 4 ? "R" : "");
    EXPECT_EQ(heard, sides) << pan;
    EXPECT_LT(std::min(left, right), heard.size() == 1 ? 2.0 : full) << pan;  // the other side silent
  }
}

// A timbre the game's bank lacks is silent, as in the game, unless filled
// in from its bank 0; the chip's DC never reaches the output.
TEST(OplRender, MissingTimbresAndTheOutputStage) {
  auto program_5 = held_note({{7, 127}}, 5, 127);
  EXPECT_LT(loudness(program_5).first, 2);
  EXPECT_GT(loudness(program_5, VARNOOK_OPL_FILL_MISSING).first, 1000);
  varnook_opl* player = nullptr;
  const std::vector<uint8_t> midi = held_note({{7, 127}}, 0, 127);
  ASSERT_EQ(varnook_opl_open_with(midi.data(), midi.size(), kSineBank.data(), kSineBank.size(), 22050, 0,
                                  VARNOOK_OPL_MAX_SECONDS, 4, &player, nullptr, 0),
            VARNOOK_INVALID_ARGUMENT);
  ASSERT_EQ(varnook_opl_open(midi.data(), midi.size(), nullptr, 0, 22050, 0, &player, nullptr, 0), VARNOOK_OK);
  std::vector<short> pcm(2 * varnook_opl_length(player));
  ASSERT_EQ(varnook_opl_render(player, pcm.data(), pcm.size() / 2), pcm.size() / 2);
  varnook_opl_close(player);
  EXPECT_LT(std::abs(pcm[0]) + std::abs(pcm[1]), 2);  // no click at the start
  for (int side = 0; side < 2; ++side) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 2 * 22050 / 2 + side; i < pcm.size(); i += 2, ++n) sum += pcm[i];
    EXPECT_LE(std::abs(sum / double(n)), 1.0) << side;  // the mean after 0.5 s
  }
}
