// The note-off queue's slow paths: the heap, a growing list, and ending
// every note at once.
#include "noteoff_queue.h"

#include <algorithm>
#include <new>

namespace varnook {

// The end time on a running clock spares lowering every sounding note at
// every delay. A list without room grows here; a note that goes deep into a
// long list, or any note while the heap holds notes, goes to the heap.
bool NoteoffQueue::add_elsewhere(std::int8_t channel, std::int8_t note, std::uint64_t end)
{
    bool after_first = first_end == end;
    std::size_t at = many.empty() ? list_position(end) : listed + 1;
    if (at <= listed) {
        if (after_first)  // after the first record, which is at the back
            --at;
        if (listed == slots.size()) {
            try {
                slots.resize(2 * slots.size());
            } catch (const std::bad_alloc&) {
                return false;
            }
        }
        Record* r = slots.data();
        std::move_backward(r + at, r + listed, r + listed + 1);
        r[at] = Record{end, tag(0, false, channel, note)};
        ++listed;
        first_end = r[listed - 1].end;
        return true;
    }
    if (listed != 0) {
        // Into the heap, which is empty now. It replays equal ends in the
        // order they were added, each in front of the others unless marked:
        // added from the last due to the first, the list's records keep
        // their order. The room for the new note comes with them, so that a
        // failure changes nothing.
        try {
            many.reserve(2 * listed);
        } catch (const std::bad_alloc&) {
            return false;
        }
        // Placed in the heap's own order, the first due first: notes added
        // in the order they end then leave it sorted, and ending them all
        // needs no sort.
        for (std::size_t group = listed; group > 0;) {
            std::size_t first = group - 1;
            while (first > 0 && slots[first - 1].end == slots[group - 1].end)
                --first;
            for (std::size_t i = first; i < group; ++i)
                many.push_back(Record{slots[i].end, (added + i) << 13 | (slots[i].tag & 0xFFF)});
            group = first;
        }
        added += listed;
        std::make_heap(many.begin(), many.end());
        listed = 0;
    }
    try {
        many.push_back(Record{end, tag(added++, after_first, channel, note)});
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::push_heap(many.begin(), many.end());
    first_end = many.front().end;
    return true;
}

// Records with the same end come in the order they were added; replaying
// where each went (in front of the others, or right after the first) gives
// their queue order: built back to front, so that both places are at its
// end, then turned round.
void NoteoffQueue::order_group(Record* first, Record* last)
{
    for (Record* r = first + 1; r < last; ++r)
        if (r->after_first())
            std::swap(r[0], r[-1]);
    std::reverse(first, last);
}

void NoteoffQueue::take_groups(std::uint32_t ticks, std::vector<entry>& due)
{
    while (listed != 0 && slots[listed - 1].end - clock <= ticks) {
        due.emplace_back();
        slots[--listed].put_in(due.back(), clock);
    }
    while (!many.empty() && many.front().end - clock <= ticks) {
        // The group goes to the back of the array, the last added last.
        std::uint64_t end = many.front().end;
        auto group = many.end();
        while (group != many.begin() && many.front().end == end)
            std::pop_heap(many.begin(), group--);
        std::reverse(group, many.end());
        order_group(&*group, many.data() + many.size());
        for (auto r = group; r != many.end(); ++r) {
            due.emplace_back();
            r->put_in(due.back(), clock);
        }
        many.erase(group, many.end());
    }
    first_end = !many.empty() ? many.front().end : listed != 0 ? slots[listed - 1].end : none;
}

// One sort costs far less than taking a million records off the heap.
void NoteoffQueue::order_heap()
{
    // Notes added in the order they end left the heap sorted already.
    auto earlier = [](const Record& a, const Record& b) { return b < a; };
    if (!std::is_sorted(many.begin(), many.end(), earlier))
        std::sort(many.begin(), many.end(), earlier);
    for (std::size_t group = 0, i = 0; group < many.size(); group = i) {
        while (i < many.size() && many[i].end == many[group].end)
            ++i;
        order_group(many.data() + group, many.data() + i);
    }
}

// The notes end at the moment of the end-of-track event, each note-off
// after its delta time.
Output end_track(Conversion& c, Output out)
{
    auto end_note = [&](const entry& e) {
        write_pending(c, out);
        write_noteoff(out, e.channel, e.note);
    };
    entry record;
    while (c.queue->take_any_in_list(record))  // a long list is written as it stands
        end_note(record);
    c.queue->take_all_from_heap(end_note);
    write_pending(c, out);
    for (std::uint8_t byte : {0xFF, 0x2F, 0x00})
        out.put(byte);
    return out;
}

}  // namespace varnook
