// What every conversion must satisfy, whatever its input: used by the fuzz
// target and by the tests that replay its findings. Every input also drives
// the note-off queue and the plain reference queue side by side.
//
// Raw mode takes the bytes as an XMI file. Structured mode (first byte odd)
// builds a well-formed XMI event stream from the bytes, with the rarer
// corners of the format (long lengths, unlisted meta types, delays after
// port events). In both modes every output must pass the strict reader of
// the MIDI file format, contents included; in structured mode every
// note-off must also end a note that was copied.
#ifndef VARNOOK_FUZZ_INVARIANTS_H
#define VARNOOK_FUZZ_INVARIANTS_H

#include "../helpers.h"
#include "../midi_grammar.h"
#include "../system.h"
#include "reference_queue.h"
#include "mt32.h"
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
        case 6: {  // system exclusive, a text event or an unlisted meta type
            int shape = s.next();
            // Now and then a length of two or three bytes.
            std::uint32_t len = shape & 0x30 ? s.next() % 16 : shape & 0x40 ? 128 + s.next() * 64 : 16384 + s.next();
            switch (shape % 4) {
            case 0:
                e.push_back(0xF0);
                break;
            case 1:
                e.push_back(0xF7);
                break;
            case 2:
                e.push_back(0xFF);
                e.push_back(static_cast<std::uint8_t>(1 + s.next() % 7));
                break;
            default:
                e.push_back(0xFF);
                e.push_back(static_cast<std::uint8_t>(0x08 + s.next() % 0x18));  // 08-1F: not in the table
                break;
            }
            if (len >= 16384)
                e.push_back(static_cast<std::uint8_t>(0x80 | len >> 14));
            if (len >= 128)
                e.push_back(static_cast<std::uint8_t>(0x80 | (len >> 7 & 0x7F)));
            e.push_back(static_cast<std::uint8_t>(len & 0x7F));
            int fill = s.next();
            for (std::uint32_t i = 0; i < len; ++i)
                e.push_back(static_cast<std::uint8_t>(fill + i));
            break;
        }
        case 7: {  // port, directly followed by the next event or by a delay
            Bytes port = {0xFF, 0x21, 0x01, static_cast<std::uint8_t>(channel)};
            e.insert(e.end(), port.begin(), port.end());
            if (s.next() % 2)
                continue;
            break;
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

// The conversion of the same bytes read from a file in small chunks, so that
// the reader's window moves and refills many times, of unknown length (a
// pipe) and of known length (whose long events are never held): must match
// memory.
inline std::string check_file_reader(const Bytes& input, const varnook_test::Converted& expected,
                                     bool length_known)
{
    if (input.empty())
        return "";
    Bytes copy = input;
    std::FILE* f = varnook_test::reading_stream(copy);
    if (f == nullptr)
        return "no stream on the bytes";
    varnook::ByteReader in(f, 16);
    if (length_known)
        in.know_length(input.size());
    varnook::ByteWriter out, messages, lines;
    varnook::Progress progress(lines, false);
    std::string problem;
    bool found = varnook::find_event_data(in);
    if (found != expected.found) {
        problem = "reading a file finds the tag differently";
    } else if (found) {
        varnook::convert(in, out, messages, &progress);
        if (out.contents() != expected.output || varnook_test::text(lines) != expected.progress)
            problem = "reading a file converts differently";
    }
    std::fclose(f);
    return problem;
}

// The options on the same sequence. The MT-32 rewrite keeps the size and
// the warnings and changes data bytes alone; game speed, whose times are
// exact, keeps the status and writes division 90 and a valid MIDI file. The
// recogniser and the rewrite also read the input itself as a MIDI file,
// within its bytes.
inline std::string check_options(const Bytes& input, std::size_t sequence, const varnook_result& plain)
{
    Bytes raw = input;
    varnook_target(raw.data(), raw.size());
    varnook::map_mt32_to_gm(raw.data(), raw.size());

    varnook_result result;
    int status = varnook_convert_with(input.data(), input.size(), sequence, VARNOOK_MT32_TO_GM, &result);
    std::string problem;
    if (status != VARNOOK_OK || result.midi_size != plain.midi_size)
        problem = "the MT-32 rewrite changes the size or the status";
    else if (std::string(result.warnings) != plain.warnings)
        problem = "the MT-32 rewrite changes the warnings";
    for (std::size_t i = 14; problem.empty() && i < plain.midi_size; ++i)
        if (result.midi[i] != plain.midi[i] && (result.midi[i] >= 0x80 || plain.midi[i] >= 0x80))
            problem = "the MT-32 rewrite changes more than data bytes";
    varnook_result_free(&result);
    if (!problem.empty())
        return problem;

    status = varnook_convert_with(input.data(), input.size(), sequence, VARNOOK_GAME_SPEED | VARNOOK_MT32_TO_GM,
                                  &result);
    if (status != VARNOOK_OK) {
        problem = "game speed changes the status";
    } else {
        Bytes midi(result.midi, result.midi + result.midi_size);
        if (midi[12] != 0 || midi[13] != 90) {
            problem = "game speed without division 90";
        } else {
            midi[13] = 97;  // the strict reader knows the command's header
            if (std::string grammar = midi_grammar::problem_in(midi); !grammar.empty())
                problem = "game speed not a valid MIDI file: " + grammar;
        }
    }
    varnook_result_free(&result);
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
        tags.push_back(static_cast<std::size_t>(in.cursor().tell()) - 4);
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
    if (problem.empty())
        problem = check_options(input, sequence, result);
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
    for (bool length_known : {false, true})
        if (std::string problem = check_file_reader(input, r, length_known); !problem.empty())
            return problem + (length_known ? " (length known)" : "");
    std::size_t sequence = size > 0 ? data[0] >> 1 & 3 : 0;  // bit 0 chose the mode
    if (std::string problem = check_library(input, sequence, r); !problem.empty())
        return problem;
    if (!r.found)
        return structured ? "the tag was not found" : "";
    if (r.outcome != varnook::Outcome::completed)
        return "";
    midi_grammar::Options options;
    options.paired_note_offs = structured;
    if (std::string problem = midi_grammar::problem_in(r.output, options); !problem.empty())
        return "not a valid MIDI file: " + problem;
    // Well-formed input may only be warned of unlisted meta types, contents
    // out of range (a tempo of 0, system exclusive bytes of 0x80 or more)
    // and delta times too long for four bytes.
    if (structured)
        for (const char* damage : {"Unknown event", "Incomplete event", "cut off", "End of input"})
            if (r.messages.find(damage) != std::string::npos)
                return "well-formed input taken as damaged: " + r.messages;
    return "";
}

}  // namespace varnook_fuzz

#endif
