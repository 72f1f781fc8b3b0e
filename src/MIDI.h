// The MIDI room: what the output says. The header and the track's length,
// delta times, note-offs and the end of the track.
#ifndef VARNOOK_MIDI_H
#define VARNOOK_MIDI_H

#include "conversion.h"
#include "loop.h"
#include "timing.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace varnook {

constexpr std::size_t header_size = 22;  // the track data follows it
constexpr std::size_t division_at = 12;  // ticks per quarter note, two bytes
extern const std::uint8_t header_template[header_size];
// Writes the header, with a placeholder for the track's length.
void write_header(Output& out);
// The track's length in the header, once the track has ended: the one place
// where it is known.
void write_track_length(ByteWriter& writer);

// Delta times below this take one byte or two.
constexpr std::uint32_t two_byte_times = 0x4000;
// The largest delta time, four bytes.
constexpr std::uint32_t largest_deltatime = 0x0FFFFFFF;

// A delta time of three or four bytes, or larger, which is written as the
// largest one with a warning that names the event at pos, after which the
// time began.
Output write_long_deltatime(Conversion& c, Output out, std::uint64_t t, std::uint32_t pos);

// A duration longer than the largest delta time, of the note-on at pos:
// the largest one, with the warning of a delta time too large.
std::uint32_t longest_duration(Conversion& c, std::uint64_t t, std::uint32_t pos);

// The duration of the note-on at pos, `n` input ticks, in output ticks. No
// note-off can then come more than the largest delta time after the event
// before it.
VARNOOK_INLINE std::uint32_t scale_duration(Conversion& c, std::uint32_t n, std::uint32_t pos)
{
    std::uint64_t t = scale(c.scaling, n);
    if (t > largest_deltatime)
        return longest_duration(c, t, pos);
    return static_cast<std::uint32_t>(t);
}

// The same at the game's speed, where the queue holds input ticks so that a
// note ends at its true time whatever tempo comes before it; a note too long
// is cut as scale_duration cuts it.
VARNOOK_INLINE std::uint32_t game_duration(Conversion& c, std::uint32_t n, std::uint32_t pos)
{
    std::uint64_t t = scale(c.scaling, n);
    if (t > largest_deltatime)
        return static_cast<std::uint32_t>(n * std::uint64_t{longest_duration(c, t, pos)} / t);
    return n;
}

// Writes a delta time below two_byte_times at p, which has room for two bytes: one
// byte or two, chosen without a branch, as which it is changes from one
// event to the next. Returns the number written.
inline std::size_t put_short_deltatime(std::uint8_t* p, std::uint32_t t)
{
    std::size_t two = t >= 0x80;
    p[0] = static_cast<std::uint8_t>(two ? 0x80 | t >> 7 : t);
    p[1] = static_cast<std::uint8_t>(t & 0x7F);
    return 1 + two;
}

// Writes t as a variable-length quantity; most delta times take one or two
// bytes.
VARNOOK_INLINE void write_deltatime(Conversion& c, Output& out, std::uint64_t t, std::uint32_t pos)
{
    if (t < two_byte_times) {
        out.room(2);
        out.at += put_short_deltatime(out.at, static_cast<std::uint32_t>(t));
    } else {
        out = write_long_deltatime(c, out, t, pos);
    }
}

// A note-off at p, which has room for it; returns its size.
inline std::size_t put_noteoff(std::uint8_t* p, const entry& e)
{
    p[0] = static_cast<std::uint8_t>(e.channel | 0x80);
    p[1] = static_cast<std::uint8_t>(e.note);
    p[2] = 0x7F;
    return 3;
}

// Writes a note-off after the delta time `time`, which began after the
// event at pos.
VARNOOK_INLINE void write_noteoff(Conversion& c, Output& out, std::uint64_t time, std::uint32_t pos, const entry& e)
{
    if (time < two_byte_times) {
        std::uint8_t* p = out.room(2 + 3);
        p += put_short_deltatime(p, static_cast<std::uint32_t>(time));
        out.at = p + put_noteoff(p, e);
    } else {
        out = write_long_deltatime(c, out, time, pos);
        out.at += put_noteoff(out.room(3), e);
    }
}

// Writes the delta time that waits for the next event, which it then
// follows.
VARNOOK_INLINE void write_pending(Conversion& c, Loop& s)
{
    write_deltatime(c, s.out, s.pending, s.pending_pos);
    s.pending = 0;
}

// Turns a delay of `delta` ticks into output: the note-off of every note
// that ends within it (or exactly at its end), each after its own delta
// time, the first also after the pending ticks not yet written. The ticks
// that then wait for the next event are pending. A note ends at most the
// largest delta time after it starts, so the moment of a note-off within the
// delay fits 32 bits.
VARNOOK_INLINE void write_noteoffs(Conversion& c, Loop& s, std::uint64_t delta)
{
    s.pending = s.queue.take_due(delta, s.pending, [&c, &s](const entry& e, std::uint64_t time) {
        write_noteoff(c, s.out, time, s.pending_pos, e);
    });
}

// The same at the game's speed: a delay of `ticks` input ticks, every note-off
// and the next event on the output tick nearest its true time, none before
// the event written last.
VARNOOK_INLINE void write_game_noteoffs(Conversion& c, Loop& s, std::uint64_t ticks)
{
    GameClock& clock = c.clock;
    std::uint64_t written = clock.at - s.pending;  // the output tick of the event written last
    std::uint64_t start = clock.now;
    s.queue.take_due(ticks, 0, [&](const entry& e, std::uint64_t) {
        std::uint64_t tick = std::max(game_tick(clock, start + e.notelength), written);
        write_noteoff(c, s.out, tick - written, s.pending_pos, e);
        written = tick;
    });
    clock.now += ticks;
    clock.at = std::max(game_tick(clock, clock.now), written);
    s.pending = clock.at - written;
}

// Ends every note still sounding, at the moment of the end-of-track event,
// which it then writes: the track's last event. The first note-off, or the
// event, comes after the pending ticks.
void end_track(Conversion& c, Loop& s);

}  // namespace varnook

#endif
