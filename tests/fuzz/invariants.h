// What every conversion must satisfy, whatever its input: used by the fuzz
// target and by the tests that replay its findings. Every input also drives
// the note-off queue and the plain reference queue side by side.
//
// Raw mode takes the bytes as an XMI file. Structured mode (first byte odd)
// builds a well-formed XMI event stream from the bytes, converts it and reads
// the output as a strict MIDI track: every delta time at most four bytes,
// every note-off ending a note-on that was copied, end-of-track last, and no
// note left sounding.
#ifndef VARNOOK_FUZZ_INVARIANTS_H
#define VARNOOK_FUZZ_INVARIANTS_H

#include "../helpers.h"
#include "../system.h"
#include "reference_queue.h"
#include "varnook/varnook.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

namespace varnook_fuzz {

using varnook_test::Bytes;

// Reads fuzz bytes one at a time, then zeros.
class Source {
public:
    Source(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}
    int next() { return at < size ? data[at++] : 0; }
    bool done() const { return at >= size; }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

// A well-formed XMI event stream chosen by the fuzz bytes.
inline Bytes structured_events(Source& s)
{
    Bytes e;
    auto data = [&] { e.push_back(static_cast<std::uint8_t>(s.next() & 0x7F)); };
    while (!s.done() && e.size() < 4096) {
        int choice = s.next() % 10;
        int channel = s.next() & 0x0F;
        switch (choice) {
        case 0:
        case 1:
        case 2: {  // note-on and its duration, one to four bytes
            e.push_back(static_cast<std::uint8_t>(0x90 | channel));
            data();
            e.push_back(static_cast<std::uint8_t>(1 + s.next() % 127));
            int extra = s.next() % 4;
            for (int i = 0; i < extra; ++i)
                e.push_back(static_cast<std::uint8_t>(0x80 | s.next()));
            data();
            break;
        }
        case 3: {  // key pressure, controller, pitch bend
            static const int kinds[] = {0xA0, 0xB0, 0xE0};
            e.push_back(static_cast<std::uint8_t>(kinds[s.next() % 3] | channel));
            data();
            data();
            break;
        }
        case 4:  // program change, channel pressure
            e.push_back(static_cast<std::uint8_t>((s.next() % 2 ? 0xC0 : 0xD0) | channel));
            data();
            break;
        case 5: {  // tempo, any value
            Bytes tempo = {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(s.next()),
                           static_cast<std::uint8_t>(s.next()), static_cast<std::uint8_t>(s.next())};
            e.insert(e.end(), tempo.begin(), tempo.end());
            break;
        }
        case 6: {  // system exclusive or a text event
            int len = s.next() % 16;
            if (s.next() % 2) {
                e.push_back(0xF0);
            } else {
                e.push_back(0xFF);
                e.push_back(static_cast<std::uint8_t>(1 + s.next() % 7));
            }
            e.push_back(static_cast<std::uint8_t>(len));
            for (int i = 0; i < len; ++i)
                e.push_back(static_cast<std::uint8_t>(s.next()));
            break;
        }
        case 7: {  // port, directly followed by the next event
            Bytes port = {0xFF, 0x21, 0x01, static_cast<std::uint8_t>(channel)};
            e.insert(e.end(), port.begin(), port.end());
            continue;
        }
        default:  // time signature
            e.insert(e.end(), {0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08});
            break;
        }
        int delays = s.next() % 4;  // the delay after the event
        for (int i = 0; i < delays; ++i)
            data();
    }
    e.insert(e.end(), {0xFF, 0x2F, 0x00});
    return e;
}

// Reads the track of a converted well-formed stream as a MIDI reader would.
// Returns what is wrong, or an empty string.
inline std::string check_strict_track(const Bytes& out)
{
    std::size_t at = 22;
    std::map<std::pair<int, int>, int> sounding;  // note-ons copied, not yet ended
    auto delta = [&]() -> std::string {
        for (int n = 1;; ++n) {
            if (at >= out.size())
                return "track ends inside a delta time";
            if (n > 4)
                return "delta time longer than four bytes";
            if (!(out[at++] & 0x80))
                return "";
        }
    };
    for (bool ended = false; !ended;) {
        if (std::string problem = delta(); !problem.empty())
            return problem;
        if (at >= out.size())
            return "track ends before end-of-track";
        int status = out[at++];
        int kind = status & 0xF0;
        std::size_t data = 0;
        if (kind == 0x80 || kind == 0x90) {
            if (at + 2 > out.size())
                return "note event cut off";
            std::pair<int, int> key{status & 0x0F, out[at]};
            if (kind == 0x90) {
                ++sounding[key];
            } else if (sounding[key]-- == 0) {
                return "note-off without a note-on";
            }
            data = 2;
        } else if (kind == 0xA0 || kind == 0xB0 || kind == 0xE0) {
            data = 2;
        } else if (kind == 0xC0 || kind == 0xD0) {
            data = 1;
        } else if (status == 0xF0) {
            data = at < out.size() ? 1 + out[at] : 1;
        } else if (status == 0xFF) {
            if (at + 2 > out.size())
                return "meta event cut off";
            ended = out[at] == 0x2F;
            data = 2 + out[at + 1];
        } else {
            return "not a status byte where an event must start";
        }
        at += data;
        if (at > out.size())
            return "event cut off";
    }
    if (at != out.size())
        return "bytes after end-of-track";
    for (const auto& [key, count] : sounding)
        if (count > 0)
            return "a note left sounding";
    return "";
}

// The conversion of the same bytes read from a file in small chunks, so that
// the reader's window moves and refills many times: must match memory.
inline std::string check_file_reader(const Bytes& input, const varnook_test::Converted& expected)
{
    if (input.empty())
        return "";
    Bytes copy = input;
    std::FILE* f = varnook_test::reading_stream(copy);
    if (f == nullptr)
        return "no stream on the bytes";
    varnook::ByteReader in(f, 16);
    varnook::ByteWriter out, messages, lines;
    varnook::Progress progress(lines, false);
    varnook::Conversion c(in, out, messages, &progress);
    std::string problem;
    bool found = varnook::find_event_data(in);
    if (found != expected.found) {
        problem = "reading a file finds the tag differently";
    } else if (found) {
        varnook::convert(c);
        if (out.contents() != expected.output || varnook_test::text(lines) != expected.progress)
            problem = "reading a file converts differently";
    }
    std::fclose(f);
    return problem;
}

// The public interface on the same bytes: sequence n must be what the
// conversion core makes of the data from the (n+1)-th tag on, with the
// warnings, and every failure must leave a zeroed result.
inline std::string check_library(const Bytes& input, std::size_t sequence, const varnook_test::Converted& whole)
{
    std::vector<std::size_t> tags;  // where each tag starts
    varnook::ByteReader in(input.data(), input.size());
    while (varnook::find_event_data(in))
        tags.push_back(static_cast<std::size_t>(in.tell()) - 4);
    if (varnook_count_sequences(input.data(), input.size()) != tags.size())
        return "the library counts other sequences";

    varnook_result result;
    int status = varnook_convert(input.data(), input.size(), sequence, &result);
    int expected = tags.empty() ? VARNOOK_NO_EVENT_DATA
                   : sequence >= tags.size() ? VARNOOK_NO_SUCH_SEQUENCE
                                             : VARNOOK_OK;
    if (status != expected)
        return "the library says " + std::string(varnook_strerror(status));
    if (status != VARNOOK_OK)
        return result.midi == nullptr && result.warnings == nullptr && result.midi_size == 0
                   ? ""
                   : "a failure leaves a result";
    // The core on the data from the tag on reports positions from there.
    Bytes from_tag(input.begin() + static_cast<std::ptrdiff_t>(tags[sequence]), input.end());
    varnook_test::Converted core = varnook_test::convert_xmi(from_tag);
    std::string problem;
    if (Bytes(result.midi, result.midi + result.midi_size) != core.output)
        problem = "the library converts differently";
    else if (sequence == 0 && std::string(result.warnings) != whole.messages)
        problem = "the library warns differently";
    else if (result.voices != core.voices || result.instruments != core.instruments)
        problem = "the library reports other figures";
    varnook_result_free(&result);
    return problem;
}

// Converts the input and checks the invariants; returns what is wrong, or
// an empty string.
inline std::string check(const std::uint8_t* data, std::size_t size)
{
    if (std::string problem = varnook_reference::compare_queues(data, size); !problem.empty())
        return problem;
    bool structured = size > 0 && (data[0] & 1);
    Bytes input;
    if (structured) {
        Source s(data + 1, size - 1);
        input = varnook_test::evnt(structured_events(s));
    } else {
        input.assign(data, data + size);
    }
    varnook_test::Converted r = varnook_test::convert_xmi(input);
    if (std::string problem = check_file_reader(input, r); !problem.empty())
        return problem;
    std::size_t sequence = size > 0 ? data[0] >> 1 & 3 : 0;  // bit 0 chose the mode
    if (std::string problem = check_library(input, sequence, r); !problem.empty())
        return problem;
    if (!r.found)
        return structured ? "the tag was not found" : "";
    const Bytes& out = r.output;
    if (out.size() < 23 || !std::equal(out.begin(), out.begin() + 18, varnook::header_template) ||
        out[22] != 0)
        return "output does not start with the header";
    std::uint32_t length = std::uint32_t(out[18]) << 24 | std::uint32_t(out[19]) << 16 |
                           std::uint32_t(out[20]) << 8 | out[21];
    if (length != out.size() - 22)
        return "track length field does not match the output";
    // The end-of-track event as the input has it: any status from F1 on is
    // a meta event, and its length byte is copied.
    if (out.size() < 26 || out[out.size() - 3] < 0xF1 || out[out.size() - 2] != 0x2F)
        return "the track does not end with end-of-track";
    return structured ? check_strict_track(out) : "";
}

}  // namespace varnook_fuzz

#endif
