// The conversion run: the tag search, the output header and its track
// length, the progress lines, and the event loop that sizes and copies every
// XMI event.
#include "MIDI.h"

#include <chrono>
#include <cstdio>
#include <cstdarg>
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
bool find_event_data(ByteReader& in)
{
    for (;;) {
        int byte;
        do
            byte = in.get();
        while (byte != 'E' && byte != end_of_input);
        if (byte == end_of_input)
            return false;
        if (in.get() == 'V' && in.get() == 'N' && in.get() == 'T')
            return true;
    }
}

// Reads the data bytes of a channel event into data. A byte of 0x80 or more
// is the next status byte: the event was cut short and the next pass starts
// there.
static Sized channel_data(Conversion& c, std::uint8_t* data, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        int byte = c.in.get();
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
static std::uint32_t read_length(Conversion& c, std::size_t& bytes)
{
    std::uint32_t value = 0;
    for (bytes = 1; bytes <= 4; ++bytes) {
        int byte = c.in.get();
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
Sized size_event(Conversion& c)
{
    std::uint8_t data[2];
    switch (c.event >> 4) {
    case 0x8:
    case 0xA:
    case 0xB:
    case 0xE:
        return channel_data(c, data, 2);
    case 0x9: {
        Sized sized = channel_data(c, data, 2);
        if (sized.action == Action::copy)
            c.note = data[0];
        return sized;
    }
    case 0xC: {
        Sized sized = channel_data(c, data, 1);
        // Channel 9 plays percussion, not instruments.
        if (sized.action == Action::copy && (c.event & 0x0F) != 9)
            c.instrument[data[0]] = 1;
        return sized;
    }
    case 0xD:
        return channel_data(c, data, 1);
    case 0xF:
        break;
    default:  // a delay where an event belongs: the pass reads it as one
        c.warn("\nUnknown event: %X at pos: %lu\n", c.event, static_cast<unsigned long>(c.pos));
        return {Action::not_event, 0};
    }

    // System exclusive (F0, F7): a length and the data. Everything else from
    // F1 on is sized like a meta event: a type, a length and the data.
    bool system_exclusive = c.event == 0xF0 || c.event == 0xF7;
    int type = system_exclusive ? 0 : c.in.get();
    if (type == end_of_input)
        return {Action::cut_off, 0};
    std::size_t head = system_exclusive ? 1 : 2;
    std::size_t length_bytes = 0;
    std::uint32_t length = read_length(c, length_bytes);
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
        if (!c.in.ensure(3))
            return {Action::cut_off, 0};
        update_tempo(c);
        return {Action::copy, size};
    default:
        if (expected == not_listed)
            c.warn("\nUnknown meta event: %X at pos: %lu\n", type, static_cast<unsigned long>(c.pos));
        return {Action::copy, size};
    }
}

// The digits in front of the last four, at least two of them, so that every
// number shows at least six.
void Progress::format_high(std::uint32_t value)
{
    high = value;
    high_digits = static_cast<std::size_t>(std::snprintf(high_text, sizeof high_text, "%02lu",
                                                         static_cast<unsigned long>(value)));
}

// "%06lu Bytes processed\r" without the cost of printf once per event.
void Progress::write(std::uint32_t n)
{
    static const char tail[] = " Bytes processed\r";
    constexpr std::size_t tail_size = sizeof tail - 1;
    if (n / 10000 != high)
        format_high(n / 10000);
    // The last four digits in lanes of one word: no digit waits for another.
    std::uint32_t low = n % 10000;
    std::uint32_t pairs = low / 100 | (low % 100) << 16;
    std::uint32_t tens = (pairs * 103 >> 10) & 0x000F000F;  // each lane / 10
    std::uint32_t digits = (tens | (pairs - 10 * tens) << 8) + 0x30303030;

    char* line = out.room(sizeof high_text + 4 + tail_size);
    std::memcpy(line, high_text, sizeof high_text);
    char* p = line + high_digits;
    for (std::size_t i = 0; i < 4; ++i)  // one store on most machines
        p[i] = static_cast<char>(digits >> 8 * i);
    std::memcpy(p + 4, tail, tail_size);
    out.written(high_digits + 4 + tail_size);
}

// Lines overwrite each other on a terminal, so drawing only the latest one,
// at most 25 times a second, shows the same as drawing every one.
void Progress::draw_if_due()
{
    since_check = 0;
    std::int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    if (now - drawn_at >= 40000) {
        show();
        drawn_at = now;
    }
}

void Progress::show()
{
    if (!pending)
        return;
    write(latest);
    out.flush();
    pending = false;
}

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
    c.in.skip(4);  // the chunk length; the events end at end-of-track
    for (std::uint8_t byte : header_template)
        c.out.put(byte);
    c.pending = 0;  // the delta time in front of the first event

    bool track_ended = false;  // the end-of-track event is written
    std::uint64_t last = 0;    // what the last progress line shows
    while (!track_ended) {
        std::uint64_t at = c.in.tell();
        c.pos = static_cast<std::uint32_t>(at);
        int status = c.in.get();
        if (c.progress != nullptr)
            c.progress->line(c.pos);
        if (status == end_of_input) {  // no event in this pass
            last = at;
            break;
        }
        c.event = static_cast<std::uint8_t>(status);

        Sized event = size_event(c);
        c.in.seek(at);
        if (event.action == Action::incomplete) {
            c.warn("\nIncomplete event: %X at pos: %lu\n", c.event, static_cast<unsigned long>(c.pos));
            c.in.skip(event.size);
            continue;
        }
        // Half an event is no MIDI event: none of it is written.
        if (event.action == Action::cut_off || !c.in.ensure(event.size)) {
            c.warn("\nEvent cut off by the end of input at pos: %lu\n", static_cast<unsigned long>(c.pos));
            last = c.in.length();
            break;
        }

        switch (event.action) {
        case Action::copy:
            write_pending(c);
            c.in.copy_to(&c.out, event.size);
            if ((c.event & 0xF0) == 0x90 && !read_notelength(c))
                return Outcome::out_of_memory;
            break;
        case Action::end_track:
            end_notes(c);
            write_pending(c);
            for (std::uint8_t byte : {0xFF, 0x2F, 0x00})
                c.out.put(byte);
            c.in.skip(event.size);
            track_ended = true;
            break;
        case Action::pass_over:
            c.in.skip(event.size);
            break;
        default:  // not an event: its byte begins the delay
            break;
        }
        // After end-of-track the delay is still read, for the progress
        // count, but nothing may follow the event in the track.
        read_deltatime(c);
        if (!track_ended)
            write_time(c);
        last = c.in.tell() + 1;
        if (c.in.met_end())
            break;
    }
    if (c.progress != nullptr)
        c.progress->line(static_cast<std::uint32_t>(last));

    if (!track_ended) {
        // A track must end with its end-of-track event, and no note may be
        // left sounding.
        c.warn("\nEnd of input before end-of-track at pos: %lu\n",
               static_cast<unsigned long>(c.in.length()));
        end_notes(c);
        write_pending(c);
        for (std::uint8_t byte : {0xFF, 0x2F, 0x00})
            c.out.put(byte);
    }

    std::uint32_t size = static_cast<std::uint32_t>(c.out.size() - header_size);
    std::uint8_t header[header_size];
    std::memcpy(header, header_template, header_size);
    for (std::size_t i = 0; i < 4; ++i)
        header[track_length_at + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    c.out.rewrite_start(header, header_size);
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
