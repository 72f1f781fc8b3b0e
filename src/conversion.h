// The state of one conversion that lasts from its start to its end: where it
// reads, writes and warns, the tick scaling and the figures of the report.
// What changes from one event to the next the event loop holds in its own
// state, a local variable of convert() (varnook.cpp).
#ifndef VARNOOK_CONVERSION_H
#define VARNOOK_CONVERSION_H

#include "bytes.h"

#include <cstddef>
#include <cstdint>

namespace varnook {

// A factor of output ticks per input tick, taken apart for exact scaling
// (timing.h): its 24-bit mantissa divided by 2^shift, and the half that
// rounds. The default is a factor of 1.
struct Scaling {
    std::uint64_t mantissa = 1u << 23;
    unsigned shift = 23;
    std::uint64_t half = 1u << 22;  // 2^(shift - 1)
};

// Times at the game's speed, whose products of ticks and tempos outgrow 64
// bits in hostile songs.
__extension__ typedef __int128 Wide;

// The time of a song played at the game's speed, where one input tick lasts
// 1/120 s and an output tick at tempo T lasts T/90 microseconds: counted in
// 1/90 microseconds, 750000 and T. Events land on the output tick nearest
// their true time, wherever a reader places the ticks before them.
struct GameClock {
    std::uint64_t now = 0;    // input ticks since the first event
    std::uint64_t at = 0;     // the output tick of `now`, the next event's
    std::uint64_t from = 0;   // the output tick of the last tempo change
    Wide from_time = 0;       // its time as a reader has it
    std::uint32_t tempo = 500000;  // a reader's, before any tempo event
};

// The most bytes a track can hold, its length being stated in 32 bits.
constexpr std::uint64_t largest_track = 0xFFFFFFFF;

class Progress;      // progress.h

// What a conversion may take: all that the format allows, unless a test
// lowers it to reach the out-of-memory path or the cut of a song too long
// for one track without writing gigabytes.
struct Limits {
    std::size_t queue = SIZE_MAX;          // notes sounding at once
    std::uint64_t track = largest_track;  // bytes of track data
};

// The state of one conversion.
struct Conversion {
    Conversion(ByteReader& input, ByteWriter& output, ByteWriter& warnings,
               Progress* running_count = nullptr, Limits limits = {}, bool game_speed = false);

    // Formats like printf and writes it to messages, after the latest
    // progress line.
    void warn(const char* format, ...) __attribute__((format(printf, 2, 3)));

    ByteReader& reader;
    ByteWriter& writer;
    ByteWriter& messages;  // warnings and errors
    Progress* progress;    // none when the caller wants no progress lines

    std::uint32_t tempo = 0;  // microseconds per quarter note
    float faktor = 1.0f;      // output ticks per input tick; set with set_faktor
    Scaling scaling;          // faktor taken apart for scale(); set with set_faktor
    std::uint8_t instrument[128] = {};
    // At the game's speed, times are exact from event to event; otherwise
    // each delay is scaled and rounded on its own, as the command has it.
    bool game_speed;
    GameClock clock;

    std::size_t voices = 0;  // most notes that sounded at once
    Limits limits;
};

}  // namespace varnook

#endif
