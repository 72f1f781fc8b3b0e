// Helpers shared by the tests: byte strings, in-memory conversions and XMI
// wrapping.
#ifndef VARNOOK_TEST_HELPERS_H
#define VARNOOK_TEST_HELPERS_H

#include "noteoff_queue.h"
#include "progress.h"
#include "timing.h"
#include "varnook.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace varnook_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes(std::initializer_list<int> values)
{
    Bytes out;
    for (int v : values)
        out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::string text(const varnook::ByteWriter& w)
{
    Bytes b = w.contents();
    return std::string(b.begin(), b.end());
}

// The smallest input the converter accepts: the tag, four length bytes
// (taken as the real length) and the events.
inline Bytes evnt(const Bytes& events)
{
    std::uint32_t n = static_cast<std::uint32_t>(events.size());
    return bytes({'E', 'V', 'N', 'T', int(n >> 24), int(n >> 16 & 0xFF), int(n >> 8 & 0xFF),
                  int(n & 0xFF)}) +
           events;
}

// A conversion state over bytes in memory, for driving single functions
// through the cursors that the event loop holds.
struct Machine {
    explicit Machine(Bytes input = {})
        : data(std::move(input)), reader(data.data(), data.size()), c(reader, writer, messages),
          in(reader.cursor()), out(writer.cursor()) {}
    // What the functions have written through the cursor.
    Bytes written()
    {
        writer.take_back(out);
        return writer.contents();
    }
    Bytes data;
    varnook::ByteReader reader;
    varnook::ByteWriter writer;
    varnook::ByteWriter messages;
    varnook::Conversion c;
    varnook::Input in;
    varnook::Output out;
};

// A whole conversion of an XMI file held in memory.
struct Converted {
    bool found = false;
    varnook::Outcome outcome = varnook::Outcome::completed;
    Bytes output;
    std::string progress;
    std::string messages;
    std::size_t voices = 0;
    std::size_t instruments = 0;
    Bytes track() const { return Bytes(output.begin() + 22, output.end()); }
};

inline Converted convert_xmi(const Bytes& xmi,
                             std::size_t queue_limit = std::numeric_limits<std::size_t>::max(),
                             std::uint64_t track_limit = varnook::largest_track)
{
    Machine m(xmi);
    Converted r;
    varnook::ByteWriter lines;
    varnook::Progress progress(lines, false);
    r.found = varnook::find_event_data(m.reader);
    if (!r.found)
        return r;
    m.c.progress = &progress;
    m.c.queue->limit = queue_limit;
    m.c.track_limit = track_limit;
    r.outcome = varnook::convert(m.c);
    r.output = m.writer.contents();
    r.progress = text(lines);
    r.messages = text(m.messages);
    r.voices = m.c.voices;
    r.instruments = varnook::count_instruments(m.c);
    return r;
}

// A complete output file: the header with the length of this track, then
// the track.
inline Bytes whole_file(const Bytes& track)
{
    Bytes file(varnook::header_template, varnook::header_template + 22);
    for (int i = 0; i < 4; ++i)
        file[18 + i] = static_cast<std::uint8_t>(track.size() >> (24 - 8 * i));
    return file + track;
}

// The track of a complete output: the header template's delta time 0, then
// the given bytes.
inline Bytes track(std::initializer_list<int> values)
{
    return bytes({0x00}) + bytes(values);
}

}  // namespace varnook_test

#endif
