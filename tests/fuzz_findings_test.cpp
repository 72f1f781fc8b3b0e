// Replays the fuzzer's seed corpus and every input it once found a fault
// with, through the same invariant checks.
#include "fuzz/invariants.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Each file in the seed and regression folders under VARNOOK_FUZZ_DIR is read whole and passed to
// varnook_fuzz::check, which must return an empty string; a failure prints the file's path.
TEST(FuzzFindings, EveryKeptInputKeepsTheInvariants)
{
    // Counts inputs across both folders; the check at the end needs at least one, so a test run
    // whose folders are both missing fails instead of passing with nothing replayed.
    std::size_t replayed = 0;
    for (const char* folder : {VARNOOK_FUZZ_DIR "/seeds", VARNOOK_FUZZ_DIR "/regressions"}) {
        // A missing folder is skipped here, not reported; only the final count notices when both
        // are absent.
        if (!std::filesystem::exists(folder))
            continue;
        for (const auto& file : std::filesystem::directory_iterator(folder)) {
            std::ifstream f(file.path(), std::ios::binary);
            // Binary mode keeps every byte as stored. An empty file gives empty data, which check
            // takes in raw mode with size 0.
            varnook_test::Bytes data(std::istreambuf_iterator<char>(f), {});
            EXPECT_EQ(varnook_fuzz::check(data.data(), data.size()), "") << file.path();
            ++replayed;
        }
    }
    // Guards against a vacuous pass when no input was found.
    EXPECT_GT(replayed, 0u);
}

