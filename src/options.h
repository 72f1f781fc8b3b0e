// What varnook_convert_with changes in a finished MIDI file, after the
// conversion that the command makes too.
#ifndef VARNOOK_OPTIONS_H
#define VARNOOK_OPTIONS_H

#include <cstddef>
#include <cstdint>

namespace varnook {

// A tempo scales XMI ticks by 750000 / tempo, so that one XMI tick lasts
// 750000 / division microseconds at every tempo: 1/120 s, the rate the
// games played at, with 90; the command keeps 97.
constexpr std::uint16_t game_division = 90;

// Applies the VARNOOK_ options to the MIDI file the conversion wrote.
void apply_options(std::uint8_t* midi, std::size_t size, unsigned options);

}  // namespace varnook

#endif
