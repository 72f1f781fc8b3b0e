#include "resampler.h"

#include <algorithm>
#include <cmath>

#include "pcm.h"

namespace varnook::synth {
namespace {

constexpr double kPi = 3.14159265358979323846;

double bessel_i0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 30; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

}  // namespace

Resampler::Resampler(int in_rate, int out_rate)
    : in_rate_(in_rate), out_rate_(out_rate), filter_((kPhases + 1) * kTaps) {
  // Cut off below the lower of the two Nyquist frequencies.
  double cutoff = 0.92 * std::min(1.0, double(out_rate) / in_rate) / 2;  // cycles per input sample
  const double beta = 8.0;
  for (int p = 0; p <= kPhases; ++p) {
    double frac = double(p) / kPhases;
    double sum = 0;
    for (int t = 0; t < kTaps; ++t) {
      double x = t - (kTaps / 2 - 1) - frac;  // distance from the output instant
      double sinc = x == 0 ? 2 * cutoff : std::sin(2 * kPi * cutoff * x) / (kPi * x);
      double w = x / (kTaps / 2);
      double window = std::abs(w) >= 1 ? 0 : bessel_i0(beta * std::sqrt(1 - w * w)) / bessel_i0(beta);
      filter_[p * kTaps + t] = static_cast<float>(sinc * window);
      sum += sinc * window;
    }
    for (int t = 0; t < kTaps; ++t) filter_[p * kTaps + t] = static_cast<float>(filter_[p * kTaps + t] / sum);
  }
  // Silence before the first frame, so the first output has its history.
  history_.assign(2 * (kTaps / 2 - 1), 0.0f);
}

void Resampler::push(const int16_t* stereo, std::size_t frames) {
  history_.insert(history_.end(), stereo, stereo + 2 * frames);
}

std::size_t Resampler::pull(int16_t* stereo, std::size_t frames) {
  std::size_t done = 0;
  std::size_t available = base_ + history_.size() / 2;
  while (done < frames) {
    // Up to four outputs at once: their eight sums run side by side, each
    // added up tap by tap as one output alone would be.
    constexpr int kGroup = 4;
    const float* f[kGroup];
    const float* h[kGroup];
    int count = 0;
    for (; count < kGroup && done + count < frames && whole_ + kTaps <= available; ++count) {
      int phase = static_cast<int>(uint64_t(frac_) * kPhases / uint32_t(out_rate_));
      f[count] = &filter_[phase * kTaps];
      h[count] = &history_[2 * (whole_ - base_)];
      frac_ += uint32_t(in_rate_);
      while (frac_ >= uint32_t(out_rate_)) {
        frac_ -= uint32_t(out_rate_);
        ++whole_;
      }
    }
    if (count == 0) break;
    // A short group repeats its first output in the empty places, summed and
    // let go, so that one loop serves.
    for (int j = count; j < kGroup; ++j) f[j] = f[0], h[j] = h[0];
    float sum[2 * kGroup] = {};
    for (int t = 0; t < kTaps; ++t)
      for (int j = 0; j < kGroup; ++j) {
        sum[2 * j] += f[j][t] * h[j][2 * t];
        sum[2 * j + 1] += f[j][t] * h[j][2 * t + 1];
      }
    for (int k = 0; k < 2 * count; ++k) stereo[2 * done + k] = to_pcm(sum[k]);
    done += count;
  }
  // Drop the input no later output can reach.
  std::size_t keep_from = static_cast<std::size_t>(whole_);
  if (keep_from > base_ + 4096) {
    std::size_t drop = keep_from - base_;
    history_.erase(history_.begin(), history_.begin() + 2 * drop);
    base_ = keep_from;
  }
  return done;
}

}  // namespace varnook::synth
