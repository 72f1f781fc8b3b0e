// The command behind main, callable from tests with any streams.
#ifndef VARNOOK_COMMAND_H
#define VARNOOK_COMMAND_H

#include "conversion.h"

#include <cstdio>

namespace varnook {

// Runs `varnook <xmi-file> <mid-file>`: returns the exit status. A test
// lowers the limits.
int run(int argc, char** argv, std::FILE* stdout_stream, std::FILE* stderr_stream, Limits limits = {});

}  // namespace varnook

#endif
