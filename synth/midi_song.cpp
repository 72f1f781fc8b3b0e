#include "midi_song.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace varnook::synth {
namespace {

constexpr uint8_t kFor = 116, kNext = 117;
constexpr double kTail = 3, kFade = 8;
constexpr uint64_t kMicros = 1000000;
constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

bool is_controller(const MidiEvent& e, uint8_t number) {
  return (e.status & 0xF0) == 0xB0 && e.data[0] == number;
}

// Sums and products that stop at the largest value, so that a length past
// any limit stays past it.
uint64_t add_up(uint64_t a, uint64_t b) { return a > kNever - b ? kNever : a + b; }
uint64_t times(uint64_t a, uint64_t b) { return b != 0 && a > kNever / b ? kNever : a * b; }

uint32_t read_var(const uint8_t* p, std::size_t end, std::size_t& at) {
  uint32_t value = 0;
  for (int i = 0; i < 4 && at < end; ++i) {
    uint8_t byte = p[at++];
    value = (value << 7) | (byte & 0x7F);
    if (byte < 0x80) break;
  }
  return value;
}

// Reads a track's events, at most `most` of them and none from tick `until` on.
void read_track(const uint8_t* p, std::size_t at, std::size_t end, std::size_t most, uint64_t until,
                std::vector<MidiEvent>& out) {
  static constexpr uint8_t kDataBytes[7] = {2, 2, 2, 2, 1, 1, 2};
  uint64_t tick = 0;
  uint8_t running = 0;
  bool status_next = false;  // after an event cut short by a status byte, which has no delay before it
  while (at < end && out.size() < most) {
    if (!status_next) tick = add_up(tick, read_var(p, end, at));
    status_next = false;
    if (at >= end || tick >= until) return;
    uint8_t status = p[at];
    if (status < 0x80) {
      status = running;
    } else {
      ++at;
    }
    if (status == 0xFF) {
      if (at >= end) return;
      uint8_t type = p[at++];
      uint32_t length = read_var(p, end, at);
      if (length > end - at) return;
      if (type == 0x2F) return;
      if (type == 0x51 && length >= 3)
        out.push_back({tick, 0xFF, {0, 0}, uint32_t(p[at] << 16 | p[at + 1] << 8 | p[at + 2])});
      at += length;
    } else if (status == 0xF0 || status == 0xF7) {
      uint32_t length = read_var(p, end, at);
      if (length > end - at) return;
      at += length;
    } else if (status >= 0x80 && status < 0xF0) {
      running = status;
      unsigned n = kDataBytes[(status >> 4) - 8];
      if (n > end - at) return;
      // A byte of 0x80 or more is a status byte, as every MIDI reader has
      // it: the event before it is incomplete and left out.
      unsigned data = 0;
      while (data < n && p[at + data] < 0x80) ++data;
      at += data;
      if (data < n) {
        status_next = true;
        continue;
      }
      out.push_back({tick, status, {p[at - n], uint8_t(n > 1 ? p[at - 1] : 0)}, 0});
    } else {
      return;  // data with no status before it, or a status no file holds
    }
  }
}

// Seconds and microseconds of each tick through the tempo changes, built
// in one pass and looked up by binary search.
class TempoMap {
public:
  TempoMap(const std::vector<MidiEvent>& events, unsigned division) : division_(division) {
    changes_.push_back({0, 0, 0, 500000});
    for (const MidiEvent& e : events) {
      if (e.status != 0xFF) continue;
      const Change& last = changes_.back();  // the one in force: events come in time order
      Change c{e.tick, seconds(last, e.tick), units(last, e.tick), e.tempo};
      if (c.tick == last.tick) changes_.back() = c;
      else changes_.push_back(c);
    }
  }
  double seconds(uint64_t tick) const { return seconds(at(tick), tick); }
  // Whole microseconds, exact; UINT64_MAX for any time beyond.
  uint64_t micros(uint64_t tick) const { return units(at(tick), tick) / division_; }

private:
  struct Change {
    uint64_t tick;
    double seconds;
    uint64_t units;  // ticks times microseconds a quarter up to here, saturating
    uint32_t tempo;
  };
  const Change& at(uint64_t tick) const {
    auto after = std::upper_bound(changes_.begin(), changes_.end(), tick,
                                  [](uint64_t t, const Change& c) { return t < c.tick; });
    return *(after - 1);
  }
  double seconds(const Change& c, uint64_t tick) const {
    return c.seconds + double(tick - c.tick) * c.tempo / 1e6 / division_;
  }
  uint64_t units(const Change& c, uint64_t tick) const { return add_up(c.units, times(tick - c.tick, c.tempo)); }

