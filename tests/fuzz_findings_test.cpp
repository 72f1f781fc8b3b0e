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

// The strict reader must itself notice a broken track.
TEST(FuzzFindings, StrictTrackReaderCatchesFaults)
{
    using varnook_test::bytes;
    using varnook_test::operator+;
    const varnook_test::Bytes head(varnook::header_template, varnook::header_template + 22);
    using varnook_test::Bytes;
    const Bytes good = bytes({0x00, 0x90, 0x3C, 0x40, 0x01, 0x80, 0x3C, 0x7F, 0x00, 0xFF, 0x2F, 0x00});
    EXPECT_EQ(varnook_fuzz::check_strict_track(head + good), "");
    struct Case {
        Bytes track;
        const char* problem;
    };
    for (const Case& t : {
             Case{bytes({0x00, 0x80, 0x3C, 0x7F, 0x00, 0xFF, 0x2F, 0x00}), "note-off without a note-on"},
             Case{bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0x2F, 0x00}), "delta time longer than four bytes"},
             Case{bytes({0x00, 0xFF, 0x2F, 0x00, 0x00}), "bytes after end-of-track"},
             Case{bytes({0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00}), "a note left sounding"},
             Case{bytes({0x00, 0x90, 0x3C, 0x40, 0x00}), "track ends before end-of-track"},
             Case{bytes({0x00, 0x90, 0x3C, 0x40}), "track ends inside a delta time"},
         })
        EXPECT_EQ(varnook_fuzz::check_strict_track(head + t.track), t.problem);
}

}  // namespace
