// OPL instrument banks: the timbre libraries found beside XMI music (.AD,
// .OPL) and the GENMIDI lump of Doom-engine games, keyed by (bank, patch).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace varnook::synth {

struct OplTimbre {
  // Registers 0x20, 0x40, 0x60, 0x80, 0xE0 of operators 1-4; 3 and 4 only
  // in a four-operator timbre.
  uint8_t op[4][5] = {};
  uint8_t c0[2] = {};  // feedback and connection of the channel(s), bits 3-0
  bool four_op = false;
  int transpose = 0;    // semitones added to a melodic key
  int drum_note = -1;   // in bank 127: the note a drum sounds
};

class OplBank {
public:
  // Empty on success, else what is wrong with the bytes. Nothing outside
  // [data, data + size) is read.
  std::string load(const uint8_t* data, std::size_t size);
  const OplTimbre* find(int bank, int patch) const;
  std::size_t size() const { return timbres_.size(); }

private:
  std::string load_timbre_library(const uint8_t* data, std::size_t size);
  std::string load_genmidi(const uint8_t* data, std::size_t size);
  std::map<int, OplTimbre> timbres_;  // by bank * 256 + patch
};

}  // namespace varnook::synth
