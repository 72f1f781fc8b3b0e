// Time fields: the tempo update and the long delta times, off the event
// loop's path.
#include "timing.h"

namespace varnook {

// Output ticks per input tick are this number divided by the tempo: 1.5 at
// 500000 microseconds per quarter note.
constexpr long double ticks_per_tempo = 750000.0L;

bool update_tempo(Conversion& c, const std::uint8_t* data, std::uint32_t pos)
{
    std::uint32_t tempo = static_cast<std::uint32_t>(data[0]) << 16 | static_cast<std::uint32_t>(data[1]) << 8 | data[2];
    if (tempo == 0) {
        // No factor follows from it, and readers take it for an endless
        // speed: the previous scaling stays and the event is left out.
        c.warn("\nTempo 0 ignored at pos: %lu\n", static_cast<unsigned long>(pos));
        return false;
    }
    c.tempo = tempo;
    set_faktor(c, static_cast<float>(ticks_per_tempo / tempo));
    return true;
}

static void warn_too_large(Conversion& c, std::uint64_t t, std::uint32_t pos)
{
    c.warn("\nDelta time %llu too large, written as %lu at pos: %lu\n", static_cast<unsigned long long>(t),
           static_cast<unsigned long>(largest_deltatime), static_cast<unsigned long>(pos));
}

std::uint32_t longest_duration(Conversion& c, std::uint64_t t, std::uint32_t pos)
{
    warn_too_large(c, t, pos);
    return largest_deltatime;
}

// Three or four bytes, or more, which are written as the largest delta time
// with a warning that names the event after which the time began.
Output write_long_deltatime(Conversion& c, Output out, std::uint64_t t, std::uint32_t pos)
{
    if (t > largest_deltatime) {
        warn_too_large(c, t, pos);
        t = largest_deltatime;
    }
    std::uint8_t time[4];  // seven bits each, the lowest first
    std::size_t n = 0;
    do {
        time[n++] = static_cast<std::uint8_t>(t & 0x7F);
        t >>= 7;
    } while (t > 0);
    while (n > 1)
        out.put(static_cast<std::uint8_t>(time[--n] | 0x80));
    out.put(time[0]);
    return out;
}

}  // namespace varnook
