// The command behind main, callable from tests with any streams.
#ifndef VARNOOK_COMMAND_H
#define VARNOOK_COMMAND_H

#include "MIDI.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace varnook {

// Runs `varnook <xmi-file> <mid-file>`: returns the exit status. A test
// lowers queue_limit to reach the out-of-memory path, and track_limit to
// reach the cut of a song too long for one track.
int run(int argc, char** argv, std::FILE* stdout_stream, std::FILE* stderr_stream,
        std::size_t queue_limit = std::numeric_limits<std::size_t>::max(),
        std::uint64_t track_limit = largest_track);

}  // namespace varnook

#endif
