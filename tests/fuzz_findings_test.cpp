// Replays the fuzzer's seed corpus and every input it once found a fault
// with, through the same invariant checks.
#include "fuzz/invariants.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

TEST(FuzzFindings, EveryKeptInputKeepsTheInvariants)
{
    std::size_t replayed = 0;
    for (const char* folder : {VARNOOK_FUZZ_DIR "/seeds", VARNOOK_FUZZ_DIR "/regressions"}) {
        if (!std::filesystem::exists(folder))
            continue;
        for (const auto& file : std::filesystem::directory_iterator(folder)) {
            std::ifstream f(file.path(), std::ios::binary);
            varnook_test::Bytes data(std::istreambuf_iterator<char>(f), {});
            EXPECT_EQ(varnook_fuzz::check(data.data(), data.size()), "") << file.path();
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0u);
}

// The strict reader must itself notice every kind of broken file.
TEST(MidiGrammar, CatchesEveryKindOfBrokenFile)
{
    using varnook_test::Bytes;
    using varnook_test::bytes;
    using varnook_test::whole_file;
    using varnook_test::operator+;
    const Bytes good = bytes({0x00, 0x90, 0x3C, 0x40, 0x01, 0x80, 0x3C, 0x7F, 0x00, 0xF0, 0x81, 0x00}) +
                       Bytes(128, 0x01) + bytes({0x00, 0xFF, 0x7F, 0x00, 0x00, 0xFF, 0x2F, 0x00});
    EXPECT_EQ(midi_grammar::problem_in(whole_file(good)), "");
    struct Case {
        Bytes file;
        const char* problem;  // the start of the message
    };
    const Bytes file = whole_file(good);
    Bytes wrong_length = whole_file(good);
    wrong_length[21] ^= 1;
    Bytes wrong_division = whole_file(good);
    wrong_division[13] = 96;
    for (const Case& t : {
             Case{Bytes(file.begin(), file.begin() + 21), "shorter than"},
             Case{wrong_division, "header is not"},
             Case{wrong_length, "track length"},
             Case{whole_file(bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0x2F, 0x00})), "delta time longer"},
             Case{whole_file(bytes({0x00, 0xFF, 0x2F, 0x00, 0x00})), "bytes after end-of-track"},
             Case{whole_file(bytes({0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00})), "key 60 of channel 0 left"},
             Case{whole_file(bytes({0x00, 0x90, 0x3C, 0x40, 0x00})), "track ends after a delta time"},
             Case{whole_file(bytes({0x00, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00})), "data byte where a status"},
             Case{whole_file(bytes({0x00, 0xB0, 0x07, 0x90, 0x00, 0xFF, 0x2F, 0x00})), "data byte of 0x80"},
             Case{whole_file(bytes({0x00, 0xC0})), "channel event cut off"},
             Case{whole_file(bytes({0x00, 0xF5, 0x2F, 0x00, 0x00, 0xFF, 0x2F, 0x00})), "status byte 245"},
             Case{whole_file(bytes({0x00, 0xFF, 0x85, 0x00, 0x00, 0xFF, 0x2F, 0x00})), "meta type of 0x80"},
             Case{whole_file(bytes({0x00, 0xF0, 0x80, 0x80, 0x80, 0x80, 0x00})), "event length longer"},
             Case{whole_file(bytes({0x00, 0xF0, 0x81, 0x00, 0x01, 0x00, 0xFF, 0x2F, 0x00})), "event data cut off"},
             Case{whole_file(bytes({0x00, 0xFF, 0x2F, 0x01, 0x00})), "end-of-track event with data"},
             Case{whole_file(bytes({0x00, 0xB0, 0x07, 0x64})), "no end-of-track"},
         }) {
        std::string problem = midi_grammar::problem_in(t.file);
        EXPECT_EQ(problem.rfind(t.problem, 0), 0u) << problem << " for " << t.problem;
    }
    // A note-off of a key not sounding is in the format; it is a fault only
    // where every note-off is the converter's own.
    Bytes stray = whole_file(bytes({0x00, 0x80, 0x3C, 0x7F, 0x00, 0xFF, 0x2F, 0x00}));
    EXPECT_EQ(midi_grammar::problem_in(stray), "");
    midi_grammar::Options paired;
    paired.paired_note_offs = true;
    EXPECT_EQ(midi_grammar::problem_in(stray, paired).rfind("note-off of a key not sounding", 0), 0u);
}

}  // namespace
