// The note-off queue: every note that has started and not yet ended, ordered
// by the time left until its note-off, and the flush that writes the
// note-offs falling within a delay.
#include "MIDI.h"

#include <new>

namespace varnook {

// Queues the note-off of the current note-on. Among records with the same
// time the new one goes in front, except right after a first record with
// that time; the note-offs are written in this order.
int enqueue(Conversion& c)
{
    std::vector<entry>& queue = c.queue;
    if (queue.size() >= c.queue_limit)
        return -1;
    entry record{static_cast<std::int8_t>(c.event & 0x0F), static_cast<std::int8_t>(c.note),
                 c.notelen};

    std::size_t at = 0;
    if (!queue.empty()) {
        std::size_t t = 0;
        while (t + 1 < queue.size() && queue[t + 1].notelength < record.notelength)
            ++t;
        at = queue[t].notelength > record.notelength ? t : t + 1;
    }
    try {
        queue.insert(queue.begin() + static_cast<std::ptrdiff_t>(at), record);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (queue.size() > c.voices)
        c.voices = queue.size();
    return 0;
}

// Turns the delay in delta into output: the note-off of every note that ends
// within it (or exactly at its end), each after its own delta time, then the
// delta time left before the next event. Notes still sounding afterwards have
// their time lowered by the delay.
void write_time(Conversion& c)
{
    std::vector<entry>& queue = c.queue;
    std::uint32_t t = 0;  // moment of the last note-off within the delay
    std::size_t ended = 0;
    while (ended < queue.size() && queue[ended].notelength <= c.delta) {
        const entry& record = queue[ended++];
        write_deltatime(c, record.notelength - t);
        write_noteoff(c.out, record.channel, record.note);
        t = record.notelength;
    }
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(ended));
    for (entry& record : queue)
        record.notelength -= c.delta;
    write_deltatime(c, c.delta - t);
}

// Ends every note still sounding, at the moment of the next event: the
// end-of-track event, which nothing may follow.
void end_notes(Conversion& c)
{
    for (const entry& record : c.queue) {
        write_noteoff(c.out, record.channel, record.note);
        c.out.put(0x00);
    }
    c.queue.clear();
}

void write_noteoff(ByteWriter& out, std::int8_t ch, std::int8_t n)
{
    out.put(static_cast<std::uint8_t>(ch | 0x80));
    out.put(static_cast<std::uint8_t>(n));
    out.put(0x7F);
}

}  // namespace varnook
