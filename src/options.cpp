/*
 * Rewrites the finished MIDI bytes in place: the division for game speed, then the MT-32 to GM
 * mapping.
 */
#include "options.h"

#include "MIDI.h"
#include "mt32.h"
#include "varnook/varnook.h"

namespace varnook {

void apply_options(std::uint8_t* midi, std::size_t size, unsigned options)
{
    // A file too short to hold both division bytes is left unchanged.
    if ((options & VARNOOK_GAME_SPEED) != 0 && size >= division_at + 2) {
        // High byte first, as MIDI stores numbers.
        midi[division_at] = static_cast<std::uint8_t>(game_division >> 8);
        midi[division_at + 1] = static_cast<std::uint8_t>(game_division & 0xFF);
    }
    if ((options & VARNOOK_MT32_TO_GM) != 0)
        map_mt32_to_gm(midi, size);
}

}  // namespace varnook
