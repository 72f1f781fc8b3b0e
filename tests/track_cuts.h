// Songs too long for a track whose room a test has lowered, one for each
// kind of event at which the track runs out of room.
#ifndef VARNOOK_TEST_TRACK_CUTS_H
#define VARNOOK_TEST_TRACK_CUTS_H

#include "helpers.h"

#include <cstdint>
#include <string>
#include <vector>

namespace varnook_test {

struct TrackCut {
    std::string name;
    Bytes xmi;
    std::uint64_t limit;  // bytes of track data
};

inline std::vector<TrackCut> track_cuts()
{
    // Notes that end within the delay after them: the track fills with
    // channel events, most of them taken by the inline decode.
    Bytes notes;
    for (int i = 0; i < 2000; ++i)
        notes = notes + bytes({0x90, 0x3C + i % 12, 0x40, 0x08, 0x10});

    // A system exclusive event of 3000 bytes (its length 97 38) after
    // notes that leave too little room for it.
    Bytes sysex;
    for (int i = 0; i < 200; ++i)
        sysex = sysex + bytes({0x90, 0x40, 0x40, 0x04, 0x08});
    sysex = sysex + bytes({0xF0, 0x97, 0x38}) + Bytes(2999, 0x11) + bytes({0xF7, 0x10});
    sysex = sysex + bytes({0xFF, 0x2F, 0x00});

    // A tempo of one microsecond per quarter: each delay of 7F is a delta
    // time of four bytes.
    Bytes long_times = bytes({0xFF, 0x51, 0x03, 0x00, 0x00, 0x01, 0x00});
    for (int i = 0; i < 1000; ++i)
        long_times = long_times + bytes({0xB0, 0x07, i % 128, 0x7F});

    // Three hundred notes of 1000 ticks sounding at once, more than the
    // short list holds, then controllers a tick apart: the room kept for
    // their note-offs ends the track while they sound.
    Bytes sounding;
    for (int i = 0; i < 300; ++i)
        sounding = sounding + bytes({0x90 | i / 128, i % 128, 0x40, 0x87, 0x68});
    for (int i = 0; i < 1000; ++i)
        sounding = sounding + bytes({0xB0, 0x07, i % 128, 0x01});

    return {
        {"channel-event", evnt(notes), 4096},
        {"system-exclusive", evnt(sysex), 4096},
        {"delta-time", evnt(long_times), 2048},
        {"noteoffs-due", evnt(sounding), 4096},
    };
}

}  // namespace varnook_test

#endif
