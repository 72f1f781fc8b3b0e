// Renders each trace with our emulator and with the reference one and prints
// the signal-to-noise ratio of ours against it, for two ways of feeding the
// reference: through CNemuopl::write, and straight into its chip's register
// function at the sample of each write. Fails when a trace is below 40 dB,
// or when the median is below 60 dB.
// With a trace's name, "queued" or "direct", a first frame and a count: both
// outputs side by side.
#include <adplug/nemuopl.h>
extern "C" {
#include <adplug/nukedopl.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "opl3.h"
#include "opl3_traces.h"

namespace {

// The reference's outputs come two samples after ours.
constexpr uint32_t kLag = 2;

enum class Feed { kQueued, kDirect };

// When the reference applies each write. CNemuopl::write queues writes two
// samples apart at least; its chip's own function takes each at once.
std::vector<uint32_t> applied_at(const OplTrace& t, Feed feed) {
  std::vector<uint32_t> at;
  for (const OplWrite& w : t.writes) {
    uint32_t when = w.at;
    if (feed == Feed::kQueued && !at.empty()) when = std::max(when, at.back() + 2);
    at.push_back(when);
  }
  return at;
}

std::vector<int16_t> reference(const OplTrace& t, Feed feed) {
  std::vector<int16_t> pcm(2 * (t.length + kLag));
  if (feed == Feed::kQueued) {
    CNemuopl ref(varnook::synth::Opl3::kRate);
    ref.init();
    uint32_t done = 0;
    for (const OplWrite& w : t.writes) {
      uint32_t at = std::min(w.at, t.length);
      if (at > done) ref.update(pcm.data() + 2 * done, static_cast<int>(at - done));
      done = std::max(done, at);
      ref.setchip(w.reg >> 8);
      ref.write(w.reg & 0xFF, w.value);
    }
    if (t.length > done) ref.update(pcm.data() + 2 * done, static_cast<int>(t.length - done));
    pcm.resize(2 * t.length);
    return pcm;
  }
  auto chip = std::make_unique<opl3_chip>();
  OPL3_Reset(chip.get(), varnook::synth::Opl3::kRate);
  size_t next = 0;
  for (uint32_t i = 0; i < t.length; ++i) {
    for (; next < t.writes.size() && t.writes[next].at <= i; ++next)
      OPL3_WriteReg(chip.get(), t.writes[next].reg, t.writes[next].value);
    OPL3_Generate(chip.get(), pcm.data() + 2 * (i + kLag));
  }
  pcm.resize(2 * t.length);
  return pcm;
}

// Ours as the renderer runs it, silent voices skipped, each write at the
// sample the reference applies it.
std::vector<int16_t> ours(const OplTrace& t, Feed feed) {
  std::vector<int16_t> pcm(2 * t.length);
  varnook::synth::Opl3 chip;
  chip.set_skip_silent(true);
  std::vector<uint32_t> at = applied_at(t, feed);
  uint32_t done = 0;
  for (size_t i = 0; i < t.writes.size(); ++i) {
    uint32_t when = std::min(at[i] + kLag, t.length);
    if (when > done) chip.generate(pcm.data() + 2 * done, when - done);
    done = std::max(done, when);
    chip.write(t.writes[i].reg, t.writes[i].value);
  }
  if (t.length > done) chip.generate(pcm.data() + 2 * done, t.length - done);
  return pcm;
}

}  // namespace

int main(int argc, char** argv) {
  bool verbose = argc > 1;
  if (argc == 5) {
    Feed feed = std::strcmp(argv[2], "direct") == 0 ? Feed::kDirect : Feed::kQueued;
    for (const OplTrace& t : opl_traces()) {
      if (t.name != argv[1]) continue;
      auto e = reference(t, feed), g = ours(t, feed);
      long from = std::atol(argv[3]), count = std::atol(argv[4]);
      for (long i = from; i < from + count && 2 * i + 1 < static_cast<long>(g.size()); ++i)
        std::printf("%ld\t%d\t%d\t%d\t%d\n", i, g[2 * i], e[2 * i], g[2 * i + 1], e[2 * i + 1]);
    }
    return 0;
  }
  int failed = 0;
  for (Feed feed : {Feed::kQueued, Feed::kDirect}) {
    const char* mode = feed == Feed::kQueued ? "queued" : "direct";
    std::vector<double> snrs;
    int exact = 0;
    for (const OplTrace& t : opl_traces()) {
      auto expected = reference(t, feed), got = ours(t, feed);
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
      if (snr < 40) ++failed;
      snrs.push_back(snr);
      std::printf("%s %-26s %8.2f dB%s", mode, t.name.c_str(), snr, noise == 0 ? "  bit-exact" : "");
      if (verbose && first >= 0)
        std::printf("  first difference at frame %ld (%s): ours %d, reference %d", first / 2,
                    first % 2 ? "right" : "left", got[first], expected[first]);
      std::printf("\n");
    }
    std::sort(snrs.begin(), snrs.end());
    size_t n = snrs.size();
    double median = n % 2 ? snrs[n / 2] : (snrs[n / 2 - 1] + snrs[n / 2]) / 2;
    std::printf("%s: traces %zu, minimum %.2f dB, median %.2f dB, bit-exact %d\n", mode, n, snrs.front(), median,
                exact);
    if (median < 60) ++failed;
  }
  if (failed) {
    std::fprintf(stderr, "opl3_reference_check: %d traces below 40 dB, or a median below 60 dB\n",
                 failed);
    return 1;
  }
  return 0;
}
