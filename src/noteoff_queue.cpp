// The note-off queue's slow paths: a list growing long, the heap, and
// ordering the heap's records.
#include "noteoff_queue.h"

#include <new>

namespace varnook {

// Where a note ending at `end` goes in the list: after every record ending
// sooner, in front of its equals, counted from the list's back, where the
// first record is. listed + 1 when that lies deeper than `reach` in a list
// longer than that.
std::size_t NoteoffQueue::list_position(std::uint64_t end) const
{
    std::size_t at = listed;
    std::size_t deepest = listed > reach ? listed - reach : 0;
    while (at > deepest && slots[at - 1].end < end)
        --at;
    return at > 0 && slots[at - 1].end < end ? listed + 1 : at;
}

// The end time on a running clock spares lowering every sounding note at
// every delay. A list without room grows here; a note that goes deep into a
// long list, or any note while the heap holds notes, goes to the heap.
bool NoteoffQueue::add_elsewhere(std::uint64_t end, std::uint8_t channel, std::uint8_t note)
{
    std::size_t sounding = size();
    if (sounding >= limit)
        return false;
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
        set_room();
        most = std::max(most, sounding + 1);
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
                many.push_back(Record{slots[i].end, (added + i) << order_shift | (slots[i].tag & channel_and_note)});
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
    set_room();
    most = std::max(most, sounding + 1);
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

}  // namespace varnook
