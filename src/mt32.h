// Songs written for the Roland MT-32: how to tell them, and one table that
// gives each MT-32 preset and rhythm key its nearest General MIDI sound.
#ifndef VARNOOK_MT32_H
#define VARNOOK_MT32_H

#include <cstddef>
#include <cstdint>

#include "varnook/varnook.h"

namespace varnook {

struct Table {
    std::uint8_t to[128];
};
// Program change data bytes (0-127): MT-32 preset -> General MIDI program.
extern const Table mt32_programs;
// Keys on channel 10: MT-32 rhythm key -> General MIDI percussion key.
extern const Table mt32_rhythm_keys;

enum class Target { general_midi = VARNOOK_GENERAL_MIDI, perhaps_mt32 = VARNOOK_PERHAPS_MT32, mt32 = VARNOOK_FOR_MT32 };

// mt32 for a MIDI file that sends Roland system exclusive messages to the
// MT-32 (41h, model 16h); perhaps_mt32 when its notes are all on channels
// 2-10 and channel 1 is silent, the MT-32's layout; general_midi otherwise.
Target recognise_mt32(const std::uint8_t* midi, std::size_t size);

// Rewrites in place, for General MIDI players, the program changes (but on
// channel 10), the keys of channel 10 and pan (controller 10, which the
// MT-32 turns from right to left); every other byte stays as it was.
void map_mt32_to_gm(std::uint8_t* midi, std::size_t size);

}  // namespace varnook

#endif
