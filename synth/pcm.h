// Samples as 16-bit PCM: clamped, and rounded half away from zero, as
// lround, without its library call (in double, a float plus one half is
// exact, so truncating it rounds).
#pragma once

#include <algorithm>
#include <cstdint>

namespace varnook::synth {

inline int16_t to_pcm(double d) {
  d = std::clamp(d, -32768.0, 32767.0);
  return static_cast<int16_t>(d >= 0 ? static_cast<int32_t>(d + 0.5) : -static_cast<int32_t>(0.5 - d));
}

}  // namespace varnook::synth
