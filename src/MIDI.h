// The conversion state shared by the event loop, the timing code and the
// note-off queue, and the record of one pending note-off.
#ifndef VARNOOK_MIDI_H
#define VARNOOK_MIDI_H

#include "bytes.h"
#include "progress.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace varnook {

// A factor of output ticks per input tick, taken apart for exact scaling
// (timing.h): its 24-bit mantissa divided by 2^shift, and the half that
// rounds. The default is a factor of 1.
struct Scaling {
    std::uint64_t mantissa = 1u << 23;
    unsigned shift = 23;
    std::uint64_t half = 1u << 22;  // 2^(shift - 1)
};

// One pending note-off.
struct entry {
    std::int8_t channel;
    std::int8_t note;
    std::uint32_t notelength;  // output ticks from the start of the current delay
};

class NoteoffQueue;  // noteoff_queue.h

// The state of one conversion.
struct Conversion {
    Conversion(ByteReader& input, ByteWriter& output, ByteWriter& warnings,
               Progress* running_count = nullptr);
    ~Conversion();

    // Formats like printf and writes it to messages, after the latest
    // progress line.
    void warn(const char* format, ...) __attribute__((format(printf, 2, 3)));

    ByteReader& reader;
    ByteWriter& writer;
    ByteWriter& messages;  // warnings and errors
    Progress* progress;    // none when the caller wants no progress lines

    std::uint32_t pos = 0;      // input position of the current event
    std::uint8_t event = 0;     // status byte of the current event
    std::uint8_t note = 0;      // note number of the last note-on
    std::uint32_t delta = 0;    // scaled delay after the current event
    // Output ticks since the last event written: the delta time of the next
    // one. Delays of events that are left out add up here.
    std::uint64_t pending = 0;
    std::uint32_t pending_pos = 0;  // input position of the event whose delay began it
    std::uint32_t notelen = 0;      // scaled duration of the current note-on
    std::uint32_t tempo = 0;        // microseconds per quarter note
    float faktor = 1.0f;            // output ticks per input tick; set with set_faktor
    Scaling scaling;                // faktor taken apart for scale(); set with set_faktor
    std::uint8_t instrument[128] = {};

    std::unique_ptr<NoteoffQueue> queue;  // pending note-offs
    std::vector<entry> due;               // those that the current delay ends
    std::size_t voices = 0;               // most notes that sounded at once
    // Most records the queue may hold; a test lowers it to reach the
    // out-of-memory path without exhausting memory.
    std::size_t queue_limit = std::numeric_limits<std::size_t>::max();
    // Whether the loop takes the common events many at a time; without it
    // every event takes the one general pass, which tests compare it with.
    bool many_at_a_time = true;
};

}  // namespace varnook

#endif