// The strict reader must itself notice every kind of broken file.
TEST(MidiGrammar, CatchesEveryKindOfBrokenFile)
{
    using varnook_test::Bytes;
    using varnook_test::bytes;
    using varnook_test::whole_file;
    using varnook_test::operator+;
    // With every content at the edge of its range.
    const Bytes good = bytes({0x00, 0x90, 0x3C, 0x40, 0x01, 0x80, 0x3C, 0x7F, 0x00, 0xF0, 0x81, 0x00}) +
                       Bytes(127, 0x7F) +
                       bytes({0xF7, 0x00, 0xF7, 0x01, 0x7F, 0x00, 0xFF, 0x7F, 0x01, 0xFF, 0x00, 0xFF, 0x01, 0x01,
                              0xFF, 0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x01, 0x00, 0xFF, 0x54, 0x05, 0x77, 0x3B,
                              0x3B, 0x1D, 0x63, 0x00, 0xFF, 0x54, 0x05, 0x17, 0x00, 0x00, 0x17, 0x00, 0x00, 0xFF,
                              0x58, 0x04, 0x00, 0x1C, 0xFF, 0xFF, 0x00, 0xFF, 0x59, 0x02, 0xF9, 0x01, 0x00, 0xFF,
                              0x59, 0x02, 0x07, 0x00, 0x00, 0xFF, 0x2F, 0x00});
    // The good track must pass, so each case below differs from a valid file by a single fault;
    // whole_file adds the 22-byte header and writes the track's length into bytes 18 to 21.
    EXPECT_EQ(midi_grammar::problem_in(whole_file(good)), "");
    struct Case {
        Bytes file;
        // Compared as a prefix of the reader's message, so its details may follow.
        const char* problem;  // the start of the message
    };
    const Bytes file = whole_file(good);
    Bytes wrong_length = whole_file(good);
    // Byte 21 is the lowest byte of the big-endian track length, so flipping its bit 0 makes the
    // length one off from the real track size.
    wrong_length[21] ^= 1;
    Bytes wrong_division = whole_file(good);
    // Byte 13 is the low byte of the division; the strict reader expects the header template's
    // value there, so 96 breaks the header.
    wrong_division[13] = 96;
    for (const Case& t : {
             // Twenty-one bytes, one short of the 22-byte header.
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
             // Contents that strict readers refuse or misread.
             Case{whole_file(bytes({0x00, 0xF0, 0x03, 0x80, 0x81, 0xF7, 0x00, 0xFF, 0x2F, 0x00})),
                  "system exclusive byte 128 at data byte 0"},
             Case{whole_file(bytes({0x00, 0xF7, 0x02, 0xF7, 0x10, 0x00, 0xFF, 0x2F, 0x00})),
                  "system exclusive byte 247 at data byte 0"},
             Case{whole_file(bytes({0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x2F, 0x00})), "tempo of 0"},
             Case{whole_file(bytes({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1, 0x00, 0xFF, 0x2F, 0x00})),
                  "meta event 81 of length 2"},
             Case{whole_file(bytes({0x00, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0x2F, 0x00})), "meta event 0 of length 0"},
             Case{whole_file(bytes({0x00, 0xFF, 0x59, 0x02, 0x08, 0x00, 0x00, 0xFF, 0x2F, 0x00})),
                  "key signature of 8 sharps"},
             Case{whole_file(bytes({0x00, 0xFF, 0x59, 0x02, 0xF8, 0x00, 0x00, 0xFF, 0x2F, 0x00})),
                  "key signature of -8 sharps"},
             Case{whole_file(bytes({0x00, 0xFF, 0x59, 0x02, 0x00, 0x02, 0x00, 0xFF, 0x2F, 0x00})),
                  "key signature of 0 sharps, mode 2"},
             Case{whole_file(bytes({0x00, 0xFF, 0x58, 0x04, 0x04, 0x1D, 0x18, 0x08, 0x00, 0xFF, 0x2F, 0x00})),
                  "time signature denominator 2^29"},
         }) {
        std::string problem = midi_grammar::problem_in(t.file);
        // rfind with position 0 returns 0 only when the message starts with the expected text;
        // otherwise the actual message and the expected start are printed.
        EXPECT_EQ(problem.rfind(t.problem, 0), 0u) << problem << " for " << t.problem;
    }
    // Each field of an SMPTE offset one past its range: 24 hours, the top
    // bit, 60 minutes, 60 seconds, frame 24 at 24, 25 at 25 and 30 at 30
    // frames a second, 100 hundredths.
    for (const Bytes& smpte : {bytes({0x18, 0, 0, 0, 0}), bytes({0x80, 0, 0, 0, 0}), bytes({0, 60, 0, 0, 0}),
                               bytes({0, 0, 60, 0, 0}), bytes({0, 0, 0, 24, 0}), bytes({0x20, 0, 0, 25, 0}),
                               bytes({0x40, 0, 0, 30, 0}), bytes({0x60, 0, 0, 30, 0}), bytes({0, 0, 0, 0, 100})}) {
        // Each offset is wrapped as a meta 0x54 event of length 5, then end-of-track. In the hour
        // byte, bits 5 and 6 choose the frame rate, so 0x20 means 25 frames a second and frame 25
        // is one past its range.
        std::string problem = midi_grammar::problem_in(
            whole_file(bytes({0x00, 0xFF, 0x54, 0x05}) + smpte + bytes({0x00, 0xFF, 0x2F, 0x00})));
        EXPECT_EQ(problem.rfind("SMPTE offset out of its ranges", 0), 0u) << testing::PrintToString(smpte);
    }
    // A note-off of a key not sounding is in the format; it is a fault only
    // where every note-off is the converter's own.
    Bytes stray = whole_file(bytes({0x00, 0x80, 0x3C, 0x7F, 0x00, 0xFF, 0x2F, 0x00}));
    // By default the reader accepts a note-off of key 60 with no matching note-on.
    EXPECT_EQ(midi_grammar::problem_in(stray), "");
    midi_grammar::Options paired;
    // The same option that check sets in structured mode, where every note-off must end a copied
    // note, turns the stray note-off into a fault.
    paired.paired_note_offs = true;
    EXPECT_EQ(midi_grammar::problem_in(stray, paired).rfind("note-off of a key not sounding", 0), 0u);
}

}  // namespace
