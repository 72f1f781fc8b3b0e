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
