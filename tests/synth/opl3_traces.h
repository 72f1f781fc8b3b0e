// Register traces that exercise each part of the chip, for comparing two
// emulators sample by sample.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct OplWrite {
  uint32_t at;  // sample at 49,716 Hz
  uint16_t reg;
  uint8_t value;
};

struct OplTrace {
  std::string name;
  uint32_t length;
  std::vector<OplWrite> writes;
};

std::vector<OplTrace> opl_traces();
