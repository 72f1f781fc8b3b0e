// The events of most music, taken many at a time: what changes from one
// event to the next stays in local variables, which no byte written can be
// taken to change, and each event is read whole before anything is done, so
// that an event the quick loops do not take is left as it was for the
// general pass.
#include "quick_events.h"

#include "noteoff_queue.h"
#include "timing.h"

#include <algorithm>
#include <cstring>

namespace varnook {

namespace {

// By the high half of a status byte: the number of data bytes of a channel
// event (0 for the rest), and where in the event's first eight bytes a data
// byte of 0x80 or more would show.
struct Shape {
    std::uint8_t data;
    std::uint32_t high;
};
constexpr Shape channel_shapes[16] = {{0, 0},        {0, 0},        {0, 0},        {0, 0},
                                      {0, 0},        {0, 0},        {0, 0},        {0, 0},
                                      {2, 0x808000}, {2, 0x808000}, {2, 0x808000}, {2, 0x808000},
                                      {1, 0x8000},   {1, 0x8000},   {2, 0x808000}, {0, 0}};

constexpr std::ptrdiff_t window = 24;        // the longest event taken, and the next status byte
constexpr std::ptrdiff_t longest_write = 8;  // a delta time of up to four bytes, then an event

// A channel event as the quick loops read it.
struct Event {
    const std::uint8_t* at;
    std::size_t data;      // data bytes
    bool note_on;
    std::uint32_t ticks;   // the duration of a note-on
    const std::uint8_t* delay;
    std::size_t delay_bytes;
    std::uint32_t delay_ticks;
};

// Reads the event at p, which has `window` bytes at hand: false for anything
// but a channel event with all its data bytes, a duration of at most four
// bytes and a delay of at most seven.
VARNOOK_INLINE bool read_event(const std::uint8_t* p, Event& e)
{
    e.at = p;
    const Shape& shape = channel_shapes[p[0] >> 4];
    e.data = shape.data;
    // A data byte of 0x80 or more cuts the event short.
    if (e.data == 0 || (load_le64(p) & shape.high) != 0)
        return false;
    e.note_on = (p[0] & 0xF0) == 0x90;
    std::size_t duration = 0;
    e.ticks = 0;
    if (e.note_on && !short_notelength(p + 3, duration, e.ticks))
        return false;
    e.delay = p + 1 + e.data + duration;
    return short_delay(e.delay, e.delay_bytes, e.delay_ticks);
}

// What the quick loops hold in local variables, taken from the conversion
// and handed back.
struct Held {
    Held(Conversion& c, const Input& input, const Output& output)
        : in(input), out(output), scaling(c.scaling), pending(c.pending),
          pending_pos(c.pending_pos), voices(c.voices), progress(c.progress),
          every_line(progress != nullptr && progress->writes_every_line()),
          lines(every_line ? progress->lines() : Progress::Lines{})
    {
    }
    void hand_back(Conversion& c, Input& input, Output& output)
    {
        input = in;
        output = out;
        if (every_line)
            progress->take_back(lines);
        c.pending = pending;
        c.pending_pos = pending_pos;
        c.voices = voices;
    }
    bool more() const { return in.end - in.at >= window && pending < 0x4000; }

