// From a tempo to the factor of output ticks per input tick, and the exact
// scaling of input ticks by it.
#ifndef VARNOOK_TIMING_H
#define VARNOOK_TIMING_H

#include "conversion.h"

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

// At the game's speed: the output tick nearest the true time of `ticks`
// input ticks since the first event, halves up, at the clock's tempo. A
// tick before the tempo change (a reader placed the change up to half a
// tick of the tempo before late) is the caller's to hold back.
inline std::uint64_t game_tick(const GameClock& g, std::uint64_t ticks)
{
    Wide twice = 2 * (Wide(ticks) * 750000 - g.from_time) + g.tempo;
    Wide per = 2 * Wide(g.tempo);
    Wide late = twice / per - (twice % per < 0);  // rounded down, below zero too
    Wide tick = Wide(g.from) + late;
    constexpr Wide most = INT64_MAX;
    return static_cast<std::uint64_t>(tick < 0 ? 0 : tick > most ? most : tick);
}

// At the game's speed, a tempo that takes effect at the clock's output tick.
inline void set_game_tempo(GameClock& g, std::uint32_t tempo)
{
    g.from_time += Wide(g.at - g.from) * g.tempo;
    g.from = g.at;
    g.tempo = tempo;
}

// The tempo event at pos, of `tempo` microseconds per quarter note: sets
// the factor. False for a tempo of 0, which is not written.
bool update_tempo(Conversion& c, std::uint32_t tempo, std::uint32_t pos);

}  // namespace varnook

#endif
