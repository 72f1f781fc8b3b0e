// The note-off queue: every note that has started and not yet ended, ordered
// by the time left until its note-off, and the flush that writes the
// note-offs falling within a delay.
#ifndef VARNOOK_NOTEOFF_QUEUE_H
#define VARNOOK_NOTEOFF_QUEUE_H

#include "MIDI.h"
#include "memory.h"
#include "timing.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace varnook {

// The notes sounding, in the order their note-offs are due: by the time left,
// and among equal times each new note in front of the others, except right
// after a first note of the queue with that time. Adding a note and taking
// one off cost O(log n); a delay costs nothing per sounding note.
class NoteoffQueue {
public:
    struct Record {
        std::uint64_t end;  // on the running clock
        // From the top bit down: when it was added, whether it was added
        // while the first note of the queue had the same end, the channel
        // and the note.
        std::uint64_t tag;
        bool after_first() const { return tag >> 12 & 1; }
        // Field by field: an entry built apart and copied whole would wait
        // for its parts to be stored.
        void put_in(entry& e, std::uint64_t at) const
        {
            e.channel = static_cast<std::int8_t>(tag >> 8 & 0x0F);
            e.note = static_cast<std::int8_t>(tag & 0xFF);
            e.notelength = static_cast<std::uint32_t>(end - at);
        }
        // std::push_heap keeps the largest on top; the earliest must be.
        bool operator<(const Record& other) const
        {
            return end != other.end ? end > other.end : tag > other.tag;
        }
    };
    static constexpr std::uint64_t none = ~std::uint64_t{0};  // no end: an empty queue

    // The short list as the event loop holds it while every note is in it:
    // in local variables, which no byte it writes can be taken to change.
    // It goes back to the queue with take_back().
    struct List {
        Record* records;  // the first due at the back
        std::size_t count;
        std::size_t room;  // records it may hold
        std::uint64_t clock;
        std::uint64_t first_end;

        bool any_due(std::uint32_t ticks) const { return first_end - clock <= ticks; }
        // Adds a note ending at `end` on the clock, when count < room, in
        // one step from the back: the records ending sooner move up as it
        // goes past them.
        void add(std::uint64_t end, std::uint64_t tag)
        {
            Record* r = records;
            std::size_t at = count;
            if (first_end == end) {  // right after the first record, which is at the back
                r[at] = r[at - 1];
                --at;
            }
            while (at > 0 && r[at - 1].end < end) {
                r[at] = r[at - 1];
                --at;
            }
            r[at] = Record{end, tag};
            first_end = r[count].end;
            ++count;
        }
        // Takes the first note-off, of a list that has one, into e with its
        // time from the start of the delay.
        void take_first(entry& e)
        {
            records[--count].put_in(e, clock);
            first_end = count == 0 ? none : records[count - 1].end;
        }
    };

    NoteoffQueue() : slots(2 * reach, Record{0, 0}) {}

    // The short list, when every note is in it.
    List list() { return List{slots.data(), listed, std::min(slots.size(), reach + 1), clock, first_end}; }
    void take_back(const List& l)
    {
        listed = l.count;
        clock = l.clock;
        first_end = l.first_end;
    }

    // Adds a note-off due notelength ticks after the start of the current
    // delay; false, with nothing changed, when there is no memory for it.
    bool add(std::int8_t channel, std::int8_t note, std::uint32_t notelength)
    {
        std::uint64_t end = clock + notelength;
        List l = list();
        if (!many.empty() || l.count >= l.room)
            return add_elsewhere(channel, note, end);
        l.add(end, tag(0, false, channel, note));
        take_back(l);
        return true;
    }
    // True when a note-off falls within the next `ticks`.
    bool any_due(std::uint32_t ticks) const { return first_end - clock <= ticks; }
    // True when every note is in the short list, where note-offs are taken
    // one at a time.
    bool all_in_list() const { return many.empty(); }
    // Takes the first note-off into e when it falls within the next `ticks`
    // and every note is in the short list; its time is from the start of the
    // delay.
    bool take_first_in_list(std::uint32_t ticks, entry& e)
    {
        return many.empty() && any_due(ticks) && take_first_of_list(e);
    }
    // Takes the first note-off into e, whenever it is due, when every note
    // is in the short list.
    bool take_any_in_list(entry& e) { return many.empty() && take_first_of_list(e); }
    // The start of the next delay: the remaining note-offs are measured from
    // there.
    void advance(std::uint32_t ticks) { clock += ticks; }
    // Moves the note-offs due within the next `ticks` into `due`, in queue
    // order, each with its time from the start of the delay, and advances.
    void take_due(std::uint32_t ticks, std::vector<entry>& due)
    {
        due.clear();
        if (any_due(ticks))
            take_groups(ticks, due);
        clock += ticks;
    }
    // Takes every note-off of the heap, in queue order, to each(entry);
    // those of the short list are taken with take_any_in_list. The records
    // are ordered where they are: no second array of millions.
    template <class Each>
    void take_all_from_heap(Each each)
    {
        order_heap();
        entry e;
        for (const Record& r : many) {
            r.put_in(e, clock);
            each(e);
        }
        many.clear();
        first_end = none;
    }
    std::size_t size() const { return listed + many.size(); }

