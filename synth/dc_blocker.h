// The sound cards' coupling capacitor: a one-pole high-pass of a few hertz,
// so that the chip's DC offset never reaches the output. It starts from the
// first sample's level, so a render does not begin with a click.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "pcm.h"

namespace varnook::synth {

class DcBlocker {
public:
  explicit DcBlocker(unsigned rate) : pole_(std::exp(-2 * 3.14159265358979323846 * kCutoff / rate)) {}

  // Filters interleaved stereo in place.
  void apply(int16_t* stereo, std::size_t frames) {
    if (!started_ && frames) {
      in_[0] = stereo[0];
      in_[1] = stereo[1];
      started_ = true;
    }
    for (std::size_t i = 0; i < 2 * frames; ++i) {
      int c = int(i & 1);
      double x = stereo[i];
      double y = x - in_[c] + pole_ * out_[c];
      in_[c] = x;
      out_[c] = y;
      stereo[i] = to_pcm(y);
    }
  }

private:
  static constexpr double kCutoff = 5;  // Hz
  double pole_;
  bool started_ = false;
  double in_[2] = {}, out_[2] = {};
};

}  // namespace varnook::synth
