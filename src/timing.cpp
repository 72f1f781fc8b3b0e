// The tempo update, off the event loop's path.
#include "timing.h"

namespace varnook {

// Output ticks per input tick are this number divided by the tempo: 1.5 at
// 500000 microseconds per quarter note.
constexpr long double ticks_per_tempo = 750000.0L;

bool update_tempo(Conversion& c, std::uint32_t tempo, std::uint32_t pos)
{
    if (tempo == 0) {
        // No factor follows from it, and readers take it for an endless
        // speed: the previous scaling stays and the event is left out.
        c.warn("\nTempo 0 ignored at pos: %lu\n", static_cast<unsigned long>(pos));
        return false;
    }
    c.tempo = tempo;
    if (c.game_speed)
        set_game_tempo(c.clock, tempo);
    set_faktor(c, static_cast<float>(ticks_per_tempo / tempo));
    return true;
}

}  // namespace varnook
