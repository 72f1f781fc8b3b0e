// The conversion run: the tag search, the output header and its track
// length, and the event loop that sizes and copies every XMI event.
#include "varnook.h"

#include "noteoff_queue.h"
#include "quick_events.h"
#include "timing.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace varnook {

// MThd, length 6, format 0, one track, division 97; MTrk with a placeholder
// length, replaced at the end.
const std::uint8_t header_template[header_size] = {
    0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x61, 0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x60, 0x8B};
constexpr std::size_t track_length_at = 18;

// Finds the first "EVNT" and leaves the reader right after it. A byte that
// breaks a partial match is not tested as a new "E", so in "EEVNT" the tag
// is missed; old files were converted this way and the search keeps it.
bool find_event_data(ByteReader& reader)
{
    Input in = reader.cursor();
    bool found = false;
    for (;;) {
        int byte;
        do
            byte = in.get();
        while (byte != 'E' && byte != end_of_input);
        if (byte == end_of_input)
            break;
        if (in.get() == 'V' && in.get() == 'N' && in.get() == 'T') {
            found = true;
            break;
        }
    }
    reader.take_back(in);
    return found;
}

// Reads the data bytes of a channel event into data. A byte of 0x80 or more
// is the next status byte: the event was cut short and the next pass starts
// there.
VARNOOK_INLINE static Sized channel_data(Input& in, std::uint8_t* data, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        int byte = in.get();
        if (byte == end_of_input)
            return {Action::cut_off, 0};
        if (byte >= 0x80)
            return {Action::incomplete, 1 + i};
        data[i] = static_cast<std::uint8_t>(byte);
    }
    return {Action::copy, 1 + n};
}

// The length of a system exclusive or meta event: a variable-length quantity
// of at most four bytes. Sets `bytes` to the number of length bytes, or to 0
// when the input ends inside it and to 5 when it runs over four bytes.
VARNOOK_INLINE static std::uint32_t read_length(Input& in, std::size_t& bytes)
{
    std::uint32_t value = 0;
    for (bytes = 1; bytes <= 4; ++bytes) {
        int byte = in.get();
        if (byte == end_of_input) {
            bytes = 0;
            return 0;
        }
        value = value << 7 | (static_cast<std::uint32_t>(byte) & 0x7F);
        if (byte < 0x80)
            return value;
    }
    return value;
}

// The data length that a meta type must have, or any_length.
constexpr std::uint32_t any_length = 0xFFFFFFFF;
constexpr std::uint32_t not_listed = 0xFFFFFFFE;
static std::uint32_t meta_length(int type)
{
    switch (type) {
    case 0x00:
        return 2;
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x07:
    case 0x2F:  // ends the track whatever its length
    case 0x7F:
        return any_length;
    case 0x20:
    case 0x21:
        return 1;
    case 0x51:
        return 3;
    case 0x54:
        return 5;
    case 0x58:
        return 4;
    case 0x59:
        return 2;
    default:
        return not_listed;
    }
}

// Reads ahead what decides the size of the current event (its status byte
// is in c.event), makes the side effects of a complete event and says what
// the pass does with it.
Sized size_event(Conversion& c, Input& in)
{
    std::uint8_t data[2];
    switch (c.event >> 4) {
    case 0x8:
    case 0xA:
    case 0xB:
    case 0xE:
        return channel_data(in, data, 2);
    case 0x9: {
        Sized sized = channel_data(in, data, 2);
        if (sized.action == Action::copy)
            c.note = data[0];
        return sized;
    }
    case 0xC: {
        Sized sized = channel_data(in, data, 1);
        // Channel 9 plays percussion, not instruments.
        if (sized.action == Action::copy && (c.event & 0x0F) != 9)
            c.instrument[data[0]] = 1;
        return sized;
    }
    case 0xD:
        return channel_data(in, data, 1);
    case 0xF:
        break;
    default:  // a delay where an event belongs: the pass reads it as one
        c.warn("\nUnknown event: %X at pos: %lu\n", c.event, static_cast<unsigned long>(c.pos));
        return {Action::not_event, 0};
    }

    // System exclusive (F0, F7): a length and the data. Everything else from
    // F1 on is sized like a meta event: a type, a length and the data.
    bool system_exclusive = c.event == 0xF0 || c.event == 0xF7;
    int type = system_exclusive ? 0 : in.get();
    if (type == end_of_input)
        return {Action::cut_off, 0};
    std::size_t head = system_exclusive ? 1 : 2;
    std::size_t length_bytes = 0;
    std::uint32_t length = read_length(in, length_bytes);
    if (length_bytes == 0)
        return {Action::cut_off, 0};
    if (length_bytes > 4)  // no reader could size it: what follows is read anew
        return {Action::incomplete, head + 4};
    std::size_t size = head + length_bytes + length;
    if (system_exclusive)
        return {Action::copy, size};
    if (c.event != 0xFF) {  // F1 to FE are no events of a MIDI file
        c.warn("\nUnknown event: %X at pos: %lu\n", c.event, static_cast<unsigned long>(c.pos));
        return {Action::pass_over, size};
    }

    std::uint32_t expected = type < 0x80 ? meta_length(type) : any_length;
    if (type >= 0x80 || (expected != not_listed && expected != any_length && expected != length)) {
        // A damaged meta event: copied, it would mislead every reader.
        c.warn("\nUnknown meta event: %X at pos: %lu\n", type, static_cast<unsigned long>(c.pos));
        return {Action::pass_over, size};
    }
    switch (type) {
    case 0x21:  // port: not part of a format-0 file
        return {Action::pass_over, size};
    case 0x2F:
        return {Action::end_track, size};
    case 0x51:
        if (!in.ensure(3))
            return {Action::cut_off, 0};
        update_tempo(c, in.at);
        return {Action::copy, size};
    default:
        if (expected == not_listed)
            c.warn("\nUnknown meta event: %X at pos: %lu\n", type, static_cast<unsigned long>(c.pos));
        return {Action::copy, size};
    }
}

