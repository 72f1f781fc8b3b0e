// A Standard MIDI File read for playing, with the loops of XMI music
// (controller 116 opens a block played its value's number of times, 0 for
// ever; 117 closes the innermost) written out as a game plays them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace varnook::synth {

// The most events a song is read or played with: nested counted loops can
// multiply a song without bound, and a file can hold any number.
constexpr std::size_t kMaxEvents = 500000;

struct MidiEvent {
  uint64_t tick;
  uint8_t status;     // a channel status, or 0xFF for a tempo change
  uint8_t data[2];
  uint32_t tempo;     // microseconds per quarter note, for 0xFF
};

struct MidiSong {
  unsigned division = 0;
  std::vector<MidiEvent> events;  // the tracks merged in time order
  bool truncated = false;         // the file held more than kMaxEvents: the rest is left out
};

// Empty on success, else what is wrong with the bytes.
std::string read_midi(const uint8_t* data, std::size_t size, MidiSong& song);

// The song as a rendering plays it: counted loops as often as they play; a
// loop for ever `extra` more times after its first pass and then faded out
// over 8 seconds while it goes on; any other song ends 3 seconds after its
// last event. Times in seconds.
struct PlayPlan {
  std::vector<MidiEvent> events;  // without 116 and 117, ticks as played
  std::vector<double> seconds;    // each event's time
  double length = 0;
  // The same length in whole microseconds, exact and saturating at
  // UINT64_MAX, so that any song can be measured against a limit before
  // its length is turned into samples.
  uint64_t length_micros = 0;
  double fade_from = -1;          // negative: no fade
  // Cut at kMaxEvents, at `cut_at` seconds; the song then ends there,
  // 3 seconds later.
  bool truncated = false;
  double cut_at = 0;
};
PlayPlan plan_rendering(const MidiSong& song, unsigned extra);

}  // namespace varnook::synth
