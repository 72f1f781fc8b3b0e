// MIDI files made to hurt the FM renderer: each is refused with a message
// that says why, or opens with a length bounded by the limit and renders its
// first second. The sanitizer build runs these too, so a conversion out of
// range or a write past a buffer fails them.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "midi_song.h"
#include "opl_render.h"
#include "varnook/varnook.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes var(uint32_t n) {
  Bytes out = {uint8_t(n & 0x7F)};
  while (n >>= 7) out.insert(out.begin(), uint8_t(0x80 | (n & 0x7F)));
  return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes times(const Bytes& part, std::size_t n) {
  Bytes out;
  out.reserve(part.size() * n);
  for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes midi(const Bytes& events, unsigned division = 96) {
  Bytes track = events + Bytes{0x00, 0xFF, 0x2F, 0x00};
  auto n = uint32_t(track.size());
  return Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, uint8_t(division >> 8), uint8_t(division)} +
         Bytes{'M', 'T', 'r', 'k', uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)} + track;
}

const Bytes kNoteOn = {0x90, 0x3C, 0x64};
const Bytes kNoteOff = {0x80, 0x3C, 0x00};
Bytes tempo(uint32_t t) { return {0xFF, 0x51, 0x03, uint8_t(t >> 16), uint8_t(t >> 8), uint8_t(t)}; }

struct Hostile {
  const char* name;
  Bytes file;
  unsigned loops;
  int status;
  std::string message;  // the error's start, or the warning
  double seconds;       // the length of what opens
};

std::vector<Hostile> hostile_files() {
  // Controllers a maximal delay apart at the slowest tempo and one tick a
  // quarter: more ticks times microseconds a quarter than 64 bits hold.
  Bytes slow = Bytes{0x00} + tempo(0xFFFFFF) + times(var(0x0FFFFFFF) + Bytes{0xB0, 0x07, 0x64}, 5000);
  // A note held 6,912,000 ticks: ten hours in 37 bytes.
  Bytes long_note = Bytes{0x00} + kNoteOn + var(6912000) + kNoteOff;
  // Loops 127 x 127 around 30 tempo changes: 483,870 changes once unrolled.
  Bytes tempos = Bytes{0x00, 0xB0, 116, 127, 0x00, 0xB0, 116, 127} + times(Bytes{0x01} + tempo(500000), 30) +
                 Bytes{0x01} + kNoteOn + Bytes{0x01} + kNoteOff + Bytes{0x00, 0xB0, 117, 127, 0x00, 0xB0, 117, 127};
  // 300,000 notes, a note-on and a note-off each: 600,000 events.
  Bytes many = times(Bytes{0x00} + kNoteOn + Bytes{0x0A} + kNoteOff, 300000);
  // A one-second loop for ever, asked to play 2^32 - 1 more times.
  Bytes forever = Bytes{0x00, 0xB0, 116, 0, 0x00} + kNoteOn + Bytes{0x81, 0x40} + kNoteOff + Bytes{0x00, 0xB0, 117, 127};
  return {
      {"beyond 64 bits", midi(slow, 1), 0, VARNOOK_OPL_TOO_LONG,
       "MIDI: the song lasts more than 5124095576:", 0},
      {"one maximal delay", midi(Bytes{0x00} + kNoteOn + var(0x0FFFFFFF) + kNoteOff), 0, VARNOOK_OPL_TOO_LONG,
       "MIDI: the song lasts 388:21:44, longer than the limit of 24:00:00", 0},
      {"ten hours in 37 bytes", midi(long_note), 0, VARNOOK_OK, "", 36003},
      {"unrolled tempo changes", midi(tempos), 0, VARNOOK_OK, "song cut at 500,000 events, at 42:04", 2527},
      {"600,000 events", midi(many, 24), 0, VARNOOK_OK, "song cut at 500,000 events, at 868:03", 52086.125},
      {"a loop for ever played 2^32 times", midi(forever), UINT_MAX, VARNOOK_OPL_TOO_LONG, "MIDI: the song lasts ",
       0},
  };
}

