// The plain note-off queue the converter once had: a list ordered by the time
// left, walked from the front on every note and lowered on every delay. Slow
// with many sounding notes, but obviously right; the real queue must write
// exactly what it writes.
#ifndef VARNOOK_REFERENCE_QUEUE_H
#define VARNOOK_REFERENCE_QUEUE_H

#include "MIDI.h"
#include "noteoff_queue.h"

#include <string>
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

    void take_due(std::uint64_t ticks, std::vector<varnook::entry>& due)
    {
        due.clear();
        std::size_t ended = 0;
        while (ended < list.size() && list[ended].notelength <= ticks)
            due.push_back(list[ended++]);
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(ended));
        for (varnook::entry& record : list)
            record.notelength -= static_cast<std::uint32_t>(ticks);
    }
};

// The note-offs due within `ticks`, with the clock advanced past the delay;
// each also checked against its time from the one before.
inline std::vector<varnook::entry> take_due(varnook::NoteoffQueue& queue, std::uint64_t ticks, bool& in_step)
{
    std::vector<varnook::entry> due;
    std::uint32_t last = 0;
    std::uint64_t waiting = 5;  // ticks before the delay, which the first note-off's time takes in
    std::uint64_t rest = queue.take_due(ticks, waiting, [&](const varnook::entry& e, std::uint64_t time) {
        in_step = in_step && time == waiting + e.notelength - last;
        waiting = 0;
        last = e.notelength;
        due.push_back(e);
    });
    in_step = in_step && rest == waiting + ticks - last;
    return due;
}

// Every note-off, as the end of the track takes them.
inline std::vector<varnook::entry> take_all(varnook::NoteoffQueue& queue)
{
    std::vector<varnook::entry> all;
    queue.take_all([&](const varnook::entry& e) { all.push_back(e); });
    return all;
}

// Drives both queues with the operations that the bytes choose: a note with
// a duration, or a delay; returns what differs, or an empty string.
inline std::string compare_queues(const std::uint8_t* data, std::size_t size)
{
    varnook::NoteoffQueue queue;
    Queue reference;
    std::vector<varnook::entry> expected;
    auto same = [](const std::vector<varnook::entry>& a, const std::vector<varnook::entry>& b) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i].channel != b[i].channel || a[i].note != b[i].note || a[i].notelength != b[i].notelength)
                return false;
        return true;
    };
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        // Small times, so that ties are common; now and then a huge one: a
        // note at most the largest delta time, as the conversion gives,
        // and a delay of more than 32 bits.
        std::uint64_t time = data[i + 1] & 0x0F;
        if (data[i] & 1) {
            std::uint32_t length = static_cast<std::uint32_t>(time);
            if ((data[i + 1] & 0xF0) == 0xF0)
                length = varnook::largest_deltatime - length;
            auto note = static_cast<std::uint8_t>(data[i] >> 1);
            if (!queue.add(length, static_cast<std::uint8_t>(i & 0x0F), note))
                return "no memory";
            reference.add(static_cast<std::int8_t>(i & 0x0F), static_cast<std::int8_t>(note), length);
        } else {
            if ((data[i + 1] & 0xF0) == 0xF0)
                time = (std::uint64_t{1} << 36) - time;
            reference.take_due(time, expected);
            bool in_step = true;
            if (!same(take_due(queue, time, in_step), expected))
                return "the queues end other notes after operation " + std::to_string(i / 2);
            if (!in_step)
                return "the times between note-offs are wrong after operation " + std::to_string(i / 2);
        }
        if (queue.size() != reference.list.size())
            return "the queues hold a different number of notes";
    }
    reference.take_due(varnook::largest_deltatime, expected);
    return same(take_all(queue), expected) ? "" : "the queues end with other notes";
}

}  // namespace varnook_reference

#endif
