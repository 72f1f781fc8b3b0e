// The sound cards' coupling capacitor: a one-pole high-pass of a few hertz,
// so that the chip's DC offset never reaches the output. It starts from the
// first sample's level, so a render does not begin with a click.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace varnook::synth {

class DcBlocker {
public:
  explicit DcBlocker(unsigned rate) : pole_(std::exp(-2 * 3.14159265358979323846 * kCutoff / rate)) {}

  // Filters interleaved stereo in place.
  void apply(int16_t* stereo, std::size_t frames) {
    for (std::size_t i = 0; i < 2 * frames; ++i) {
      int c = int(i & 1);
      double x = stereo[i];
      if (!started_) in_[c] = x;
      double y = x - in_[c] + pole_ * out_[c];
      in_[c] = x;
      out_[c] = y;
      y = std::clamp(y, -32768.0, 32767.0);
      stereo[i] = int16_t(y >= 0 ? int32_t(y + 0.5) : -int32_t(0.5 - y));
      if (c == 1) started_ = true;
    }
  }

private:
  static constexpr double kCutoff = 5;  // Hz
  double pole_;
  bool started_ = false;
  double in_[2] = {}, out_[2] = {};
};

}  // namespace varnook::synth
