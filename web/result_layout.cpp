// The layout of varnook_result that web/package/index.js reads (its RESULT
// block): a change of the header that moves a field fails this build.
#include "varnook/varnook.h"

#include <cstddef>

static_assert(sizeof(varnook_result) == 20, "index.js: RESULT.SIZE");
static_assert(offsetof(varnook_result, midi) == 0, "index.js: RESULT.MIDI");
static_assert(offsetof(varnook_result, midi_size) == 4, "index.js: RESULT.MIDI_SIZE");
static_assert(offsetof(varnook_result, warnings) == 8, "index.js: RESULT.WARNINGS");
static_assert(offsetof(varnook_result, instruments) == 12, "index.js: RESULT.INSTRUMENTS");
static_assert(offsetof(varnook_result, voices) == 16, "index.js: RESULT.VOICES");
// Each field is read as 32 bits.
static_assert(sizeof(unsigned char*) == 4 && sizeof(std::size_t) == 4 && sizeof(unsigned long) == 4,
              "index.js reads every field with getUint32");
