// Band-limited rate conversion of interleaved stereo 16-bit frames: a
// Kaiser-windowed sinc low-pass, evaluated at each output instant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varnook::synth {

class Resampler {
public:
  Resampler(int in_rate, int out_rate);
  // Takes input frames (interleaved) and appends them to its history.
  void push(const int16_t* stereo, std::size_t frames);
  // Writes up to `frames` output frames from the input pushed so far.
  std::size_t pull(int16_t* stereo, std::size_t frames);

private:
  static constexpr int kTaps = 32;      // filter length in input samples
  static constexpr int kPhases = 256;   // sub-sample positions tabulated
  int in_rate_, out_rate_;
  std::vector<float> filter_;           // kPhases + 1 rows of kTaps
  std::vector<float> history_;          // interleaved input, oldest first
  // The next output's instant: input frame `whole_` plus frac_ / out_rate_.
  uint64_t whole_ = 0;
  uint32_t frac_ = 0;
  std::size_t base_ = 0;                // input frame index of history_[0]
};

}  // namespace varnook::synth
