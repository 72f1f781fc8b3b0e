// A strict reader of the Standard MIDI File format, written from the format
// alone and sharing nothing with the converter: it accounts for every byte
// of a format-0 file and says what a MIDI reader would stumble over.
#ifndef VARNOOK_MIDI_GRAMMAR_H
#define VARNOOK_MIDI_GRAMMAR_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace midi_grammar {

struct Options {
    // Every note-off must end a sounding note: true where the input held no
    // note-offs of its own.
    bool paired_note_offs = false;
};

// What is wrong with the data of a system exclusive event (F0 or F7): the
// bytes of a message are data bytes, below 0x80, and EOX (F7) may end it.
inline std::string system_exclusive_problem(const std::uint8_t* d, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (d[i] >= 0x80 && !(i + 1 == n && d[i] == 0xF7))
            return "system exclusive byte " + std::to_string(d[i]) + " at data byte " + std::to_string(i);
    return "";
}

// What is wrong with the data of a meta event whose type has a fixed layout
// (sequence number, channel prefix, port, end of track, tempo, SMPTE offset,
// time and key signature), or an empty string for any other type.
inline std::string meta_problem(int type, const std::uint8_t* d, std::size_t n)
{
    static const std::map<int, std::size_t> lengths = {{0x00, 2}, {0x20, 1}, {0x21, 1}, {0x51, 3},
                                                      {0x54, 5}, {0x58, 4}, {0x59, 2}};
    if (type == 0x2F && n != 0)
        return "end-of-track event with data";
    auto fixed = lengths.find(type);
    if (fixed == lengths.end())
        return "";
    if (n != fixed->second)
        return "meta event " + std::to_string(type) + " of length " + std::to_string(n);
    switch (type) {
    case 0x51:
        if (d[0] == 0 && d[1] == 0 && d[2] == 0)
            return "tempo of 0 microseconds per quarter note";
        break;
    case 0x54: {
        // Hour byte 0rrhhhhh: rr the frame rate (24, 25, 29.97 drop-frame,
        // 30 frames a second), hhhhh the hour.
        int rate = d[0] >> 5 & 3;
        int frames_per_second = rate == 0 ? 24 : rate == 1 ? 25 : 30;
        if ((d[0] & 0x80) != 0 || (d[0] & 0x1F) > 23 || d[1] > 59 || d[2] > 59 || d[3] >= frames_per_second ||
            d[4] > 99)
            return "SMPTE offset out of its ranges";
        break;
    }
    case 0x58:
        // The denominator is 2 to the power d[1]: mido refuses 2^29 and
        // others above, npm's midi-file makes 2^31 and more negative or small.
        if (d[1] > 28)
            return "time signature denominator 2^" + std::to_string(d[1]);
        break;
    case 0x59: {
        int sharps = d[0] < 0x80 ? d[0] : d[0] - 256;  // flats below 0
        if (sharps < -7 || sharps > 7 || d[1] > 1)
            return "key signature of " + std::to_string(sharps) + " sharps, mode " + std::to_string(d[1]);
        break;
    }
    default:
        break;
    }
    return "";
}

// What is wrong with the file, or an empty string. The file must be one
// format-0 track of division 97: the header chunk, a track chunk whose
// length is exact, then delta time and event in turn, each delta time a
// variable-length quantity of at most four bytes, each event complete with
// its own status byte (varnook writes no running status, so a data byte
// there is a stray byte), exactly one end-of-track event FF 2F 00 and it
// last, and no key left sounding at the end. Event contents are those that
// strict readers take: system exclusive data bytes below 0x80, meta events
// of fixed layout with their length and their values within range.
inline std::string problem_in(const std::vector<std::uint8_t>& f, Options options = {})
{
    auto be = [&](std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = v << 8 | f[at + static_cast<std::size_t>(i)];
        return v;
    };
    if (f.size() < 22)
        return "shorter than the two chunk headers";
    static const std::uint8_t head[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 97, 'M', 'T', 'r', 'k'};
    for (std::size_t i = 0; i < sizeof head; ++i)
        if (f[i] != head[i])
            return "header is not MThd, length 6, format 0, one track, division 97, MTrk";
    if (be(18, 4) != f.size() - 22)
        return "track length " + std::to_string(be(18, 4)) + " for " + std::to_string(f.size() - 22) +
               " bytes of track";

    std::size_t at = 22;
    std::size_t end = f.size();
    // A variable-length quantity of at most four bytes; false when it runs
    // over them or past the track.
    auto quantity = [&](std::uint32_t& value) {
        value = 0;
        for (int n = 0; n < 4; ++n) {
            if (at >= end)
                return false;
            std::uint8_t b = f[at++];
            value = value << 7 | (b & 0x7Fu);
            if (b < 0x80)
                return true;
        }
        return false;
    };
    std::map<std::pair<int, int>, int> sounding;
    bool ended = false;
    while (at < end) {
        std::size_t start = at;
        std::string where = " at track byte " + std::to_string(start - 22);
        if (ended)
            return "bytes after end-of-track" + where;
        std::uint32_t delta;
        if (!quantity(delta))
            return "delta time longer than four bytes or cut off" + where;
        if (at >= end)
            return "track ends after a delta time" + where;
        std::uint8_t status = f[at++];
        where = " at track byte " + std::to_string(at - 1 - 22);
        if (status < 0x80)
            return "data byte where a status byte belongs" + where;
        if (status < 0xF0) {
            std::size_t n = (status & 0xE0) == 0xC0 ? 1 : 2;  // Cn and Dn have one data byte
            if (end - at < n)
                return "channel event cut off" + where;
            for (std::size_t i = 0; i < n; ++i)
                if (f[at + i] >= 0x80)
                    return "data byte of 0x80 or more in a channel event" + where;
            int kind = status & 0xF0;
            std::pair<int, int> key{status & 0x0F, f[at]};
            if (kind == 0x90 && f[at + 1] > 0) {
                ++sounding[key];
            } else if (kind == 0x80 || kind == 0x90) {
                if (sounding[key] > 0)
                    --sounding[key];
                else if (options.paired_note_offs)
                    return "note-off of a key not sounding" + where;
            }
            at += n;
            continue;
        }
        if (status != 0xF0 && status != 0xF7 && status != 0xFF)
            return "status byte " + std::to_string(status) + " is no event of a MIDI file" + where;
        int type = -1;
        if (status == 0xFF) {
            if (at >= end)
                return "meta event cut off before its type" + where;
            type = f[at++];
            if (type >= 0x80)
                return "meta type of 0x80 or more" + where;
        }
        std::uint32_t length;
        if (!quantity(length))
            return "event length longer than four bytes or cut off" + where;
        if (end - at < length)
            return "event data cut off" + where;
        std::string content = type < 0 ? system_exclusive_problem(&f[at], length) : meta_problem(type, &f[at], length);
        if (!content.empty())
            return content + where;
        at += length;
        if (type == 0x2F)
            ended = true;
    }
    if (!ended)
        return "no end-of-track event at the end of the track";
    for (const auto& [key, count] : sounding)
        if (count > 0)
            return "key " + std::to_string(key.second) + " of channel " + std::to_string(key.first) +
                   " left sounding";
    return "";
}

}  // namespace midi_grammar

#endif
