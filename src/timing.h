// Time fields: the tick scaling factor, the delay and duration readers and
// the delta-time writer.
#ifndef VARNOOK_TIMING_H
#define VARNOOK_TIMING_H

#include "MIDI.h"

#include <cstdint>
#include <cstring>

namespace varnook {

// floor(n * faktor + 1/2), computed exactly in 64 bits for n below 2^40:
// halves round up for every n (a double product would be off by one for
// large n), and no time wraps.
// faktor lies between 750000 / (2^32 - 1) and 750000, so it is its 24-bit
// mantissa divided by 2^shift with shift between 4 and 36; those are taken
// apart once per tempo, not once per delay.
inline Scaling scaling_of(float faktor)
{
    std::uint32_t bits;
    std::memcpy(&bits, &faktor, sizeof bits);
    unsigned shift = 150u - (bits >> 23 & 0xFFu);
    return Scaling{(bits & 0x7FFFFFu) | 0x800000u, shift, std::uint64_t{1} << (shift - 1)};
}
inline std::uint64_t scale(const Scaling& s, std::uint64_t n)
{
    std::uint64_t product = n * s.mantissa;  // below 2^64: exact
    return (product + s.half) >> s.shift;
}
inline std::uint64_t scale(float faktor, std::uint64_t n)
{
    return scale(scaling_of(faktor), n);
}
inline void set_faktor(Conversion& c, float faktor)
{
    c.faktor = faktor;
    c.scaling = scaling_of(faktor);
}

// Tempo meta event at pos, from its data: three bytes of microseconds per
// quarter note. False for a tempo of 0, which is not written.
bool update_tempo(Conversion& c, const std::uint8_t* data, std::uint32_t pos);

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

// Delta times below this take one byte or two.
constexpr std::uint32_t two_byte_times = 0x4000;
// The largest delta time, four bytes.
constexpr std::uint32_t largest_deltatime = 0x0FFFFFFF;

// A delta time of three or four bytes, or larger, which is written as the
// largest one with a warning that names the event at pos, after which the
// time began.
Output write_long_deltatime(Conversion& c, Output out, std::uint64_t t, std::uint32_t pos);

// A duration longer than the largest delta time, of the note-on at pos:
// the largest one, with the warning of a delta time too large.
std::uint32_t longest_duration(Conversion& c, std::uint64_t t, std::uint32_t pos);

// The duration of the note-on at pos, in output ticks. No note-off can then
// come more than the largest delta time after the event before it.
VARNOOK_INLINE std::uint32_t scale_duration(Conversion& c, const Scaling& s, std::uint32_t n, std::uint32_t pos)
{
    std::uint64_t t = scale(s, n);
    if (t > largest_deltatime)
        return longest_duration(c, t, pos);
    return static_cast<std::uint32_t>(t);
}

// Writes a delta time below two_byte_times at p, which has room for two bytes: one
// byte or two, chosen without a branch, as which it is changes from one
// event to the next. Returns the number written.
inline std::size_t put_short_deltatime(std::uint8_t* p, std::uint32_t t)
{
    std::size_t two = t >= 0x80;
    p[0] = static_cast<std::uint8_t>(two ? 0x80 | t >> 7 : t);
    p[1] = static_cast<std::uint8_t>(t & 0x7F);
    return 1 + two;
}

// Writes t as a variable-length quantity; most delta times take one or two
// bytes.
VARNOOK_INLINE void write_deltatime(Conversion& c, Output& out, std::uint64_t t, std::uint32_t pos)
{
    if (t < two_byte_times) {
        out.room(2);
        out.at += put_short_deltatime(out.at, static_cast<std::uint32_t>(t));
    } else {
        out = write_long_deltatime(c, out, t, pos);
    }
}

}  // namespace varnook

#endif
