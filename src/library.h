// The library's conversion behind varnook_convert and varnook_convert_with,
// with the limits that a test lowers to reach the out-of-memory path.
#ifndef VARNOOK_LIBRARY_H
#define VARNOOK_LIBRARY_H

#include "conversion.h"

#include <cstddef>

struct varnook_result;  // include/varnook/varnook.h

namespace varnook {

int convert_sequence(const unsigned char* xmi, std::size_t xmi_size, std::size_t sequence,
                     ::varnook_result* result, Limits limits, bool game_speed = false);

}  // namespace varnook

#endif
