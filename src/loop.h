// The event loop's state: what changes from one event to the next. A local
// variable of convert() (varnook.cpp), which hands it whole to the inline
// decode, to the general pass and to the MIDI room's writers. Read and
// written in place, it costs fewer instructions than two dozen values held
// in registers, most of them spilled.
#ifndef VARNOOK_LOOP_H
#define VARNOOK_LOOP_H

#include "XMI.h"
#include "bytes.h"
#include "noteoff_queue.h"
#include "progress.h"

#include <cstddef>
#include <cstdint>

namespace varnook {

struct Loop {
    Input in;
    Output out;
    NoteoffQueue queue;  // the notes sounding
    Progress::Lines lines;
    // Output ticks since the last event written: the delta time of the next
    // one. Delays of events that are left out add up here.
    std::uint64_t pending;
    std::uint32_t pending_pos;  // input position of the event whose delay began it
    enum class Stop { no, end_of_track, end_of_input, out_of_memory, track_full } stop;
    std::uint64_t last;  // what the last progress line shows, once stopped

    // What read_event() needs at hand.
    static constexpr std::ptrdiff_t window = event_window;
};

}  // namespace varnook

#endif
