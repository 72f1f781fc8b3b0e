// Renders each trace with our emulator and with the reference one and prints
// the signal-to-noise ratio of ours against it. Fails when a trace is below
// 30 dB or the median below 60 dB.
#include <adplug/nemuopl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "opl3.h"
#include "opl3_traces.h"

namespace {

// The reference applies a write two samples after it is made; ours at once.
constexpr uint32_t kWriteDelay = 2;

template <typename Write, typename Render>
std::vector<int16_t> render(const OplTrace& t, Write write, Render rend, uint32_t delay) {
  std::vector<int16_t> pcm(2 * t.length);
  uint32_t done = 0;
  for (const OplWrite& w : t.writes) {
    uint32_t at = std::min(w.at + delay, t.length);
    if (at > done) {
      rend(pcm.data() + 2 * done, at - done);
      done = at;
    }
    write(w.reg, w.value);
  }
  if (t.length > done) rend(pcm.data() + 2 * done, t.length - done);
  return pcm;
}

}  // namespace

int main(int argc, char** argv) {
  bool verbose = argc > 1;
  // With a trace's name, a first frame and a count: both outputs side by side.
  if (argc == 4) {
    for (const OplTrace& t : opl_traces()) {
      if (t.name != argv[1]) continue;
      CNemuopl ref(varnook::synth::Opl3::kRate);
      ref.init();
      auto e = render(t, [&](uint16_t reg, uint8_t v) { ref.setchip(reg >> 8); ref.write(reg & 0xFF, v); },
                      [&](int16_t* out, uint32_t n) { ref.update(out, static_cast<int>(n)); }, 0);
      varnook::synth::Opl3 ours;
      auto g = render(t, [&](uint16_t reg, uint8_t v) { ours.write(reg, v); },
                      [&](int16_t* out, uint32_t n) { ours.generate(out, n); }, kWriteDelay);
      long from = std::atol(argv[2]), count = std::atol(argv[3]);
      for (long i = from; i < from + count && 2 * i + 1 < static_cast<long>(g.size()); ++i)
        std::printf("%ld\t%d\t%d\t%d\t%d\n", i, g[2 * i], e[2 * i], g[2 * i + 1], e[2 * i + 1]);
    }
    return 0;
  }
  std::vector<double> snrs;
  int exact = 0, failed = 0;
  for (const OplTrace& t : opl_traces()) {
    CNemuopl ref(varnook::synth::Opl3::kRate);
    ref.init();
    auto expected = render(
        t,
        [&](uint16_t reg, uint8_t v) {
          ref.setchip(reg >> 8);
          ref.write(reg & 0xFF, v);
        },
        [&](int16_t* out, uint32_t n) { ref.update(out, static_cast<int>(n)); }, 0);
    varnook::synth::Opl3 ours;
    auto got = render(
        t, [&](uint16_t reg, uint8_t v) { ours.write(reg, v); },
        [&](int16_t* out, uint32_t n) { ours.generate(out, n); }, kWriteDelay);
      double signal = 0, noise = 0;
    long first = -1;
    for (size_t i = 0; i < got.size(); ++i) {
      double d = double(got[i]) - expected[i];
      signal += double(expected[i]) * expected[i];
      noise += d * d;
      if (d != 0 && first < 0) first = static_cast<long>(i);
    }
    double snr = noise == 0 ? INFINITY : signal == 0 ? -INFINITY : 10 * std::log10(signal / noise);
    if (noise == 0) ++exact;
    if (signal == 0) std::fprintf(stderr, "%s: the reference is silent\n", t.name.c_str());
    if (snr < 30) ++failed;
    snrs.push_back(snr);
    std::printf("%-20s %8.2f dB%s", t.name.c_str(), snr, noise == 0 ? "  bit-exact" : "");
    if (verbose && first >= 0)
      std::printf("  first difference at frame %ld (%s): ours %d, reference %d", first / 2,
                  first % 2 ? "right" : "left", got[first], expected[first]);
    std::printf("\n");
  }
  std::vector<double> sorted = snrs;
  std::sort(sorted.begin(), sorted.end());
  double median = sorted.size() % 2 ? sorted[sorted.size() / 2]
                                    : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
  std::printf("traces %zu, minimum %.2f dB, median %.2f dB, bit-exact %d\n", snrs.size(), sorted.front(),
              median, exact);
  if (failed || median < 60) {
    std::fprintf(stderr, "opl3_reference_check: %d traces below 30 dB, median %.2f dB (60 dB needed)\n", failed,
                 median);
    return 1;
  }
  return 0;
}
