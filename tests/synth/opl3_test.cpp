// The emulator's sound does not depend on how its samples are asked for: in
// one piece, or in pieces that cut its stretches between tremolo steps
// anywhere, with silent voices left out or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "opl3.h"
#include "opl3_traces.h"

namespace {

std::vector<int16_t> render(const OplTrace& t, bool skip_silent, uint32_t piece) {
  varnook::synth::Opl3 chip;
  chip.set_skip_silent(skip_silent);
  std::vector<int16_t> pcm(2 * t.length);
  uint32_t done = 0;
  auto render_to = [&](uint32_t end) {
    while (done < end) {
      uint32_t n = std::min(end - done, piece);
      chip.generate(pcm.data() + 2 * done, n);
      done += n;
    }
  };
  for (const OplWrite& w : t.writes) {
    render_to(std::min(w.at, t.length));
    chip.write(w.reg, w.value);
  }
  render_to(t.length);
  return pcm;
}

}  // namespace

TEST(Opl3, PiecesOfAnySizeGiveTheSameSound) {
  for (const OplTrace& t : opl_traces())
    for (bool skip_silent : {false, true}) {
      std::vector<int16_t> whole = render(t, skip_silent, t.length);
      for (uint32_t piece : {5u, 37u})
        EXPECT_EQ(whole, render(t, skip_silent, piece))
            << t.name << (skip_silent ? ", silent voices left out" : "") << ", pieces of " << piece;
    }
}
