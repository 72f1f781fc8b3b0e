// The emulator's sound does not depend on how its samples are asked for: in
// one piece, or in pieces that cut its stretches between tremolo steps
// anywhere; nor on leaving out silent voices, as the renderer does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "opl3.h"
#include "opl3_traces.h"

namespace {

std::vector<int16_t> render(const OplTrace& t, uint32_t piece, bool skip_silent) {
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

TEST(Opl3, PiecesOfAnySizeWithSilentVoicesLeftOutGiveTheSameSound) {
  for (const OplTrace& t : opl_traces()) {
    std::vector<int16_t> whole = render(t, t.length, false);
    EXPECT_EQ(whole, render(t, t.length, true)) << t.name;
    EXPECT_EQ(whole, render(t, 37, true)) << t.name;
  }
}
