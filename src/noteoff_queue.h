// The notes that the conversion starts and ends: starting one, and writing
// the note-offs that fall within a delay or end the track.
#ifndef VARNOOK_NOTEOFF_QUEUE_H
#define VARNOOK_NOTEOFF_QUEUE_H

#include "MIDI.h"
#include "queue.h"
#include "timing.h"

#include <cstddef>
#include <cstdint>

namespace varnook {

// Starts the note `key` of the note-on `status`, whose note-off falls
// `notelength` ticks after the start of the coming delay, and counts the
// notes sounding at once. False, with nothing changed, when the queue's
// limit or the memory runs out.
VARNOOK_INLINE bool start_note(NoteoffQueue& queue, NoteoffQueue::List& list, std::size_t& voices,
                               std::uint8_t status, std::uint8_t key, std::uint32_t notelength)
{
    std::size_t sounding = list.count;
    std::uint64_t end = list.clock + notelength;
    if (sounding < list.room) {  // the list the loop holds takes it
        list.add(end, NoteoffQueue::tag(0, false, status, key));
    } else {
        queue.take_back(list);
        sounding = queue.size();
        bool added = queue.add_elsewhere(end, status, key);
        list = queue.list();
        if (!added)
            return false;
    }
    if (sounding >= voices)
        voices = sounding + 1;
    return true;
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

// What writing the heap's note-offs changes of the loop's state.
struct Written {
    NoteoffQueue::List list;
    Output out;
    std::uint64_t pending;
    std::uint32_t last;  // moment of the last note-off within the delay
};
Written write_heap_noteoffs(Conversion& c, Written w, std::uint32_t pos, std::uint64_t delta);

// Turns a delay of `delta` ticks into output: the note-off of every note
// that ends within it (or exactly at its end), each after its own delta
// time, the first also after the `pending` ticks not yet written, which
// began after the event at pos. Returns the ticks that then wait for the
// next event. A note ends at most the largest delta time after it starts,
// so the moment of a note-off within the delay fits 32 bits.
VARNOOK_INLINE std::uint64_t write_noteoffs(Conversion& c, NoteoffQueue::List& list, Output& out,
                                            std::uint64_t pending, std::uint32_t pos, std::uint64_t delta)
{
    std::uint32_t t = 0;  // moment of the last note-off within the delay
    if (list.any_due(delta)) {
        if (list.count == 0) {  // the heap's, out of line
            Written w = write_heap_noteoffs(c, Written{list, out, pending, t}, pos, delta);
            list = w.list;
            out = w.out;
            pending = w.pending;
            t = w.last;
        } else {
            do {
                entry e;
                list.take_first(e);
                write_noteoff(c, out, pending + e.notelength - t, pos, e);
                pending = 0;
                t = e.notelength;
            } while (list.any_due(delta));
        }
    }
    list.clock += delta;
    return pending + (delta - t);
}

// Ends every note still sounding, at the moment of the end-of-track event,
// which it then writes: the track's last event. The first note-off, or the
// event, comes after the `pending` ticks, which began after the event at pos.
Output end_track(Conversion& c, NoteoffQueue::List list, Output out, std::uint64_t pending, std::uint32_t pos);

}  // namespace varnook

#endif
