// The MIDI room off the loop's fast path: the header, long delta times and
// the end of the track.
#include "MIDI.h"

#include <cstring>

namespace varnook {

// MThd, length 6, format 0, one track, division 97; MTrk with a placeholder
// length, replaced at the end.
const std::uint8_t header_template[header_size] = {
    0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x61, 0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x60, 0x8B};
constexpr std::size_t track_length_at = 18;

void write_header(Output& out)
{
    for (std::uint8_t byte : header_template)
        out.put(byte);
}

void write_track_length(ByteWriter& writer)
{
    std::uint32_t size = static_cast<std::uint32_t>(writer.size() - header_size);
    std::uint8_t header[header_size];
    std::memcpy(header, header_template, header_size);
    for (std::size_t i = 0; i < 4; ++i)
        header[track_length_at + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    writer.rewrite_start(header, header_size);
}

static void warn_too_large(Conversion& c, std::uint64_t t, std::uint32_t pos)
{
    c.warn("\nDelta time %llu too large, written as %lu at pos: %lu\n", static_cast<unsigned long long>(t),
           static_cast<unsigned long>(largest_deltatime), static_cast<unsigned long>(pos));
}

std::uint32_t longest_duration(Conversion& c, std::uint64_t t, std::uint32_t pos)
{
    warn_too_large(c, t, pos);
    return largest_deltatime;
}

// Three or four bytes, or more, which are written as the largest delta time
// with a warning that names the event after which the time began.
Output write_long_deltatime(Conversion& c, Output out, std::uint64_t t, std::uint32_t pos)
{
    if (t > largest_deltatime) {
        warn_too_large(c, t, pos);
        t = largest_deltatime;
    }
    std::uint8_t time[4];  // seven bits each, the lowest first
    std::size_t n = 0;
    do {
        time[n++] = static_cast<std::uint8_t>(t & 0x7F);
        t >>= 7;
    } while (t > 0);
    while (n > 1)
        out.put(static_cast<std::uint8_t>(time[--n] | 0x80));
    out.put(time[0]);
    return out;
}

void end_track(Conversion& c, Loop& s)
{
    s.queue.take_all([&](const entry& e) {
        write_noteoff(c, s.out, s.pending, s.pending_pos, e);
        s.pending = 0;
    });
    write_pending(c, s);
    for (std::uint8_t byte : {0xFF, 0x2F, 0x00})
        s.out.put(byte);
}

}  // namespace varnook
