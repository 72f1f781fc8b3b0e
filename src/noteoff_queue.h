// The note-off queue: the notes sounding, ordered by when their note-offs
// are due. Two operations: add a note, and take the note-offs due within a
// delay. How it holds them (a short list while few notes sound, a list
// grown long, a heap while many do) is its own business.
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
    std::uint32_t notelength;  // ticks from the start of the current delay
};

// The notes sounding, in the order their note-offs are due: by the time left,
// and among equal times each new note in front of the others, except right
// after a first note of the queue with that time. Adding a note and taking
// one off cost O(log n); a delay costs nothing per sounding note.
class NoteoffQueue {
public:
    explicit NoteoffQueue(std::size_t limit = std::numeric_limits<std::size_t>::max())
        : slots(2 * reach, Record{0, 0}), limit(limit)
    {
        set_room();
    }

    // Adds the note `note` of `channel`, whose note-off is due `end` ticks
    // after the start of the coming delay. False, with nothing changed, at
    // the queue's limit or without memory.
    VARNOOK_INLINE bool add(std::uint32_t end, std::uint8_t channel, std::uint8_t note)
    {
        if (listed >= room)
            return add_elsewhere(clock + end, channel, note);
        if (listed >= most)
            most = listed + 1;
        add_to_list(clock + end, tag(0, false, channel, note));  // the short list takes it
        return true;
    }

    // Takes the note-offs due within a delay of `ticks` (those due exactly
    // at its end too), in queue order, to each(e, time): e with its time from
    // the start of the delay, `time` the ticks from the note-off before it,
    // for the first from `waiting` ticks before the delay. The delay has then
    // passed. Returns the ticks that wait after the last note-off taken (or
    // after the `waiting` ones) at the end of the delay.
    template <class Each>
    VARNOOK_INLINE std::uint64_t take_due(std::uint64_t ticks, std::uint64_t waiting, Each each)
    {
        std::uint32_t last = 0;  // moment of the last note-off within the delay
        if (first_end - clock <= ticks) {
            if (listed == 0) {
                waiting = take_from_heap(ticks, waiting, each);
            } else {
                do {
                    entry e;
                    take_first(e);
                    each(e, waiting + e.notelength - last);
                    waiting = 0;
                    last = e.notelength;
                } while (first_end - clock <= ticks);
            }
        }
        clock += ticks;
        return waiting + (ticks - last);
    }
    // Takes every note-off, in queue order, to each(e): the queue is empty
    // after it.
    template <class Each>
    void take_all(Each each);

    // The notes sounding.
    std::size_t size() const { return listed + many.size(); }
    // Most notes that sounded at once.
    std::size_t most_sounding() const { return most; }
    // Whether the heap holds the notes, for the tests that must reach it.
    bool in_heap() const { return !many.empty(); }

private:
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
    // How far from the front of a long list a new note may go.
    static constexpr std::size_t reach = 32;

    // Adds a note ending at `end` on the clock to the short list, which has
    // room for it, in one step from the back: the records ending sooner move
    // up as it goes past them.
    void add_to_list(std::uint64_t end, std::uint64_t tag)
    {
        Record* r = slots.data();
        std::size_t at = listed;
        if (first_end == end) {  // right after the first record, which is at the back
            r[at] = r[at - 1];
            --at;
        }
        while (at > 0 && r[at - 1].end < end) {
            r[at] = r[at - 1];
            --at;
        }
        r[at] = Record{end, tag};
        first_end = r[listed].end;
        ++listed;
    }
    // Takes the first note-off of a list that has one into e, with its time
    // from the start of the delay.
    void take_first(entry& e)
    {
        Record* r = slots.data();
        r[--listed].put_in(e, clock);
        first_end = listed == 0 ? none : r[listed - 1].end;
    }
    // Records the short list takes: within the queue's limit, none while the
    // heap holds the notes.
    void set_room() { room = many.empty() ? std::min({slots.size(), reach + 1, limit}) : 0; }

    // Adds a note ending at `end` on the clock where the short list does not
    // take it: a list growing long, or the heap. False, with nothing
    // changed, at the limit or without memory; counted in `most` otherwise.
    bool add_elsewhere(std::uint64_t end, std::uint8_t channel, std::uint8_t note);
    // take_due() while the heap holds the notes, but the end of the delay:
    // returns the ticks that wait (0 after a note-off) less the moment of the
    // last note-off, which the end of the delay makes whole, modulo 2^64.
    template <class Each>
    __attribute__((noinline)) std::uint64_t take_from_heap(std::uint64_t ticks, std::uint64_t waiting, Each each);
    std::size_t list_position(std::uint64_t end) const;
    static void order_group(Record* first, Record* last);
    void order_heap();

    // Music keeps few notes sounding: then a short list, the first due at
    // its back, is the fastest. It may grow long while new notes go near
    // the front of the queue (notes that end sooner, or together); a note
    // that goes deeper into a long list sends all to a heap until it empties.
    std::vector<Record, LargeAllocator<Record>> slots;  // the list in its first `listed`, room after them
    std::size_t listed = 0;
    std::size_t room = 0;
    std::uint64_t clock = 0;  // ticks since the first event: output ticks, input ones at the game's speed
    std::uint64_t first_end = none;  // end of the first record, in the list or the heap
    std::vector<Record, LargeAllocator<Record>> many;
    std::uint64_t added = 0;
    std::size_t limit;  // most records the queue may hold
    std::size_t most = 0;
};

template <class Each>
std::uint64_t NoteoffQueue::take_from_heap(std::uint64_t ticks, std::uint64_t waiting, Each each)
{
    std::uint32_t last = 0;
    entry e;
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
            each(e, waiting + e.notelength - last);
            waiting = 0;
            last = e.notelength;
        }
        many.erase(group, many.end());
    }
    first_end = many.empty() ? none : many.front().end;
    set_room();
    return waiting - last;
}

template <class Each>
void NoteoffQueue::take_all(Each each)
{
    entry e;
    while (listed != 0) {  // a long list is taken as it stands
        take_first(e);
        each(e);
    }
    // One sort costs far less than taking a million records off the heap.
    order_heap();
    for (const Record& r : many) {
        r.put_in(e, clock);
        each(e);
    }
    many.clear();
    first_end = none;
    set_room();
}

}  // namespace varnook

#endif
