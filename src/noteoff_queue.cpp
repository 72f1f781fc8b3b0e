// The note-off queue: every note that has started and not yet ended, ordered
// by the time left until its note-off, and the flush that writes the
// note-offs falling within a delay.
#include "MIDI.h"

#include <algorithm>
#include <new>

namespace varnook {

// The end time on a running clock spares lowering every sounding note at
// every delay. Whether the note goes in front of its equals or right after
// the first of them is decided now, while the first record is known.
bool NoteoffQueue::add(std::int8_t channel, std::int8_t note, std::uint32_t notelength)
{
    std::uint64_t end = clock + notelength;
    bool after_first = !heap.empty() && heap.front().end == end;
    try {
        heap.push_back(Record{end, added, channel, note, after_first});
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::push_heap(heap.begin(), heap.end());
    ++added;
    return true;
}

// Records with the same end leave the heap in the order they were added;
// replaying where each went (in front, or after the first) gives their queue
// order. The group is built back to front, so that both places are at its
// end, and turned round afterwards.
void NoteoffQueue::take_due(std::uint32_t ticks, std::vector<entry>& due)
{
    due.clear();
    while (!heap.empty() && heap.front().end - clock <= ticks) {
        std::uint64_t end = heap.front().end;
        std::size_t group = due.size();
        while (!heap.empty() && heap.front().end == end) {
            std::pop_heap(heap.begin(), heap.end());
            const Record& r = heap.back();
            entry e{r.channel, r.note, static_cast<std::uint32_t>(end - clock)};
            if (r.after_first && due.size() > group)
                due.insert(due.end() - 1, e);
            else
                due.push_back(e);
            heap.pop_back();
        }
        std::reverse(due.begin() + static_cast<std::ptrdiff_t>(group), due.end());
    }
    clock += ticks;
}

// Queues the note-off of the current note-on.
int enqueue(Conversion& c)
{
    if (c.queue.size() >= c.queue_limit ||
        !c.queue.add(static_cast<std::int8_t>(c.event & 0x0F), static_cast<std::int8_t>(c.note), c.notelen))
        return -1;
    c.voices = std::max(c.voices, c.queue.size());
    return 0;
}

// Turns the delay in delta into output: the note-off of every note that ends
// within it (or exactly at its end), each after its own delta time, then the
// delta time left before the next event.
void write_time(Conversion& c)
{
    std::uint32_t t = 0;  // moment of the last note-off within the delay
    c.queue.take_due(c.delta, c.due);
    for (const entry& record : c.due) {
        write_deltatime(c, record.notelength - t);
        write_noteoff(c.out, record.channel, record.note);
        t = record.notelength;
    }
    write_deltatime(c, c.delta - t);
}

// Ends every note still sounding, at the moment of the next event: the
// end-of-track event, which nothing may follow.
void end_notes(Conversion& c)
{
    c.queue.take_due(0xFFFFFFFF, c.due);
    for (const entry& record : c.due) {
        write_noteoff(c.out, record.channel, record.note);
        c.out.put(0x00);
    }
}

void write_noteoff(ByteWriter& out, std::int8_t ch, std::int8_t n)
{
    out.put(static_cast<std::uint8_t>(ch | 0x80));
    out.put(static_cast<std::uint8_t>(n));
    out.put(0x7F);
}

}  // namespace varnook
