// The conversion run: the event loop that joins the XMI room to the MIDI
// room, and the conversion that the command and the library call.
#ifndef VARNOOK_RUN_H
#define VARNOOK_RUN_H

#include "XMI.h"
#include "conversion.h"

#include <cstddef>
#include <cstdint>

namespace varnook {

// Makes what a sized event asks of the conversion at pos: its warning, the
// instrument it uses, the tempo it sets. A tempo of 0 is then passed over.
Sized apply_effects(Conversion& c, Sized event, std::uint32_t pos);

// track_full: the song went on past what one track can hold; the track
// ends where it was cut and is a valid MIDI file.
enum class Outcome { completed, out_of_memory, track_full };
std::size_t count_instruments(const Conversion& c);

// What the command and the library report of a conversion.
struct Report {
    Outcome outcome;
    std::size_t instruments;  // programs used, channel 9 aside
    std::size_t voices;       // most notes that sounded at once
};
// The conversion that the command, the library and the tests run: of the
// sequence whose tag the reader stands right after, into midi, with its
// warnings in messages and, where given, its progress lines; at the game's
// speed with exact times (GameClock), else as the command writes it.
Report convert(ByteReader& input, ByteWriter& midi, ByteWriter& messages, Progress* progress = nullptr,
               Limits limits = {}, bool game_speed = false);

}  // namespace varnook

#endif
