// The note-off queue: the notes sounding, ordered by when their note-offs
// are due. A short list that the event loop holds in its state while few
// notes sound, and a heap that takes over while many do.
#ifndef VARNOOK_NOTEOFF_QUEUE_H
#define VARNOOK_NOTEOFF_QUEUE_H

#include "bytes.h"
#include "memory.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace varnook {

// One pending note-off.
struct entry {
    std::int8_t channel;
    std::int8_t note;
    std::uint32_t notelength;  // output ticks from the start of the current delay
};

// The notes sounding, in the order their note-offs are due: by the time left,
// and among equal times each new note in front of the others, except right
// after a first note of the queue with that time. Adding a note and taking
// one off cost O(log n); a delay costs nothing per sounding note.
class NoteoffQueue {
public:
    // A record's tag, from the top bit down: when it was added (kept in the
    // heap only), whether it was added right after the first record with
    // the same end, the channel and the note.
    static constexpr unsigned order_shift = 13;
    static constexpr unsigned after_first_shift = 12;
    static constexpr unsigned channel_shift = 8;
    static constexpr std::uint64_t channel_and_note = (std::uint64_t{1} << after_first_shift) - 1;

    static std::uint64_t tag(std::uint64_t order, bool after, std::uint8_t channel, std::uint8_t note)
    {
        return order << order_shift | std::uint64_t{after} << after_first_shift |
               std::uint64_t(channel & 0x0F) << channel_shift | note;
    }

    struct Record {
        std::uint64_t end;  // on the running clock
        std::uint64_t tag;
        bool after_first() const { return tag >> after_first_shift & 1; }
        // Field by field: an entry built apart and copied whole would wait
        // for its parts to be stored.
        void put_in(entry& e, std::uint64_t at) const
        {
            e.channel = static_cast<std::int8_t>(tag >> channel_shift & 0x0F);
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

    // The queue as the event loop holds it, in its state: the short list, the clock and the
    // first end. While the heap holds the notes the list is empty, has no
    // room and its first end is the heap's. It goes back with take_back().
    struct List {
        Record* records;  // the first due at the back
        std::size_t count;
        std::size_t room;  // records it takes inline: within the queue's limit, none while the heap is used
        std::uint64_t clock;
        std::uint64_t first_end;

        // True when a note-off falls within the next `ticks`.
        bool any_due(std::uint64_t ticks) const { return first_end - clock <= ticks; }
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

    List list()
    {
        std::size_t room = many.empty() ? std::min({slots.size(), reach + 1, limit}) : 0;
        return List{slots.data(), listed, room, clock, first_end};
    }
    void take_back(const List& l)
    {
        listed = l.count;
        clock = l.clock;
        first_end = l.count == 0 && !many.empty() ? many.front().end : l.first_end;
    }

    // Adds a note ending at `end` on the clock where the list the loop holds
    // does not take it inline: a list growing long, or the heap. False, with
    // nothing changed, at the limit or without memory.
    bool add_elsewhere(std::uint64_t end, std::uint8_t channel, std::uint8_t note);
    // Takes the heap's note-offs due within the next `ticks`, in queue
    // order, to each(entry), each with its time from the start of the delay;
    // every one of them when `ticks` is `all`. The clock stays.
    static constexpr std::uint64_t all = none;
    template <class Each>
    void take_from_heap(std::uint64_t ticks, Each each);

    std::size_t size() const { return listed + many.size(); }
    // The notes sounding while the loop holds the list l.
    std::size_t sounding(const List& l) const { return l.count + many.size(); }
    // Most records the queue may hold; a test lowers it to reach the
    // out-of-memory path without exhausting memory.
    std::size_t limit = std::numeric_limits<std::size_t>::max();

private:
    // How far from the front of a long list a new note may go.
    static constexpr std::size_t reach = 32;

    std::size_t list_position(std::uint64_t end) const;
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

template <class Each>
void NoteoffQueue::take_from_heap(std::uint64_t ticks, Each each)
{
    entry e;
    if (ticks == all) {  // one sort costs far less than taking a million records off the heap
        order_heap();
        for (const Record& r : many) {
            r.put_in(e, clock);
            each(e);
        }
        many.clear();
    }
    while (!many.empty() && many.front().end - clock <= ticks) {
        // A group of equal ends goes to the back of the array in queue order.
        std::uint64_t end = many.front().end;
        auto group = many.end();
        while (group != many.begin() && many.front().end == end)
            std::pop_heap(many.begin(), group--);
        std::reverse(group, many.end());
        order_group(&*group, many.data() + many.size());
        for (auto r = group; r != many.end(); ++r) {
            r->put_in(e, clock);
            each(e);
        }
        many.erase(group, many.end());
    }
    first_end = many.empty() ? none : many.front().end;
}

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

}  // namespace varnook

#endif
