// The note-off queue: every note that has started and not yet ended, ordered
// by the time left until its note-off, and the flush that writes the
// note-offs falling within a delay.
#include "MIDI.h"

#include <algorithm>
#include <new>

namespace varnook {

// The end time on a running clock spares lowering every sounding note at
// every delay.
bool NoteoffQueue::add(std::int8_t channel, std::int8_t note, std::uint32_t notelength)
{
    std::uint64_t end = clock + notelength;
    bool after_first = first_end == end;
    auto tag = [&](std::uint64_t order, bool after) {
        return order << 13 | std::uint64_t{after} << 12 | std::uint64_t(channel & 0x0F) << 8 |
               static_cast<std::uint8_t>(note);
    };
    std::size_t at = many.empty() ? list_position(end) : list.size() + 1;
    if (at <= list.size()) {
        if (after_first)  // after the first record, which is at the back
            --at;
        try {
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), Record{end, tag(0, false)});
        } catch (const std::bad_alloc&) {
            return false;
        }
        first_end = list.back().end;
        return true;
    }
    if (!list.empty()) {
        // Into the heap, which is empty now. It replays equal ends in the
        // order they were added, each in front of the others unless marked:
        // added from the last due to the first, the list's records keep
        // their order. The room for the new note comes with them, so that a
        // failure changes nothing.
        try {
            many.reserve(2 * list.size());
        } catch (const std::bad_alloc&) {
            return false;
        }
        for (const Record& r : list)
            many.push_back(Record{r.end, (added++ << 13) | (r.tag & 0xFFF)});
        std::make_heap(many.begin(), many.end());
        list.clear();
    }
    try {
        many.push_back(Record{end, tag(added++, after_first)});
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::push_heap(many.begin(), many.end());
    first_end = many.front().end;
    return true;
}

// Where a note ending at `end` goes in the list: after every record ending
// sooner, in front of its equals, counted from the list's back, where the
// first record is. list.size() + 1 when that lies deeper than `reach` in a
// list longer than that.
std::size_t NoteoffQueue::list_position(std::uint64_t end) const
{
    std::size_t at = list.size();
    std::size_t deepest = list.size() > reach ? list.size() - reach : 0;
    while (at > deepest && list[at - 1].end < end)
        --at;
    return at > 0 && list[at - 1].end < end ? list.size() + 1 : at;
}

// Records with the same end come in the order they were added; replaying
// where each went (in front, or right after the first) gives their queue
// order. The group is built back to front, so that both places are at its
// end, and turned round when it is complete.
void NoteoffQueue::place(std::vector<entry>& due, std::size_t group, const Record& r, std::uint64_t clock)
{
    due.emplace_back();
    r.put_in(due.back(), clock);
    if (r.after_first() && due.size() > group + 1)
        std::swap(due[due.size() - 1], due[due.size() - 2]);
}

void NoteoffQueue::take_groups(std::uint32_t ticks, std::vector<entry>& due)
{
    while (!list.empty() && list.back().end - clock <= ticks) {
        due.emplace_back();
        list.back().put_in(due.back(), clock);
        list.pop_back();
    }
    while (!many.empty() && many.front().end - clock <= ticks) {
        std::uint64_t end = many.front().end;
        std::size_t group = due.size();
        while (!many.empty() && many.front().end == end) {
            std::pop_heap(many.begin(), many.end());
            place(due, group, many.back(), clock);
            many.pop_back();
        }
        std::reverse(due.begin() + static_cast<std::ptrdiff_t>(group), due.end());
    }
    first_end = !many.empty() ? many.front().end : !list.empty() ? list.back().end : none;
}

// One sort costs far less than taking a million records off the heap.
void NoteoffQueue::take_all(std::vector<entry>& due)
{
    due.clear();
    due.reserve(size());
    for (auto r = list.rbegin(); r != list.rend(); ++r) {
        due.emplace_back();
        r->put_in(due.back(), clock);
    }
    list.clear();
    std::sort(many.begin(), many.end(), [](const Record& a, const Record& b) { return b < a; });
    for (std::size_t i = 0; i < many.size();) {
        std::size_t group = due.size();
        std::uint64_t end = many[i].end;
        for (; i < many.size() && many[i].end == end; ++i)
            place(due, group, many[i], clock);
        std::reverse(due.begin() + static_cast<std::ptrdiff_t>(group), due.end());
    }
    many.clear();
    first_end = none;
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
// within it (or exactly at its end), each after its own delta time; the time
// left waits for the next event.
void write_time(Conversion& c)
{
    std::uint32_t t = 0;  // moment of the last note-off within the delay
    if (c.pending == 0)
        c.pending_pos = c.pos;
    c.queue.take_due(c.delta, c.due);
    for (const entry& record : c.due) {
        c.pending += record.notelength - t;
        write_pending(c);
        write_noteoff(c.out, record.channel, record.note);
        t = record.notelength;
    }
    c.pending += c.delta - t;
}

// Ends every note still sounding, at the moment of the next event: the
// end-of-track event, which nothing may follow.
void end_notes(Conversion& c)
{
    c.queue.take_all(c.due);
    for (const entry& record : c.due) {
        write_pending(c);
        write_noteoff(c.out, record.channel, record.note);
    }
}

void write_noteoff(ByteWriter& out, std::int8_t ch, std::int8_t n)
{
    out.put(static_cast<std::uint8_t>(ch | 0x80));
    out.put(static_cast<std::uint8_t>(n));
    out.put(0x7F);
}

}  // namespace varnook