  unsigned division_;
  std::vector<Change> changes_;
};

struct Loop {
  std::size_t start, end;
  unsigned count;
};

struct Unrolled {
  std::vector<MidiEvent> events;
  bool forever = false;
  uint64_t forever_start = 0, forever_end = 0;
  bool truncated = false;
};

Unrolled unroll(const std::vector<MidiEvent>& events, uint64_t passes) {
  std::vector<Loop> open, loops;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (is_controller(events[i], kFor)) open.push_back({i, 0, events[i].data[1]});
    else if (is_controller(events[i], kNext) && !open.empty()) {
      Loop l = open.back();
      open.pop_back();
      l.end = i;
      loops.push_back(l);
    }
  }
  std::map<std::size_t, Loop> closing;  // a loop of no length plays once
  for (const Loop& l : loops)
    if (events[l.end].tick > events[l.start].tick) closing[l.end] = l;
  std::map<std::size_t, uint64_t> left;
  std::map<std::size_t, uint64_t> started_at;
  Unrolled out;
  uint64_t shift = 0;
  std::size_t read = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const MidiEvent& e = events[i];
    if (read++ >= kMaxEvents) {
      out.truncated = true;
      return out;
    }
    auto loop = closing.find(i);
    if (loop != closing.end()) {
      const Loop& l = loop->second;
      uint64_t start_tick = events[l.start].tick;
      if (!left.count(i)) left[i] = l.count == 0 ? passes : l.count;
      if (l.count == 0 && !out.forever) {
        out.forever = true;
        out.forever_start = started_at[l.start];
        out.forever_end = add_up(e.tick, shift);
      }
      uint64_t remaining = left[i] - 1;
      if (remaining > 0) {
        left[i] = remaining;
        shift = add_up(shift, e.tick - start_tick);
        i = l.start;
        continue;
      }
      left.erase(i);
      if (l.count == 0) break;
    }
    if (is_controller(e, kFor)) started_at[i] = add_up(e.tick, shift);
    if (is_controller(e, kFor) || is_controller(e, kNext)) continue;
    MidiEvent copy = e;
    copy.tick = add_up(e.tick, shift);
    out.events.push_back(copy);
  }
  return out;
}

// The tick of the last event that sounds, 0 for none.
uint64_t last_sound(const std::vector<MidiEvent>& events) {
  for (auto it = events.rbegin(); it != events.rend(); ++it)
    if (it->status != 0xFF) return it->tick;
  return 0;
}

}  // namespace

std::string read_midi(const uint8_t* data, std::size_t size, MidiSong& song) {
  song = {};
  if (size < 14 || std::string(reinterpret_cast<const char*>(data), 4) != "MThd") return "not a MIDI file";
  uint32_t header = uint32_t(data[4]) << 24 | data[5] << 16 | data[6] << 8 | data[7];
  song.division = data[12] << 8 | data[13];
  if (song.division == 0 || (song.division & 0x8000)) return "not a MIDI file with ticks per quarter note";
  // Each track is merged in as it is read, keeping the song's first
  // kMaxEvents events: no more than twice that many are ever held.
  uint64_t until = kNever;  // the tick of the first event left out
  std::size_t at = header > size - 8 ? size : 8 + header;
  std::vector<MidiEvent> track;
  while (at + 8 <= size) {
    uint32_t length = uint32_t(data[at + 4]) << 24 | data[at + 5] << 16 | data[at + 6] << 8 | data[at + 7];
    std::size_t end = length > size - at - 8 ? size : at + 8 + length;
    if (std::string(reinterpret_cast<const char*>(data + at), 4) == "MTrk") {
      track.clear();
      read_track(data, at + 8, end, kMaxEvents + 1, until, track);
      std::size_t middle = song.events.size();
      song.events.insert(song.events.end(), track.begin(), track.end());
      std::inplace_merge(song.events.begin(), song.events.begin() + std::ptrdiff_t(middle), song.events.end(),
                         [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
      if (song.events.size() > kMaxEvents) {
        // Cut at a moment: all of its events go.
        until = song.events[kMaxEvents].tick;
        while (!song.events.empty() && song.events.back().tick >= until) song.events.pop_back();
        song.truncated = true;
      }
    }
    at = end;
  }
  return {};
}

PlayPlan plan_rendering(const MidiSong& song, unsigned extra) {
  PlayPlan plan;
  Unrolled once = unroll(song.events, 1);
  bool forever = once.forever;
  Unrolled played;
  uint64_t fade_tick = 0;
  if (!forever) {
    played = std::move(once);
  } else {
    TempoMap first(once.events, song.division);
    double body = first.seconds(once.forever_end) - first.seconds(once.forever_start);
    uint64_t passes = 1 + uint64_t(extra) + uint64_t(std::ceil(kFade / std::max(body, 1e-3))) + 1;
    played = unroll(song.events, passes);
    uint64_t body_ticks = once.forever_end - once.forever_start;
    fade_tick = add_up(once.forever_end, times(extra, body_ticks));
  }
  TempoMap time(played.events, song.division);
  plan.truncated = song.truncated || played.truncated;
  uint64_t cut_tick = played.events.empty() ? 0 : played.events.back().tick;
  if (plan.truncated) plan.cut_at = time.seconds(cut_tick);
  if (forever && !(plan.truncated && fade_tick >= cut_tick)) {
    plan.fade_from = time.seconds(fade_tick);
    plan.length = plan.fade_from + kFade;
    plan.length_micros = add_up(time.micros(fade_tick), uint64_t(kFade) * kMicros);
  } else {
    // A song cut short ends where it was cut, as any other song ends.
    uint64_t last = last_sound(played.events);
    plan.length = time.seconds(last) + kTail;
    plan.length_micros = add_up(time.micros(last), uint64_t(kTail) * kMicros);
  }
  plan.events = std::move(played.events);
  plan.seconds.reserve(plan.events.size());
  for (const MidiEvent& e : plan.events) plan.seconds.push_back(time.seconds(e.tick));
  return plan;
}

}  // namespace varnook::synth
