// Helpers shared by the tests: byte strings, in-memory conversions and XMI
// wrapping.
#ifndef VARNOOK_TEST_HELPERS_H
#define VARNOOK_TEST_HELPERS_H

#include "MIDI.h"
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

inline Converted convert_xmi(const Bytes& xmi, varnook::Limits limits = {})
{
    Converted r;
    varnook::ByteReader reader(xmi.data(), xmi.size());
    varnook::ByteWriter midi, messages, lines;
    varnook::Progress progress(lines, false);
    r.found = varnook::find_event_data(reader);
    if (!r.found)
        return r;
    varnook::Report report = varnook::convert(reader, midi, messages, &progress, limits);
    r.outcome = report.outcome;
    r.output = midi.contents();
    r.progress = text(lines);
    r.messages = text(messages);
    r.voices = report.voices;
    r.instruments = report.instruments;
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
