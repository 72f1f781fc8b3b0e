#include "midi_song.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace varnook::synth {
namespace {

constexpr uint8_t kFor = 116, kNext = 117;
constexpr double kTail = 3, kFade = 8;
// Nested counted loops can multiply a song without bound.
constexpr std::size_t kMaxEvents = 500000;

bool is_controller(const MidiEvent& e, uint8_t number) {
  return (e.status & 0xF0) == 0xB0 && e.data[0] == number;
}

uint32_t read_var(const uint8_t* p, std::size_t end, std::size_t& at) {
  uint32_t value = 0;
  for (int i = 0; i < 4 && at < end; ++i) {
    uint8_t byte = p[at++];
    value = (value << 7) | (byte & 0x7F);
    if (byte < 0x80) break;
  }
  return value;
}

void read_track(const uint8_t* p, std::size_t at, std::size_t end, std::vector<MidiEvent>& out) {
  static constexpr uint8_t kDataBytes[7] = {2, 2, 2, 2, 1, 1, 2};
  uint64_t tick = 0;
  uint8_t running = 0;
  while (at < end) {
    tick += read_var(p, end, at);
    if (at >= end) return;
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
      MidiEvent e{tick, status, {p[at], uint8_t(n > 1 ? p[at + 1] : 0)}, 0};
      out.push_back(e);
      at += n;
    } else {
      return;  // data with no status before it, or a status no file holds
    }
  }
}

// Seconds of each tick through the tempo changes.
class TempoMap {
public:
  TempoMap(const std::vector<MidiEvent>& events, unsigned division) : division_(division) {
    changes_.push_back({0, 0, 500000});
    for (const MidiEvent& e : events) {
      if (e.status != 0xFF) continue;
      Change c{e.tick, seconds(e.tick), e.tempo};
      if (c.tick == changes_.back().tick) changes_.back() = c;
      else changes_.push_back(c);
    }
  }
  double seconds(uint64_t tick) const {
    const Change* c = &changes_[0];
    for (const Change& x : changes_)
      if (x.tick <= tick) c = &x;
    return c->seconds + double(tick - c->tick) * c->tempo / 1e6 / division_;
  }

private:
  struct Change {
    uint64_t tick;
    double seconds;
    uint32_t tempo;
  };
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

Unrolled unroll(const std::vector<MidiEvent>& events, unsigned passes) {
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
  std::map<std::size_t, unsigned> left;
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
        out.forever_end = e.tick + shift;
      }
      unsigned remaining = left[i] - 1;
      if (remaining > 0) {
        left[i] = remaining;
        shift += e.tick - start_tick;
        i = l.start;
        continue;
      }
      left.erase(i);
      if (l.count == 0) break;
    }
    if (is_controller(e, kFor)) started_at[i] = e.tick + shift;
    if (is_controller(e, kFor) || is_controller(e, kNext)) continue;
    MidiEvent copy = e;
    copy.tick += shift;
    out.events.push_back(copy);
  }
  return out;
}

double last_sound(const std::vector<MidiEvent>& events, const TempoMap& time) {
  for (auto it = events.rbegin(); it != events.rend(); ++it)
    if (it->status != 0xFF) return time.seconds(it->tick);
  return 0;
}

}  // namespace

std::string read_midi(const uint8_t* data, std::size_t size, MidiSong& song) {
  song = {};
  if (size < 14 || std::string(reinterpret_cast<const char*>(data), 4) != "MThd") return "not a MIDI file";
  uint32_t header = uint32_t(data[4]) << 24 | data[5] << 16 | data[6] << 8 | data[7];
  song.division = data[12] << 8 | data[13];
  if (song.division == 0 || (song.division & 0x8000)) return "not a MIDI file with ticks per quarter note";
  std::size_t at = header > size - 8 ? size : 8 + header;
  while (at + 8 <= size) {
    uint32_t length = uint32_t(data[at + 4]) << 24 | data[at + 5] << 16 | data[at + 6] << 8 | data[at + 7];
    std::size_t end = length > size - at - 8 ? size : at + 8 + length;
    if (std::string(reinterpret_cast<const char*>(data + at), 4) == "MTrk") read_track(data, at + 8, end, song.events);
    at = end;
  }
  std::stable_sort(song.events.begin(), song.events.end(),
                   [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
  return {};
}

PlayPlan plan_rendering(const MidiSong& song, unsigned extra) {
  PlayPlan plan;
  Unrolled once = unroll(song.events, 1);
  Unrolled played;
  if (!once.forever) {
    played = std::move(once);
  } else {
    TempoMap first(once.events, song.division);
    double body = first.seconds(once.forever_end) - first.seconds(once.forever_start);
    unsigned passes = 1 + extra + unsigned(std::ceil(kFade / std::max(body, 1e-3))) + 1;
    played = unroll(song.events, passes);
    TempoMap time(played.events, song.division);
    uint64_t body_ticks = once.forever_end - once.forever_start;
    plan.fade_from = time.seconds(once.forever_end + extra * body_ticks);
    plan.length = plan.fade_from + kFade;
  }
  TempoMap time(played.events, song.division);
  if (plan.fade_from < 0) plan.length = last_sound(played.events, time) + kTail;
  plan.truncated = played.truncated;
  plan.events = std::move(played.events);
  plan.seconds.reserve(plan.events.size());
  for (const MidiEvent& e : plan.events) plan.seconds.push_back(time.seconds(e.tick));
  return plan;
}

}  // namespace varnook::synth
