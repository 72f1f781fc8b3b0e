// Time fields: the tick scaling factor, the delay and duration readers and
// the delta-time writer.
#include "MIDI.h"

#include <cstring>

namespace varnook {

// Output ticks per input tick are this number divided by the tempo: 1.5 at
// 500000 microseconds per quarter note.
constexpr long double ticks_per_tempo = 750000.0L;

// floor(n * faktor + 1/2), keeping the low 32 bits, computed exactly: halves
// round up for every n (a double product would be off by one for large n).
// faktor lies between 750000 / (2^32 - 1) and 750000, so it is its 24-bit
// mantissa divided by 2^shift with shift between 4 and 36.
std::uint32_t scale(float faktor, std::uint32_t n)
{
    std::uint32_t bits;
    std::memcpy(&bits, &faktor, sizeof bits);
    std::uint64_t mantissa = (bits & 0x7FFFFFu) | 0x800000u;
    unsigned shift = 150u - (bits >> 23 & 0xFFu);
    std::uint64_t product = n * mantissa;  // below 2^56: exact
    return static_cast<std::uint32_t>((product + (std::uint64_t{1} << (shift - 1))) >> shift);
}

// Tempo meta event, read from its data on: three bytes of microseconds per
// quarter note.
void update_tempo(Conversion& c)
{
    std::uint32_t b0 = static_cast<std::uint32_t>(c.in.get());
    std::uint32_t b1 = static_cast<std::uint32_t>(c.in.get());
    std::uint32_t b2 = static_cast<std::uint32_t>(c.in.get());
    std::uint32_t tempo = b0 * 65536u + b1 * 256u + b2;
    if (tempo == 0) {
        // No factor follows from it; the previous scaling stays.
        c.warn("\nTempo 0 ignored at pos: %lu\n", static_cast<unsigned long>(c.pos));
        return;
    }
    c.tempo = tempo;
    c.faktor = static_cast<float>(ticks_per_tempo / tempo);
}

// The delay after an event: bytes below 0x80 that add up. The byte that ends
// it is the next status byte, so the position goes back over it.
void read_deltatime(Conversion& c)
{
    std::uint32_t sum = 0;
    int byte;
    while ((byte = c.in.get()) != end_of_input && byte < 0x80)
        sum += static_cast<std::uint32_t>(byte);
    c.delta = scale(c.faktor, sum);
    if (c.in.tell() > 0)
        c.in.seek(c.in.tell() - 1);
}

// The duration after a note-on: a variable-length quantity. Only its first
// four bytes are kept, but all of it is read so the stream stays in step; the
// end of the input ends it.
bool read_notelength(Conversion& c)
{
    std::uint32_t ticks = 0;
    int stored = 0;
    int byte;
    do {
        byte = c.in.get();
        if (byte == end_of_input)
            break;
        if (stored++ < 4)
            ticks = ticks << 7 | (static_cast<std::uint32_t>(byte) & 0x7Fu);
    } while (byte & 0x80);
    c.notelen = scale(c.faktor, ticks);

    if (enqueue(c) != 0) {
        c.warn("\nno memory for queue-entry available!\n");
        return false;
    }
    return true;
}

// A delta time of two to four bytes; larger values are written as the
// largest one, with a warning that names the event after which the time began.
void write_long_deltatime(Conversion& c, std::uint64_t t)
{
    constexpr std::uint32_t largest = 0x0FFFFFFF;
    if (t > largest) {
        c.warn("\nDelta time %llu too large, written as %lu at pos: %lu\n",
               static_cast<unsigned long long>(t), static_cast<unsigned long>(largest),
               static_cast<unsigned long>(c.pending_pos));
        t = largest;
    }
    std::uint8_t time[4];  // seven bits each, the lowest first
    std::size_t n = 0;
    do {
        time[n++] = static_cast<std::uint8_t>(t & 0x7F);
        t >>= 7;
    } while (t > 0);
    while (n > 1)
        c.out.put(static_cast<std::uint8_t>(time[--n] | 0x80));
    c.out.put(time[0]);
}

}  // namespace varnook
