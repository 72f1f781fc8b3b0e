// Songs for the Roland MT-32: the table to General MIDI, the recogniser and
// the rewrite, through the C interface; and the options' other guarantees.
#include "helpers.h"
#include "mt32.h"
#include "varnook/varnook.h"

#include <gtest/gtest.h>

#include <map>

using namespace varnook_test;

namespace {

// Program numbers from 0 ranging over [first, last].
struct Family {
    const char* name;
    int mt32_first, mt32_last;
    int gm_first, gm_last;
};

TEST(Mt32Table, EveryPresetAndRhythmKeyHasAGeneralMidiNumberAndFamiliesStay)
{
    for (int p = 0; p < 128; ++p) {
        EXPECT_LT(varnook::mt32_programs.to[p], 128) << "preset " << p + 1;
        EXPECT_LT(varnook::mt32_rhythm_keys.to[p], 128) << "key " << p;
    }
    const Family families[] = {
        {"piano", 0, 7, 0, 7},           {"organ", 8, 15, 16, 23},
        {"synth brass", 24, 27, 56, 63}, {"synth bass", 28, 31, 32, 39},
        {"strings", 48, 58, 40, 51},     {"bass", 64, 71, 32, 39},
        {"brass", 88, 96, 56, 63},
    };
    for (const Family& f : families)
        for (int p = f.mt32_first; p <= f.mt32_last; ++p) {
            int gm = varnook::mt32_programs.to[p];
            EXPECT_TRUE(gm >= f.gm_first && gm <= f.gm_last) << f.name << " preset " << p + 1 << " -> " << gm + 1;
        }
    // Every key the MT-32 sounds has a General MIDI percussion sound; the
    // silent ones are left as they are.
    const int silent[] = {52, 53, 55, 57, 58, 59, 74};
    for (int key = 35; key <= 75; ++key) {
        int gm = varnook::mt32_rhythm_keys.to[key];
        EXPECT_TRUE(gm >= 35 && gm <= 81) << "key " << key << " -> " << gm;
    }
    for (int key : silent)
        EXPECT_EQ(varnook::mt32_rhythm_keys.to[key], key);
    for (int key = 0; key < 35; ++key)
        EXPECT_EQ(varnook::mt32_rhythm_keys.to[key], key);
}

// Converts with the options; the MIDI file and the warnings.
std::pair<Bytes, std::string> convert_with(const Bytes& xmi, unsigned options)
{
    varnook_result r;
    EXPECT_EQ(varnook_convert_with(xmi.data(), xmi.size(), 0, options, &r), VARNOOK_OK);
    std::pair<Bytes, std::string> out{Bytes(r.midi, r.midi + r.midi_size), r.warnings ? r.warnings : ""};
    varnook_result_free(&r);
    return out;
}

int target(const Bytes& midi)
{
    return varnook_target(midi.data(), midi.size());
}

// A reset to the MT-32, then a bass on part 1 (channel 2), panned, a drum
// part with a program change, an open hi-hat and a bass drum, volume, and
// a system exclusive message whose data look like channel events.
const Bytes mt32_song = evnt(bytes({
    0xF0, 0x07, 0x41, 0x10, 0x16, 0x12, 0x7F, 0x01, 0xF7,  // all parameters reset
    0xC1, 0x40,                                            // Acou Bass 1
    0xB1, 0x0A, 0x20,                                      // pan, towards the left on the MT-32
    0xB1, 0x07, 0x64,                                      // volume
    0xC9, 0x05,                                            // on the rhythm part
    0x91, 0x28, 0x40, 0x10,                                // bass note
    0x99, 0x2C, 0x50, 0x08,                                // OpenHiHat2
    0x99, 0x24, 0x50, 0x08, 0x04,                          // Acou BD, then a delay
    0xF0, 0x04, 0xC1, 0x40, 0x99, 0x2C,                    // not events: kept
    0xFF, 0x2F, 0x00}));

TEST(Mt32, ASongForTheMt32IsRecognisedAndOnlyProgramsRhythmKeysAndPanChange)
{
    auto [plain, plain_warnings] = convert_with(mt32_song, 0);
    auto [mapped, mapped_warnings] = convert_with(mt32_song, VARNOOK_MT32_TO_GM);
    EXPECT_EQ(target(plain), VARNOOK_FOR_MT32);
    EXPECT_EQ(target(mapped), VARNOOK_FOR_MT32);
    EXPECT_EQ(mapped_warnings, plain_warnings);
    ASSERT_EQ(mapped.size(), plain.size());

    // Every byte that changed, by its value before and after.
    std::map<std::pair<int, int>, int> changes;
    for (std::size_t i = 0; i < plain.size(); ++i)
        if (plain[i] != mapped[i])
            ++changes[{plain[i], mapped[i]}];
    const std::map<std::pair<int, int>, int> expected = {
        {{0x40, 32}, 1},          // Acou Bass 1 -> Acoustic Bass
        {{0x20, 127 - 0x20}, 1},  // pan mirrored
        {{0x2C, 46}, 2},          // OpenHiHat2 -> Open Hi-Hat, note-on and note-off
    };
    EXPECT_EQ(changes, expected);
}

TEST(Mt32, TheRecogniserTellsOnlyWhatItSees)
{
    struct Case {
        const char* what;
        Bytes events;
        int target;
    };
    const Case cases[] = {
        {"notes on channels 2 and 10", bytes({0x91, 0x3C, 0x40, 0x04, 0x99, 0x24, 0x40, 0x04}), VARNOOK_PERHAPS_MT32},
        {"a note on channel 1 too", bytes({0x91, 0x3C, 0x40, 0x04, 0x90, 0x3C, 0x40, 0x04}), VARNOOK_GENERAL_MIDI},
        {"a note on channel 11", bytes({0x91, 0x3C, 0x40, 0x04, 0x9A, 0x3C, 0x40, 0x04}), VARNOOK_GENERAL_MIDI},
        {"no notes", bytes({0xC1, 0x05}), VARNOOK_GENERAL_MIDI},
        {"a note-on of velocity 0 on channel 1", bytes({0x91, 0x3C, 0x40, 0x04, 0x90, 0x3C, 0x00, 0x04}),
         VARNOOK_PERHAPS_MT32},
        {"Roland, another model", bytes({0xF0, 0x05, 0x41, 0x10, 0x42, 0x12, 0xF7}), VARNOOK_GENERAL_MIDI},
        {"Roland, the MT-32", bytes({0xF0, 0x05, 0x41, 0x10, 0x16, 0x12, 0xF7}), VARNOOK_FOR_MT32},
    };
    for (const Case& c : cases)
        EXPECT_EQ(target(convert_with(evnt(c.events + bytes({0xFF, 0x2F, 0x00})), 0).first), c.target) << c.what;
    EXPECT_EQ(varnook_target(nullptr, 0), VARNOOK_GENERAL_MIDI);
}

// A song for General MIDI: program, notes and pan on channel 1, drums on 10.
TEST(Mt32, AGeneralMidiSongIsNotRecognised)
{
    const Bytes gm_song = evnt(bytes({0xC0, 0x40, 0x90, 0x28, 0x40, 0x10, 0xB0, 0x0A, 0x20, 0x99, 0x2C, 0x50,
                                      0x08, 0xFF, 0x2F, 0x00}));
    EXPECT_EQ(target(convert_with(gm_song, 0).first), VARNOOK_GENERAL_MIDI);
}

// Cut anywhere, a file is read and rewritten no further than its end (the
// sanitizer build sees any byte beyond).
TEST(Mt32, EveryPrefixOfAFileIsReadWithinItsBytes)
{
    Bytes whole = convert_with(mt32_song, 0).first;
    for (std::size_t n = 0; n <= whole.size(); ++n) {
        Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        int t = varnook_target(prefix.data(), prefix.size());
        EXPECT_TRUE(t == VARNOOK_GENERAL_MIDI || t == VARNOOK_FOR_MT32) << n;
        varnook::map_mt32_to_gm(prefix.data(), prefix.size());
    }
}

TEST(Options, TheOptionsKeepTheWarningsOfDamagedInput)
{
    // An unknown status and an input that ends before end-of-track.
    const Bytes damaged = evnt(bytes({0xC1, 0x40, 0xF4, 0x01, 0x00, 0x91, 0x3C, 0x40, 0x04}));
    auto [plain, plain_warnings] = convert_with(damaged, 0);
    ASSERT_NE(plain_warnings, "");
    for (unsigned options : {1u, 2u, 3u}) {
        auto [midi, warnings] = convert_with(damaged, options);
        EXPECT_EQ(warnings, plain_warnings) << options;
        EXPECT_EQ(midi[13], options & VARNOOK_GAME_SPEED ? 90 : 97);
    }

    varnook_result r;
    EXPECT_EQ(varnook_convert_with(damaged.data(), damaged.size(), 0, 4, &r), VARNOOK_INVALID_ARGUMENT);
    EXPECT_EQ(r.midi, nullptr);
    EXPECT_EQ(varnook_convert_with(damaged.data(), damaged.size(), 1, 1, &r), VARNOOK_NO_SUCH_SEQUENCE);
}

}  // namespace
