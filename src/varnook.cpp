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
// length, replaced at the end; the delta time 0 in front of the first event.
const std::uint8_t header_template[header_size] = {
    0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01,
    0x00, 0x61, 0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x60, 0x8B, 0x00};
constexpr std::uint64_t track_start = 22;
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

// Reads ahead what decides the size of the current event (its status byte
// is in c.event), makes the event's side effects and returns its size in
// bytes, or unknown_size after a warning.
int size_event(Conversion& c, bool& skip, bool& end)
{
    switch (c.event >> 4) {
    case 0x8:
    case 0xA:
    case 0xB:
    case 0xE:
        return 3;
    case 0x9:
        c.note = static_cast<std::uint8_t>(c.in.get());
        return 3;
    case 0xC:
        if ((c.event & 0x0F) != 9) {  // channel 9 plays percussion, not instruments
            int program = c.in.get();
            if (program >= 0 && program < 128)
                c.instrument[program] = 1;
        }
        return 2;
    case 0xD:
        return 2;
    case 0xF:
        break;
    default:
        c.warn("\nUnknown event: %X at pos: %lu\n", c.event,
                         static_cast<unsigned long>(c.pos));
        return unknown_size;
    }

    // System exclusive: a one-byte length. Meta events: the type byte.
    int next = c.in.get();
    if (next == end_of_input)
        return unknown_size;  // cut off; the caller says so
    if (c.event == 0xF0)
        return 2 + next;
    switch (next) {
    case 0x00:
        return 5;
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x07:
    case 0x7F:
        return 3 + c.in.get();
    case 0x20:
        return 4;
    case 0x21:  // port: not part of a format-0 file
        skip = true;
        return 4;
    case 0x2F:
        end = true;
        return 3;
    case 0x51:
        update_tempo(c);
        return 6;
    case 0x54:
        return 8;
    case 0x58:
        return 7;
    case 0x59:
        return 5;
    default:
        c.warn("\nUnknown meta event: %X at pos: %lu\n", next & 0xFFFF,
                         static_cast<unsigned long>(c.pos));
        return unknown_size;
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

    int len = 0;  // an unknown event copies as many bytes as the one before
    bool skip = false;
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

        bool end = false;
        int size = size_event(c, skip, end);
        c.in.seek(at);
        if (size != unknown_size)
            len = size;
        else if (len == 0 && c.event >= 0xF1 && !c.in.met_end())
            c.in.seek(at + 2);  // nothing to copy it by: drop status and type, or it repeats forever
        // Half an event is no MIDI event: none of it is written.
        if (c.in.met_end() || !c.in.ensure(static_cast<std::size_t>(len))) {
            c.warn("\nEvent cut off by the end of input at pos: %lu\n", static_cast<unsigned long>(c.pos));
            last = c.in.length();
            break;
        }
        if (end) {
            end_notes(c);
            track_ended = true;
        }

        c.in.copy_to(skip ? nullptr : &c.out, static_cast<std::size_t>(len));
        if ((c.event & 0xF0) == 0x90 && !read_notelength(c))
            return Outcome::out_of_memory;
        if (skip) {
            skip = false;
        } else {
            // After end-of-track the delay is still read, for the progress
            // count, but nothing may follow the event in the track.
            read_deltatime(c);
            if (!track_ended)
                write_time(c);
        }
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
        for (std::uint8_t byte : {0xFF, 0x2F, 0x00})
            c.out.put(byte);
    }

    std::uint32_t size = static_cast<std::uint32_t>(c.out.size() - track_start);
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
