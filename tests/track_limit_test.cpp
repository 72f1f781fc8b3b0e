#include "helpers.h"
#include "midi_grammar.h"
#include "track_cuts.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace varnook;
using namespace varnook_test;

namespace {

// Each song is cut where its track runs out of room: a valid file, no
// longer than the room, holding exactly what the song would give if it
// ended there, and cut no earlier than the room for ending it requires.
TEST(TrackLimit, CutsASongTooLongForATrackWhereTheRoomRunsOut)
{
    for (const TrackCut& t : track_cuts()) {
        SCOPED_TRACE(t.name);
        ASSERT_GT(convert_xmi(t.xmi).track().size(), t.limit);  // the whole song does not fit
        Converted r = convert_xmi(t.xmi, varnook::Limits{SIZE_MAX, t.limit});
        EXPECT_EQ(r.outcome, Outcome::track_full);
        // The message, last, names the event that did not fit.
        const std::string cut = "\nTrack too long for a MIDI file, song cut at pos: ";
        std::size_t at = r.messages.find(cut);
        ASSERT_NE(at, std::string::npos) << r.messages;
        std::size_t pos = std::stoul(r.messages.substr(at + cut.size()));
        EXPECT_EQ(r.messages.substr(at), cut + std::to_string(pos) + "\n");

        EXPECT_EQ(midi_grammar::problem_in(r.output), "");
        EXPECT_LE(r.track().size(), t.limit);

        Bytes ended = Bytes(t.xmi.begin(), t.xmi.begin() + static_cast<std::ptrdiff_t>(pos)) +
                      bytes({0xFF, 0x2F, 0x00});
        EXPECT_EQ(r.output, convert_xmi(ended).output);

        // The room left is at most what the cut event, its delta time, and a
        // note-off for every note sounding and the end of the track would
        // have taken.
        std::size_t event = t.name == "system-exclusive" ? 3003 : 3;
        EXPECT_LT(t.limit - r.track().size(), 4 + event + 7 * (r.voices + 2));
    }
}

}  // namespace
