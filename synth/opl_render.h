// A MIDI file played through the OPL3 with an instrument bank, as 16-bit
// stereo PCM at a chosen rate, whole or in pieces, without the chip's DC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "dc_blocker.h"
#include "midi_song.h"
#include "opl3.h"
#include "opl_bank.h"
#include "opl_driver.h"
#include "resampler.h"

namespace varnook::synth {

// The default bank's bytes (GENMIDI), empty when the build had none.
std::pair<const uint8_t*, std::size_t> default_bank();

class OplRenderer {
public:
  // The longest song a player opens by default: a day.
  static constexpr unsigned kMaxSeconds = 86400;

  // Empty on success, else what is wrong and with which input ("MIDI: ...",
  // "bank: ..."). bank may be null for the default bank. extra: how many
  // more times a loop for ever plays before its fade. A song that would
  // play longer than max_seconds is refused, and too_long() says so.
  // fill_missing: timbres a game's bank lacks play from its bank 0, then
  // the default bank, where the game left them silent.
  std::string open(const uint8_t* midi, std::size_t midi_size, const uint8_t* bank, std::size_t bank_size,
                   unsigned rate, unsigned extra, unsigned max_seconds = kMaxSeconds, bool fill_missing = false);
  bool too_long() const { return too_long_; }
  // Writes up to `frames` interleaved frames; fewer only at the end.
  std::size_t render(int16_t* stereo, std::size_t frames);
  uint64_t length() const { return length_; }  // frames in all
  const std::set<std::pair<int, int>>& missing() const { return driver_->missing(); }
  // What the listener should know, a line each: "" or the song cut at
  // kMaxEvents.
  std::string warnings() const;

private:
  PlayPlan plan_;
  OplBank song_bank_, default_bank_;
  bool has_song_bank_ = false;
  bool too_long_ = false;
  struct Chip : OplRegisters {
    Opl3 opl;
    void write(uint16_t reg, uint8_t value) override { opl.write(reg, value); }
  } chip_;
  std::unique_ptr<OplDriver> driver_;
  std::unique_ptr<Resampler> resampler_;
  std::unique_ptr<DcBlocker> dc_blocker_;
  unsigned rate_ = 0;
  uint64_t length_ = 0, done_ = 0;
  uint64_t chip_frames_ = 0;
  std::size_t next_event_ = 0;
  uint64_t fade_from_ = 0, fade_frames_ = 0;
};

}  // namespace varnook::synth
