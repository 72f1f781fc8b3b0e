// The XMI room: what the input says. The tag search, the shapes of channel
// events, the size of any event with what it asks of the loop, the fast
// reading of a channel event, and the delay and duration readers. Nothing
// here writes or changes the conversion.
#ifndef VARNOOK_XMI_H
#define VARNOOK_XMI_H

#include "bytes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace varnook {

// Finds the first "EVNT" from the reader's position and leaves the reader
// right after it; false at the end of the input.
bool find_event_data(ByteReader& reader);
// The number of "EVNT" tags from the reader's position on: the sequences.
std::size_t count_event_data(ByteReader& reader);

// By the high half of a status byte: the size of a channel event, its
// status byte and data bytes (0 for the rest), and where in the event's
// first eight bytes a data byte of 0x80 or more would show.
struct Shape {
    std::uint32_t size;
    std::uint32_t high;
};
constexpr Shape channel_shapes[16] = {{0, 0},        {0, 0},        {0, 0},        {0, 0},
                                      {0, 0},        {0, 0},        {0, 0},        {0, 0},
                                      {3, 0x808000}, {3, 0x808000}, {3, 0x808000}, {3, 0x808000},
                                      {2, 0x8000},   {2, 0x8000},   {3, 0x808000}, {0, 0}};

// What the event loop does with an event.
enum class Action {
    copy,        // written as the input has it
    end_track,   // end-of-track: written as FF 2F 00, and the track ends
    pass_over,   // no event of a MIDI file (a port event, an unknown status): left out
    not_event,   // a byte below 0x80 where an event belongs: read as a delay
    incomplete,  // cut short by the next status byte: left out, no delay after it
    cut_off,     // cut off by the end of the input
};
// What the loop warns of, naming the event's position.
enum class Complaint : std::uint8_t {
    none,
    unknown_event,  // "Unknown event": the status byte, `named`
    unknown_meta,   // "Unknown meta event": the meta type, `named`
    out_of_range,   // data that readers refuse or misread: what, `range`
};
constexpr int no_program = -1;
constexpr std::int64_t no_tempo = -1;
struct Sized {
    Action action;
    std::size_t size;  // bytes from the status byte; where the next event starts for incomplete
    Complaint complaint = Complaint::none;
    int named = 0;
    const char* range = nullptr;
    int program = no_program;     // an instrument that a complete program change uses
    std::int64_t tempo = no_tempo;  // microseconds per quarter note of a complete tempo event
};
// Reads ahead, from right after the status byte of an event, what decides
// the size of the event, and describes it: what the loop does with it, what
// it warns of and what the event sets.
Sized size_event(Input& in, std::uint8_t status);

// The longest channel event that read_event() takes, with the next status
// byte: what must be at hand for it.
constexpr std::ptrdiff_t event_window = 24;

// The number of delay bytes (below 0x80) in front of the first status byte
// among eight, and their sum; false when all eight are delay bytes. Done at
// once, because how many there are changes from one event to the next and a
// byte-by-byte loop would guess it wrong half the time.
inline bool short_delay(const std::uint8_t* p, std::size_t& bytes, std::uint32_t& sum)
{
    std::uint64_t word = load_le64(p);
    std::uint64_t status = word & 0x8080808080808080u;
    if (status == 0)
        return false;
#if defined(__GNUC__)
    bytes = static_cast<std::size_t>(__builtin_ctzll(status)) / 8;
#else
    bytes = 0;
    while (!(p[bytes] & 0x80))
        ++bytes;
#endif
    std::uint64_t delay = word & (status ^ (status - 1)) >> 8;  // the bytes in front of the first status byte
    // Each byte with the next, which two bytes below 0x80 cannot carry out
    // of, then the four pairs in sixteen-bit lanes.
    std::uint64_t pairs = (delay + (delay >> 8)) & 0x00FF00FF00FF00FFu;
    sum = static_cast<std::uint32_t>((pairs * 0x0001000100010001u) >> 48);
    return true;
}

// The most input ticks a delay counts: scale() is exact below 2^40, which a
// delay reaches only after eight gigabytes of delay bytes.
constexpr std::uint64_t longest_delay = (std::uint64_t{1} << 40) - 1;

