#include "opl_render.h"

#include <algorithm>
#include <cmath>

namespace varnook::synth {

std::string OplRenderer::open(const uint8_t* midi, std::size_t midi_size, const uint8_t* bank,
                              std::size_t bank_size, unsigned rate, unsigned extra) {
  if (rate < 8000 || rate > 192000) return "rate: not between 8000 and 192000 Hz";
  MidiSong song;
  if (std::string error = read_midi(midi, midi_size, song); !error.empty()) return "MIDI: " + error;
  auto [default_data, default_size] = default_bank();
  if (default_size) {
    if (std::string error = default_bank_.load(default_data, default_size); !error.empty())
      return "default bank: " + error;
  }
  has_song_bank_ = bank != nullptr;
  if (bank) {
    if (std::string error = song_bank_.load(bank, bank_size); !error.empty()) return "bank: " + error;
  } else if (!default_size) {
    return "bank: none given, and this build has no default bank";
  }
  plan_ = plan_rendering(song, extra);
  rate_ = rate;
  length_ = uint64_t(std::ceil(plan_.length * rate));
  if (plan_.fade_from >= 0) {
    fade_from_ = uint64_t(plan_.fade_from * rate);
    fade_frames_ = length_ - std::min(length_, fade_from_);
  }
  chip_.opl.reset();
  chip_.opl.set_skip_silent(true);
  driver_ = std::make_unique<OplDriver>(chip_, has_song_bank_ ? &song_bank_ : nullptr, default_bank_);
  resampler_ = std::make_unique<Resampler>(Opl3::kRate, int(rate));
  return {};
}

std::size_t OplRenderer::render(int16_t* stereo, std::size_t frames) {
  frames = std::size_t(std::min<uint64_t>(frames, length_ - done_));
  std::size_t written = 0;
  int16_t chip_pcm[2 * 256];
  while (written < frames) {
    written += resampler_->pull(stereo + 2 * written, frames - written);
    if (written == frames) break;
    // The chip's next piece, its events at their samples.
    std::size_t n = 256;
    std::size_t at = 0;
    while (at < n) {
      while (next_event_ < plan_.events.size() &&
             plan_.seconds[next_event_] * Opl3::kRate <= double(chip_frames_ + at)) {
        const MidiEvent& e = plan_.events[next_event_++];
        if (e.status != 0xFF) driver_->event(e.status, e.data[0], e.data[1]);
      }
      std::size_t until = n;
      if (next_event_ < plan_.events.size()) {
        double t = std::ceil(plan_.seconds[next_event_] * Opl3::kRate) - double(chip_frames_);
        until = std::size_t(std::clamp(t, double(at + 1), double(n)));
      }
      chip_.opl.generate(chip_pcm + 2 * at, until - at);
      at = until;
    }
    chip_frames_ += n;
    resampler_->push(chip_pcm, n);
  }
  if (fade_frames_) {
    for (std::size_t i = 0; i < written; ++i) {
      uint64_t f = done_ + i;
      if (f < fade_from_) continue;
      double gain = 1.0 - double(f - fade_from_) / double(fade_frames_);
      stereo[2 * i] = int16_t(std::lround(stereo[2 * i] * gain));
      stereo[2 * i + 1] = int16_t(std::lround(stereo[2 * i + 1] * gain));
    }
  }
  done_ += written;
  return written;
}

}  // namespace varnook::synth