TEST(HostileMidi, RefusedWithTheReasonOrBoundedAndPlayable) {
  if (varnook::synth::default_bank().second == 0) GTEST_SKIP() << "built without the default bank";
  for (const Hostile& h : hostile_files()) {
    SCOPED_TRACE(h.name);
    varnook_opl* player = nullptr;
    char error[200] = "";
    int status = varnook_opl_open(h.file.data(), h.file.size(), nullptr, 0, 8000, h.loops, &player, error,
                                  sizeof error);
    ASSERT_EQ(status, h.status) << error;
    if (status != VARNOOK_OK) {
      EXPECT_EQ(std::string(error).rfind(h.message, 0), 0u) << error;
      EXPECT_EQ(player, nullptr);
      continue;
    }
    EXPECT_NEAR(double(varnook_opl_length(player)) / 8000, h.seconds, 0.001);
    EXPECT_EQ(std::string(varnook_opl_warnings(player)), h.message);
    std::vector<short> pcm(2 * 8000);
    EXPECT_EQ(varnook_opl_render(player, pcm.data(), 8000), 8000u);
    varnook_opl_close(player);
  }
}

TEST(HostileMidi, TheLimitIsTheCallers) {
  Bytes file = midi(Bytes{0x00} + kNoteOn + var(6912000) + kNoteOff);  // 36,003 s
  varnook_opl* player = nullptr;
  char error[200] = "";
  EXPECT_EQ(varnook_opl_open_with(file.data(), file.size(), nullptr, 0, 44100, 0, 36002, 0, &player, error,
                                  sizeof error),
            VARNOOK_OPL_TOO_LONG);
  EXPECT_STREQ(error, "MIDI: the song lasts 10:00:03, longer than the limit of 10:00:02");
  if (varnook::synth::default_bank().second == 0) return;
  ASSERT_EQ(varnook_opl_open_with(file.data(), file.size(), nullptr, 0, 44100, 0, 36003, 0, &player, error,
                                  sizeof error),
            VARNOOK_OK)
      << error;
  EXPECT_EQ(varnook_opl_length(player), 36003ull * 44100);
  varnook_opl_close(player);
}

// A byte of 0x80 or more where a data byte belongs starts the next event:
// the one it cut short is left out, whatever its data, and the status byte
// is read with no delay before it.
TEST(HostileMidi, AStatusByteCutsAnEventShort) {
  Bytes file = midi(Bytes{0x00, 0xB0, 0x07, 0xC0, 0x05, 0x10, 0x90, 0x3C, 0xFF, 0x01, 0x00, 0x00, 0x3C, 0x40});
  varnook::synth::MidiSong song;
  ASSERT_EQ(varnook::synth::read_midi(file.data(), file.size(), song), "");
  // B0 07 is cut by C0 (program 5); 90 3C by FF 01 00 (an empty text event);
  // 3C 40 is a note-on by running status, at tick 16.
  ASSERT_EQ(song.events.size(), 2u);
  EXPECT_EQ(song.events[0].tick, 0u);
  EXPECT_EQ(song.events[0].status, 0xC0);
  EXPECT_EQ(song.events[0].data[0], 5);
  EXPECT_EQ(song.events[1].tick, 16u);
  EXPECT_EQ(song.events[1].status, 0x90);
  EXPECT_EQ(song.events[1].data[0], 0x3C);
  EXPECT_EQ(song.events[1].data[1], 0x40);
}

// Of a format 1 file, the first 500,000 events in time order are kept
// whatever track holds them, and a moment is kept whole or not at all.
TEST(HostileMidi, ReadingKeepsTheSongsFirstEvents) {
  using varnook::synth::kMaxEvents;
  auto track = [](const Bytes& events) {
    Bytes t = events + Bytes{0x00, 0xFF, 0x2F, 0x00};
    auto n = uint32_t(t.size());
    return Bytes{'M', 'T', 'r', 'k', uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)} + t;
  };
  // Track 1: a controller every tick from tick 1; track 2: one every 2 ticks from tick 2.
  Bytes every = times(Bytes{0x01, 0xB0, 0x07, 0x64}, kMaxEvents);
  Bytes other = times(Bytes{0x02, 0xB1, 0x07, 0x64}, kMaxEvents / 2);
  Bytes file = Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 96} + track(every) + track(other);
  varnook::synth::MidiSong song;
  ASSERT_EQ(varnook::synth::read_midi(file.data(), file.size(), song), "");
  EXPECT_TRUE(song.truncated);
  // Ticks 1 to t hold t + t/2 events: 333,333 ticks hold 499,999 and tick 333,334 two more.
  ASSERT_EQ(song.events.size(), 499999u);
  EXPECT_EQ(song.events.back().tick, 333333u);
  EXPECT_EQ(song.events.back().status, 0xB0);
  EXPECT_EQ(song.events[song.events.size() - 2].status, 0xB1);  // the first track first at a tick
}

}  // namespace
