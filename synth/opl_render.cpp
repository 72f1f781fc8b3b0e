/*
 * Turns a MIDI file and a bank into a stream of 16-bit stereo frames. open checks the rate, reads
 * the MIDI, loads the built-in default bank and any song bank, plans the event timeline, and
 * converts its length and fade start to output frames; a song over max_seconds is refused. It then
 * resets the chip and builds the driver, resampler and DC blocker, so render and missing need an
 * open that returned empty. render pulls resampled frames and, when they run out, runs the chip
 * 256 samples at Opl3::kRate, firing each planned event at its chip sample; it then removes DC and
 * applies the fade.
 */
#include "opl_render.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace varnook::synth {
namespace {

// Seconds as frames at the rate, rounded up or down; false when the count
// would not fit.
bool to_frames(double seconds, unsigned rate, bool up, uint64_t& frames) {
  // For example, 2.5 seconds at 44100 Hz gives exactly 110250 frames either way.
  double x = seconds * rate;
  x = up ? std::ceil(x) : std::floor(x);
  // Written as a negation so that a NaN fails as well as a negative or huge count.
  if (!(x >= 0 && x < 0x1p63)) return false;
  frames = uint64_t(x);
  return true;
}

// h:mm:ss of whole microseconds.
std::string clock(uint64_t micros) {
  // For example, 3725000000 microseconds is 3725 seconds, printed "1:02:05".
  uint64_t s = micros / 1000000;
  char text[40];
  std::snprintf(text, sizeof text, "%" PRIu64 ":%02u:%02u", s / 3600, unsigned(s / 60 % 60), unsigned(s % 60));
  return text;
}

}  // namespace

std::string OplRenderer::open(const uint8_t* midi, std::size_t midi_size, const uint8_t* bank,
                              std::size_t bank_size, unsigned rate, unsigned extra, unsigned max_seconds,
                              bool fill_missing) {
  too_long_ = false;
  if (rate < 8000 || rate > 192000) return "rate: not between 8000 and 192000 Hz";
  MidiSong song;
  if (std::string error = read_midi(midi, midi_size, song); !error.empty()) return "MIDI: " + error;
  auto [default_data, default_size] = default_bank();
  if (default_size) {
    if (std::string error = default_bank_.load(default_data, default_size); !error.empty())
      return "default bank: " + error;
  }
  // Without a song bank the driver gets null and every timbre comes from the default bank.
  has_song_bank_ = bank != nullptr;
  if (bank) {
    if (std::string error = song_bank_.load(bank, bank_size); !error.empty()) return "bank: " + error;
  } else if (!default_size) {
    return "bank: none given, and this build has no default bank";
  }
  plan_ = plan_rendering(song, extra);
  // The limit is computed in 64 bits, so no max_seconds value can overflow it.
  too_long_ = plan_.length_micros > uint64_t(max_seconds) * 1000000;
  if (too_long_ || !to_frames(plan_.length, rate, true, length_) ||
      (plan_.fade_from >= 0 && !to_frames(plan_.fade_from, rate, false, fade_from_))) {
    too_long_ = true;
    // UINT64_MAX in length_micros marks a length the planner could not bound, hence "more than".
    return std::string("MIDI: the song lasts ") +
           (plan_.length_micros == UINT64_MAX ? "more than " : "") + clock(plan_.length_micros) +
           ", longer than the limit of " + clock(uint64_t(max_seconds) * 1000000);
  }
  // The min keeps a fade start past the end from wrapping; for example, a length of 441000 and a
  // fade start of 352800 give 88200 fade frames.
  if (plan_.fade_from >= 0) fade_frames_ = length_ - std::min(length_, fade_from_);
  rate_ = rate;
  // The chip is reset before the new driver's constructor writes its setup registers.
  chip_.opl.reset();
  chip_.opl.set_skip_silent(true);
  driver_ = std::make_unique<OplDriver>(chip_, has_song_bank_ ? &song_bank_ : nullptr, default_bank_, fill_missing);
  resampler_ = std::make_unique<Resampler>(Opl3::kRate, int(rate));
  dc_blocker_ = std::make_unique<DcBlocker>(rate);
  return {};
}

std::string OplRenderer::warnings() const {
  if (!plan_.truncated) return {};
  auto s = uint64_t(std::clamp(plan_.cut_at, 0.0, plan_.length));  // opened: the length is bounded
  char text[80];
  // kMaxEvents is printed as thousands, a comma and three digits, and the cut time as minutes and
  // seconds.
  std::snprintf(text, sizeof text, "song cut at %zu,%03zu events, at %" PRIu64 ":%02u", kMaxEvents / 1000,
                kMaxEvents % 1000, s / 60, unsigned(s % 60));
  return text;
}

std::size_t OplRenderer::render(int16_t* stereo, std::size_t frames) {
  // Clamped to the frames left, so past the end render returns 0.
  frames = std::size_t(std::min<uint64_t>(frames, length_ - done_));
  std::size_t written = 0;
  int16_t chip_pcm[2 * 256];
  while (written < frames) {
    // Frames already resampled are used first; the chip runs only when they are too few.
    written += resampler_->pull(stereo + 2 * written, frames - written);
    if (written == frames) break;
    // The chip's next piece, its events at their samples.
    std::size_t n = 256;
    std::size_t at = 0;
    // Each event whose time is at or before the current chip sample fires before that sample is
    // generated.
    while (at < n) {
      while (next_event_ < plan_.events.size() &&
             plan_.seconds[next_event_] * Opl3::kRate <= double(chip_frames_ + at)) {
        const MidiEvent& e = plan_.events[next_event_++];
        // Events with status 0xFF are planned but not sent to the chip.
        if (e.status != 0xFF) driver_->event(e.status, e.data[0], e.data[1]);
      }
      std::size_t until = n;
      if (next_event_ < plan_.events.size()) {
        double t = std::ceil(plan_.seconds[next_event_] * Opl3::kRate) - double(chip_frames_);
        // Generation stops at the next event's sample, rounded up and at least one past at, so
        // each pass makes progress. For example, an event at 100.3 gives 101, and it fires once at
        // reaches 101.
        until = std::size_t(std::clamp(t, double(at + 1), double(n)));
      }
      chip_.opl.generate(chip_pcm + 2 * at, until - at);
      at = until;
    }
    chip_frames_ += n;
    resampler_->push(chip_pcm, n);
  }
  dc_blocker_->apply(stereo, written);
  if (fade_frames_) {
    for (std::size_t i = 0; i < written; ++i) {
      uint64_t f = done_ + i;
      if (f < fade_from_) continue;
      // For example, a fade start of 1000 over 500 frames gives frame 1250 a gain of 0.5.
      double gain = 1.0 - double(f - fade_from_) / double(fade_frames_);
      stereo[2 * i] = int16_t(std::lround(stereo[2 * i] * gain));
      stereo[2 * i + 1] = int16_t(std::lround(stereo[2 * i + 1] * gain));
    }
  }
  done_ += written;
  return written;
}

}  // namespace varnook::synth
