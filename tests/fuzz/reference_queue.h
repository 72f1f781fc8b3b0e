// The plain note-off queue the converter once had: a list ordered by the time
// left, walked from the front on every note and lowered on every delay. Slow
// with many sounding notes, but obviously right; the real queue must write
// exactly what it writes.
#ifndef VARNOOK_REFERENCE_QUEUE_H
#define VARNOOK_REFERENCE_QUEUE_H

#include "noteoff_queue.h"

#include <vector>

namespace varnook_reference {

struct Queue {
    std::vector<varnook::entry> list;

    void add(std::int8_t channel, std::int8_t note, std::uint32_t notelength)
    {
        // Step on while the next record ends sooner; a tie goes in front,
        // except after a first record with the same time.
        std::size_t at = 0;
        if (!list.empty()) {
            std::size_t t = 0;
            while (t + 1 < list.size() && list[t + 1].notelength < notelength)
                ++t;
            at = list[t].notelength > notelength ? t : t + 1;
        }
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), varnook::entry{channel, note, notelength});
    }

    void take_due(std::uint32_t ticks, std::vector<varnook::entry>& due)
    {
        due.clear();
        std::size_t ended = 0;
        while (ended < list.size() && list[ended].notelength <= ticks)
            due.push_back(list[ended++]);
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(ended));
        for (varnook::entry& record : list)
            record.notelength -= ticks;
    }
};

// Drives both queues with the operations that the bytes choose: a note with
// a duration, or a delay; returns what differs, or an empty string.
inline std::string compare_queues(const std::uint8_t* data, std::size_t size)
{
    varnook::NoteoffQueue queue;
    Queue reference;
    std::vector<varnook::entry> got, expected;
    auto same = [](const std::vector<varnook::entry>& a, const std::vector<varnook::entry>& b) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i].channel != b[i].channel || a[i].note != b[i].note || a[i].notelength != b[i].notelength)
                return false;
        return true;
    };
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        // Small times, so that ties are common; now and then a huge one.
        std::uint32_t time = data[i + 1] & 0x0F;
        if ((data[i + 1] & 0xF0) == 0xF0)
            time = 0xFFFFFFFFu - time;
        if (data[i] & 1) {
            auto note = static_cast<std::int8_t>(data[i] >> 1);
            if (!queue.add(static_cast<std::int8_t>(i & 0x0F), note, time))
                return "no memory";
            reference.add(static_cast<std::int8_t>(i & 0x0F), note, time);
        } else {
            // As the flush takes them: from the short list one by one,
            // then the rest.
            got.clear();
            varnook::entry first;
            while (queue.take_first_in_list(time, first))
                got.push_back(first);
            std::vector<varnook::entry> rest;
            queue.take_due(time, rest);
            got.insert(got.end(), rest.begin(), rest.end());
            reference.take_due(time, expected);
            if (!same(got, expected))
                return "the queues end other notes after operation " + std::to_string(i / 2);
        }
        if (queue.size() != reference.list.size())
            return "the queues hold a different number of notes";
    }
    // As the end of the track takes them: all at once.
    got.clear();
    varnook::entry first;
    while (queue.take_any_in_list(first))
        got.push_back(first);
    queue.take_all_from_heap([&](const varnook::entry& e) { got.push_back(e); });
    reference.take_due(0xFFFFFFFF, expected);
    return same(got, expected) ? "" : "the queues end with other notes";
}

}  // namespace varnook_reference

#endif