Conversion::Conversion(ByteReader& input, ByteWriter& output, ByteWriter& warnings, Progress* running_count)
    : reader(input), writer(output), messages(warnings), progress(running_count), queue(new NoteoffQueue)
{
}

Conversion::~Conversion() = default;

void Conversion::warn(const char* format, ...)
{
    if (progress != nullptr)
        progress->show();
    char text[512];
    std::va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n > 0)
        messages.write(text, static_cast<std::size_t>(n) < sizeof text ? n : sizeof text - 1);
}

Outcome convert(Conversion& c)
{
    // The loop reads and writes through cursors of its own, handed back to
    // the reader and writer when it ends.
    Input in = c.reader.cursor();
    Output out = c.writer.cursor();
    for (std::uint8_t byte : header_template)
        out.put(byte);
    c.pending = 0;  // the delta time in front of the first event

    // The chunk length is passed over: the events end at end-of-track. An
    // input that ends within it holds none; its one pass finds nothing
    // where the events would start.
    std::uint64_t first = in.tell() + 4;
    bool any_events = in.ensure(4);
    if (any_events) {
        in.skip(4);
    } else if (c.progress != nullptr) {
        c.progress->line(static_cast<std::uint32_t>(first));
    }

    Outcome outcome = Outcome::completed;
    bool track_ended = false;  // the end-of-track event is written
    // What the last progress line shows: where the loop stopped, or after
    // the last delay read.
    constexpr std::uint64_t after_delay = ~std::uint64_t{0};
    std::uint64_t last = any_events ? after_delay : first;
    while (any_events && !track_ended) {
        if (c.many_at_a_time && !quick_events(c, in, out)) {
            outcome = Outcome::out_of_memory;
            break;
        }
        std::uint64_t at = in.tell();
        c.pos = static_cast<std::uint32_t>(at);
        int status = in.get();
        if (c.progress != nullptr)
            c.progress->line(c.pos);
        if (status == end_of_input) {  // no event in this pass
            last = at;
            break;
        }
        c.event = static_cast<std::uint8_t>(status);

        Sized event = size_event(c, in);
        in.seek(at);
        if (event.action == Action::incomplete) {
            c.warn("\nIncomplete event: %X at pos: %lu\n", c.event, static_cast<unsigned long>(c.pos));
            in.skip(event.size);
            continue;
        }
        // Half an event is no MIDI event: none of it is written.
        if (event.action == Action::cut_off || !in.ensure(event.size)) {
            c.warn("\nEvent cut off by the end of input at pos: %lu\n", static_cast<unsigned long>(c.pos));
            last = c.reader.length();
            break;
        }

        if (event.action == Action::copy) {
            write_pending(c, out);
            copy(in, out, event.size);
            if ((c.event & 0xF0) == 0x90) {
                read_notelength(c, in);
                if (enqueue(c) != 0) {
                    outcome = Outcome::out_of_memory;
                    break;
                }
            }
        } else if (event.action == Action::end_track) {
            out = end_track(c, out);
            in.skip(event.size);
            track_ended = true;
        } else if (event.action == Action::pass_over) {
            in.skip(event.size);
        }  // not an event: its byte begins the delay

        // After end-of-track the delay is still read, for the progress
        // count, but nothing may follow the event in the track.
        read_deltatime(c, in);
        if (!track_ended)
            write_time(c, out);
        if (c.reader.met_end())
            break;
    }
    if (last == after_delay)
        last = in.tell() + 1;  // the delay reader stands one byte before what ended it
    c.reader.take_back(in);
    if (outcome == Outcome::out_of_memory) {
        c.warn("\nno memory for queue-entry available!\n");
        c.writer.take_back(out);
        return outcome;
    }
    if (c.progress != nullptr)
        c.progress->line(static_cast<std::uint32_t>(last));

    if (!track_ended) {
        // A track must end with its end-of-track event, and no note may be
        // left sounding.
        c.warn("\nEnd of input before end-of-track at pos: %lu\n",
               static_cast<unsigned long>(c.reader.length()));
        out = end_track(c, out);
    }
    c.writer.take_back(out);

    std::uint32_t size = static_cast<std::uint32_t>(c.writer.size() - header_size);
    std::uint8_t header[header_size];
    std::memcpy(header, header_template, header_size);
    for (std::size_t i = 0; i < 4; ++i)
        header[track_length_at + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    c.writer.rewrite_start(header, header_size);
    return Outcome::completed;
}

std::size_t count_instruments(const Conversion& c)
{
    std::size_t instruments = 0;
    for (std::uint8_t used : c.instrument)
        instruments += used;
    return instruments;
}

}  // namespace varnook