    Input in;
    Output out;
    const Scaling scaling;  // no tempo event comes this way
    std::uint64_t pending;
    std::uint32_t pending_pos;
    std::size_t voices;
    Progress* progress;
    bool every_line;
    Progress::Lines lines;
};

// The progress line, the delta time and the event itself; the delay is
// still to come.
VARNOOK_INLINE void write_event(Conversion& c, Held& h, const Event& e)
{
    std::uint32_t pos = static_cast<std::uint32_t>(h.in.tell());
    if (h.every_line)
        h.progress->line(h.lines, pos);
    else if (h.progress != nullptr)
        h.progress->line(pos);
    Output& out = h.out;
    out.room(longest_write);
    out.at += put_short_deltatime(out.at, static_cast<std::uint32_t>(h.pending));
    std::memcpy(out.at, e.at, 4);
    out.at += 1 + e.data;
    std::uint8_t status = e.at[0];
    if ((status & 0xF0) == 0xC0 && (status & 0x0F) != 9)
        c.instrument[e.at[1]] = 1;  // channel 9 plays percussion, not instruments
    h.in.at = e.delay;
    h.pending_pos = pos;
}

// The most notes the short list takes inline: its room, within the
// queue's limit.
VARNOOK_INLINE std::size_t list_takes_up_to(const Conversion& c, const NoteoffQueue::List& list)
{
    return std::min(list.room, c.queue_limit);
}

// While the short list holds every note and takes each new one: the
// note-offs within each delay are written here.
VARNOOK_INLINE void in_list(Conversion& c, Held& h)
{
    NoteoffQueue& queue = *c.queue;
    NoteoffQueue::List list = queue.list();
    std::size_t most = list_takes_up_to(c, list);
    Event e;
    while (h.more() && read_event(h.in.at, e) && !(e.note_on && list.count >= most)) {
        write_event(c, h, e);
        if (e.note_on) {
            if (list.count >= h.voices)
                h.voices = list.count + 1;
            list.add(list.clock + scale(h.scaling, e.ticks),
                     NoteoffQueue::tag(0, false, static_cast<std::int8_t>(e.at[0] & 0x0F),
                                       static_cast<std::int8_t>(e.at[1])));
        }
        h.in.at += e.delay_bytes;

        // The note-offs within the delay, each after its own delta time,
        // with room for all of them made first.
        std::uint32_t delta = scale(h.scaling, e.delay_ticks);
        std::uint32_t t = 0;  // moment of the last note-off within the delay
        if (list.any_due(delta)) {
            Output& out = h.out;
            out.room(longest_write * list.count);
            do {
                entry record;
                list.take_first(record);
                std::uint32_t time = record.notelength - t;
                if (time < 0x4000) {
                    out.at += put_short_deltatime(out.at, time);
                } else {
                    c.pending_pos = h.pending_pos;
                    out = write_long_deltatime(c, out, time);
                }
                out.at += put_noteoff(out.at, record.channel, record.note);
                t = record.notelength;
            } while (list.any_due(delta));
        }
        list.clock += delta;
        h.pending = delta - t;
    }
    queue.take_back(list);
}

// While new notes go to a list grown long or to the heap, out of line: the
// events within whose delay no note-off falls, the general pass writing
// those. False when a note found no memory.
VARNOOK_INLINE bool out_of_list(Conversion& c, Held& h)
{
    NoteoffQueue& queue = *c.queue;
    Event e;
    while (h.more() && read_event(h.in.at, e)) {
        std::size_t sounding = queue.size();
        bool list_takes = queue.all_in_list() && sounding < list_takes_up_to(c, queue.list());
        if (e.note_on && list_takes)
            break;  // the short list's own loop takes it
        std::uint32_t delta = scale(h.scaling, e.delay_ticks);
        std::uint32_t notelen = scale(h.scaling, e.ticks);
        if (queue.any_due(delta) || (e.note_on && (sounding >= c.queue_limit || notelen <= delta)))
            break;
        write_event(c, h, e);
        if (e.note_on) {
            if (!queue.add(static_cast<std::int8_t>(e.at[0] & 0x0F), static_cast<std::int8_t>(e.at[1]), notelen))
                return false;
            if (sounding >= h.voices)
                h.voices = sounding + 1;
        }
        h.in.at += e.delay_bytes;
        queue.advance(delta);
        h.pending = delta;
    }
    return true;
}

}  // namespace

bool quick_events(Conversion& c, Input& in, Output& out)
{
    Held h(c, in, out);
    bool queued = true;
    for (;;) {
        const std::uint8_t* from = h.in.at;
        if (c.queue->all_in_list())
            in_list(c, h);
        queued = out_of_list(c, h);
        if (!queued || h.in.at == from)
            break;
    }
    h.hand_back(c, in, out);
    return queued;
}

}  // namespace varnook