// The delay after an event: bytes below 0x80 that add up, in input ticks.
// The byte that ends it is the next status byte, which the position is left
// on; `ended` is set when the end of the input ends it.
VARNOOK_INLINE std::uint64_t read_deltatime(Input& in, bool& ended)
{
    std::uint32_t sum = 0;
    std::size_t bytes;
    if (in.end - in.at >= 8 && short_delay(in.at, bytes, sum)) {
        in.at += bytes;
        return sum;
    }
    std::uint64_t ticks = 0;
    int byte;
    while ((byte = in.get()) != end_of_input && byte < 0x80)
        ticks += static_cast<std::uint64_t>(byte);
    --in.at;
    ended = byte == end_of_input;
    return ticks < longest_delay ? ticks : longest_delay;
}

// A duration of at most four bytes at p: its length in bytes and its value;
// false for a longer one. One byte or two, by far the most, are taken apart
// without a branch, as which of the two it is changes from one note to the
// next.
inline bool short_notelength(const std::uint8_t* p, std::size_t& bytes, std::uint32_t& ticks)
{
    std::uint32_t first = p[0];
    std::uint32_t second = p[1];
    std::uint32_t two = first >> 7;
    if (two & second >> 7) {
        ticks = (first & 0x7F) << 7 | (second & 0x7F);
        for (bytes = 3; bytes <= 4; ++bytes) {
            ticks = ticks << 7 | (p[bytes - 1] & 0x7Fu);
            if (p[bytes - 1] < 0x80)
                return true;
        }
        return false;
    }
    bytes = 1 + two;
    ticks = two ? (first & 0x7F) << 7 | second : first;
    return true;
}

// The duration after a note-on, in input ticks: a variable-length quantity
// of which only the first four bytes count, though all of it is read so that
// the stream stays in step; the end of the input ends it.
VARNOOK_INLINE std::uint32_t read_notelength(Input& in)
{
    std::uint32_t ticks;
    std::size_t bytes;
    if (!in.ensure(4)) {
        // Zeros after the input's last bytes end a duration that the input
        // leaves open; the zero that ends it is no part of it.
        std::uint8_t last[4] = {};
        std::size_t left = static_cast<std::size_t>(in.end - in.at);
        if (left > 0)
            std::memcpy(last, in.at, left);
        short_notelength(last, bytes, ticks);
        if (bytes > left) {
            bytes = left;
            ticks >>= 7;
        }
        in.at += bytes;
        return ticks;
    }
    if (short_notelength(in.at, bytes, ticks)) {
        in.at += bytes;
        return ticks;
    }
    in.skip(4);
    int byte;
    do
        byte = in.get();
    while (byte >= 0x80);
    return ticks;
}

// An event that the loop copies, as a reader describes it. The fast reader
// fills all of it from bytes at hand; the careful one leaves the duration,
// the delay and whether the input ended it to be read behind the event's
// bytes as they are copied.
struct Event {
    // The status byte, then the first data byte: in the input, or kept
    // aside where the input moves on as the event is copied.
    const std::uint8_t* at;
    std::size_t size;          // bytes from the status byte
    bool note_on;
    std::uint32_t ticks;       // the duration of a note-on, in input ticks
    std::uint64_t delay;       // the delay after the event, in input ticks
    const std::uint8_t* next;  // the next status byte (fast reader)
    bool ended;                // the end of the input ended the delay (careful reader)
};

// What the careful reader leaves of an event to be read behind its bytes
// once they are copied: the duration of a note-on and the delay.
VARNOOK_INLINE void read_rest(Input& in, Event& e)
{
    if (e.note_on)
        e.ticks = read_notelength(in);
    e.delay = read_deltatime(in, e.ended);
}

// Reads the event at p, which has event_window bytes at hand: false for
// anything but a channel event with all its data bytes, a duration of at
// most four bytes and a delay of at most seven.
VARNOOK_INLINE bool read_event(const std::uint8_t* p, Event& e)
{
    e.at = p;
    const Shape& shape = channel_shapes[p[0] >> 4];
    // A data byte of 0x80 or more cuts the event short.
    if (shape.size == 0 || (load_le64(p) & shape.high) != 0)
        return false;
    e.size = shape.size;
    e.note_on = (p[0] & 0xF0) == 0x90;
    std::size_t duration = 0;
    if (e.note_on && !short_notelength(p + 3, duration, e.ticks))
        return false;
    const std::uint8_t* delay = p + e.size + duration;
    std::size_t delay_bytes;
    std::uint32_t delay_ticks;
    if (!short_delay(delay, delay_bytes, delay_ticks))
        return false;
    e.delay = delay_ticks;
    e.next = delay + delay_bytes;
    return true;
}

}  // namespace varnook

#endif
