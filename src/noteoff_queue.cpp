// The note-offs of the heap, which come in groups of equal times, and those
// that end the track.
#include "noteoff_queue.h"

namespace varnook {

Written write_heap_noteoffs(Conversion& c, Written w, std::uint32_t pos, std::uint64_t delta)
{
    NoteoffQueue& queue = *c.queue;
    queue.take_back(w.list);
    queue.take_from_heap(delta, [&](const entry& e) {
        write_noteoff(c, w.out, w.pending + e.notelength - w.last, pos, e);
        w.pending = 0;
        w.last = e.notelength;
    });
    w.list = queue.list();
    return w;
}

Output end_track(Conversion& c, NoteoffQueue::List list, Output out, std::uint64_t pending, std::uint32_t pos)
{
    auto end_note = [&](const entry& e) {
        write_noteoff(c, out, pending, pos, e);
        pending = 0;
    };
    entry e;
    while (list.count != 0) {  // a long list is written as it stands
        list.take_first(e);
        end_note(e);
    }
    NoteoffQueue& queue = *c.queue;
    queue.take_back(list);
    queue.take_from_heap(NoteoffQueue::all, end_note);
    write_deltatime(c, out, pending, pos);
    for (std::uint8_t byte : {0xFF, 0x2F, 0x00})
        out.put(byte);
    return out;
}

}  // namespace varnook
