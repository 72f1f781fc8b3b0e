// The emulator's sound does not depend on how its samples are asked for: in
// one piece, or in pieces that cut its stretches between tremolo steps
// anywhere. Silent voices are left out, as the renderer has it: a voice
// falls silent within a stretch, or at the start of the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "opl3.h"
#include "opl3_traces.h"

namespace {

std::vector<int16_t> render(const OplTrace& t, uint32_t piece) {
  varnook::synth::Opl3 chip;
  chip.set_skip_silent(true);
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
  for (const OplTrace& t : opl_traces()) EXPECT_EQ(render(t, t.length), render(t, 37)) << t.name;
}
