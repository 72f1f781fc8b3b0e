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

// By the high half of a status byte: the number of data bytes of a channel
// event (0 for the rest), and where in the event's first eight bytes a data
// byte of 0x80 or more would show.
struct Shape {
    std::uint8_t data;
    std::uint32_t high;
};
constexpr Shape channel_shapes[16] = {{0, 0},        {0, 0},        {0, 0},        {0, 0},
                                      {0, 0},        {0, 0},        {0, 0},        {0, 0},
                                      {2, 0x808000}, {2, 0x808000}, {2, 0x808000}, {2, 0x808000},
                                      {1, 0x8000},   {1, 0x8000},   {2, 0x808000}, {0, 0}};

// What the event loop does with an event.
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
    std::size_t size;  // bytes from the status byte; where the next event starts for incomplete
};
// Reads ahead, from right after the status byte of the event at pos, what
// decides the size of the event, makes the side effects of a complete event
// (an instrument used, a tempo) and says what the loop does with it.
Sized size_event(Conversion& c, Input& in, std::uint8_t status, std::uint32_t pos);

// track_full: the song went on past what one track can hold; the track
// ends where it was cut and is a valid MIDI file.
enum class Outcome { completed, out_of_memory, track_full };
// Converts the event data that follows the tag (the reader stands right
// after it); writes the output, the progress lines and the warnings.
Outcome convert(Conversion& c);
std::size_t count_instruments(const Conversion& c);

// What the command and the library report of a conversion.
struct Report {
    Outcome outcome;
    std::size_t instruments;  // programs used, channel 9 aside
    std::size_t voices;       // most notes that sounded at once
};
// The conversion that the command, the library and the tests run: of the
// sequence whose tag the reader stands right after, into midi, with its
// warnings in messages and, where given, its progress lines.
Report convert(ByteReader& input, ByteWriter& midi, ByteWriter& messages, Progress* progress = nullptr,
               Limits limits = {});

}  // namespace varnook

#endif