    static std::uint64_t tag(std::uint64_t order, bool after, std::int8_t channel, std::int8_t note)
    {
        return order << 13 | std::uint64_t{after} << 12 | std::uint64_t(channel & 0x0F) << 8 |
               static_cast<std::uint8_t>(note);
    }

private:
    // How far from the front of a long list a new note may go.
    static constexpr std::size_t reach = 32;

    // Where a note ending at `end` goes in the list: after every record
    // ending sooner, in front of its equals, counted from the list's back,
    // where the first record is. listed + 1 when that lies deeper than
    // `reach` in a list longer than that.
    std::size_t list_position(std::uint64_t end) const
    {
        std::size_t at = listed;
        std::size_t deepest = listed > reach ? listed - reach : 0;
        while (at > deepest && slots[at - 1].end < end)
            --at;
        return at > 0 && slots[at - 1].end < end ? listed + 1 : at;
    }
    bool take_first_of_list(entry& e)
    {
        if (listed == 0)
            return false;
        List l = list();
        l.take_first(e);
        take_back(l);
        return true;
    }
    bool add_elsewhere(std::int8_t channel, std::int8_t note, std::uint64_t end);
    void take_groups(std::uint32_t ticks, std::vector<entry>& due);
    static void order_group(Record* first, Record* last);
    void order_heap();

    // Music keeps few notes sounding: then a short list, the first due at
    // its back, is the fastest. It may grow long while new notes go near
    // the front of the queue (notes that end sooner, or together); a note
    // that goes deeper into a long list sends all to a heap until it empties.
    std::vector<Record, LargeAllocator<Record>> slots;  // the list in its first `listed`, room after them
    std::size_t listed = 0;
    std::vector<Record, LargeAllocator<Record>> many;
    std::uint64_t clock = 0;  // output ticks since the first event
    std::uint64_t added = 0;
    std::uint64_t first_end = none;  // end of the first record
};

// Queues the note-off of the current note-on: 0, or -1 when no memory was
// available.
inline int enqueue(Conversion& c)
{
    NoteoffQueue& queue = *c.queue;
    std::size_t sounding = queue.size();
    if (sounding >= c.queue_limit ||
        !queue.add(static_cast<std::int8_t>(c.event & 0x0F), static_cast<std::int8_t>(c.note), c.notelen))
        return -1;
    if (sounding >= c.voices)
        c.voices = sounding + 1;
    return 0;
}

// A note-off at p, which has room for it; returns its size.
inline std::size_t put_noteoff(std::uint8_t* p, std::int8_t ch, std::int8_t n)
{
    p[0] = static_cast<std::uint8_t>(ch | 0x80);
    p[1] = static_cast<std::uint8_t>(n);
    p[2] = 0x7F;
    return 3;
}

VARNOOK_INLINE void write_noteoff(Output& out, std::int8_t ch, std::int8_t n)
{
    out.at += put_noteoff(out.room(3), ch, n);
}

// Writes a note-off due `time` ticks into the delay, the last one having
// been written at `t`.
VARNOOK_INLINE void write_due(Conversion& c, Output& out, const entry& record, std::uint32_t& t)
{
    c.pending += record.notelength - t;
    write_pending(c, out);
    write_noteoff(out, record.channel, record.note);
    t = record.notelength;
}

// Turns the delay in delta into output: the note-off of every note that ends
// within it (or exactly at its end), each after its own delta time; the time
// left waits for the next event.
VARNOOK_INLINE void write_time(Conversion& c, Output& out)
{
    if (c.pending == 0)
        c.pending_pos = c.pos;
    NoteoffQueue& queue = *c.queue;
    std::uint32_t t = 0;  // moment of the last note-off within the delay
    if (!queue.any_due(c.delta)) {
        queue.advance(c.delta);
    } else if (queue.all_in_list()) {
        entry record;
        while (queue.take_first_in_list(c.delta, record))
            write_due(c, out, record, t);
        queue.advance(c.delta);
    } else {  // the heap's note-offs come in groups of equal times
        queue.take_due(c.delta, c.due);
        for (const entry& due : c.due)
            write_due(c, out, due, t);
    }
    c.pending += c.delta - t;
}

// Ends every note still sounding and writes the end-of-track event, which
// nothing may follow.
Output end_track(Conversion& c, Output out);

}  // namespace varnook

#endif
