// The events of most music, taken many at a time with few checks.
#ifndef VARNOOK_QUICK_EVENTS_H
#define VARNOOK_QUICK_EVENTS_H

#include "MIDI.h"

namespace varnook {

// Takes channel events whose data bytes, duration and the delay after them
// lie in the bytes at hand, doing for each what a pass of the event loop
// does, and stops in front of any other event. Returns false when a note
// found no memory: the event loop then ends as it does for the same note.
bool quick_events(Conversion& c, Input& in, Output& out);

}  // namespace varnook

#endif
