// The conversion run: finding the event data, the event loop, and what the
// command and the library take from it.
#ifndef VARNOOK_RUN_H
#define VARNOOK_RUN_H

#include "MIDI.h"

#include <cstddef>
#include <cstdint>

namespace varnook {

constexpr std::size_t header_size = 22;  // the track data follows it
extern const std::uint8_t header_template[header_size];

// Finds the first "EVNT" from the reader's position and leaves the reader
// right after it; false at the end of the input.
bool find_event_data(ByteReader& reader);

// What a pass does with the event at c.pos.
enum class Action {
    copy,        // written as the input has it
    end_track,   // end-of-track: written as FF 2F 00, and the track ends
    pass_over,   // no event of a MIDI file (a port event, an unknown status): left out
    not_event,   // a byte below 0x80 where an event belongs: read as a delay
    incomplete,  // cut short by the next status byte: left out, no delay after it
    cut_off,     // cut off by the end of the input
};
struct Sized {
    Action action;
    std::size_t size;  // bytes from c.pos; where the next pass starts for incomplete
};
// Reads ahead, from right after the status byte in c.event, what decides the
// size of the event, makes the side effects of a complete event and says
// what the pass does with it.
Sized size_event(Conversion& c, Input& in);

enum class Outcome { completed, out_of_memory };
// Converts the event data that follows the tag (the reader stands right
// after it); writes the output, the progress lines and the warnings.
Outcome convert(Conversion& c);
std::size_t count_instruments(const Conversion& c);

}  // namespace varnook

#endif
