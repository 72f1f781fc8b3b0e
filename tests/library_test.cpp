// The C interface: the command's conversion from memory to memory, any
// sequence of a file, and every status it can give.
#include "helpers.h"
#include "library.h"
#include "varnook/varnook.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

using namespace varnook_test;

namespace {

Bytes example()
{
    std::ifstream f(VARNOOK_EXAMPLE, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// A result that still holds something, to see that a failure zeroes it.
varnook_result stale()
{
    varnook_result r;
    // Filling every byte with 0xAB leaves non-null pointers and nonzero counts, so zeroed() passes
    // only if the call under test wrote every field.
    std::memset(&r, 0xAB, sizeof r);
    return r;
}

bool zeroed(const varnook_result& r)
{
    // All five fields must be cleared: both pointers null, and the size and both counts zero.
    return r.midi == nullptr && r.midi_size == 0 && r.warnings == nullptr && r.instruments == 0 && r.voices == 0;
}

TEST(Library, ConvertsTheExampleAsTheConversionCoreDoes)
{
    Bytes xmi = example();
    Converted expected = convert_xmi(xmi);
    varnook_result r = stale();
    // Sequence 0 is the first EVNT tag in the buffer, so converting the example should match what
    // the core gives for the whole file, byte for byte.
    ASSERT_EQ(varnook_convert(xmi.data(), xmi.size(), 0, &r), VARNOOK_OK);
    EXPECT_EQ(Bytes(r.midi, r.midi + r.midi_size), expected.output);
    EXPECT_STREQ(r.warnings, "");
    EXPECT_EQ(r.instruments, 2u);
    EXPECT_EQ(r.voices, 2u);
    // Freeing must release the buffers and also zero the result.
    varnook_result_free(&r);
    EXPECT_TRUE(zeroed(r));
}

// Three sequences, the second with a warning: each converts as the data from
// its tag on, with positions counted in the whole buffer.
TEST(Library, ConvertsEverySequenceOfTheBuffer)
{
    const Bytes first = evnt(bytes({0x90, 0x3C, 0x40, 0x10, 0x02, 0xFF, 0x2F, 0x00}));
    const Bytes second = evnt(bytes({0xB0, 0x07, 0x64, 0x01, 0xFF, 0x0A, 0x01, 0x00, 0xFF, 0x2F, 0x00}));
    const Bytes third = evnt(bytes({0xC0, 0x05, 0x00, 0xC1, 0x06, 0x00, 0xFF, 0x2F, 0x00}));
    // The FORM header holds no EVNT tag. It moves every sequence away from the buffer's start, so
    // positions in warnings show whether they count from the buffer or from the sequence.
    const Bytes head = bytes({'F', 'O', 'R', 'M', 0, 0, 0, 4, 'X', 'D', 'I', 'R'});
    const Bytes xmi = head + first + second + third;
    ASSERT_EQ(varnook_count_sequences(xmi.data(), xmi.size()), 3u);

    // The second sequence's offset in the whole buffer. Its unknown meta event is reported 12
    // bytes further on, which is the expected warning position.
    const std::size_t second_at = head.size() + first.size();
    struct Case {
        Bytes from_tag;
        std::string warnings;
        unsigned long instruments, voices;
    };
    // The counts follow each sequence's own events: the first plays one note (one voice), and the
    // third has program changes on channels 0 and 1 (two instruments).
    const Case cases[] = {
        {first + second + third, "", 0, 1},
        {second + third, "\nUnknown meta event: A at pos: " + std::to_string(second_at + 12) + "\n", 0, 0},
        {third, "", 2, 0},
    };
    // Sequences are numbered from 0 in the order their tags appear in the buffer.
    for (std::size_t n = 0; n < 3; ++n) {
        varnook_result r;
        ASSERT_EQ(varnook_convert(xmi.data(), xmi.size(), n, &r), VARNOOK_OK) << n;
        EXPECT_EQ(Bytes(r.midi, r.midi + r.midi_size), convert_xmi(cases[n].from_tag).output) << n;
        EXPECT_EQ(std::string(r.warnings), cases[n].warnings) << n;
        EXPECT_EQ(r.instruments, cases[n].instruments) << n;
        EXPECT_EQ(r.voices, cases[n].voices) << n;
        varnook_result_free(&r);
    }
}

TEST(Library, CountsTheTagsTheSearchFinds)
{
    struct Case {
        std::string data;
        std::size_t count;
    };
    // A bare "EVN" counts nothing. Tags separated by other bytes count once each, and "EEVNTxEVNT"
    // gives one.
    for (const Case& t : {Case{"", 0}, Case{"EVN", 0}, Case{"EVNT", 1}, Case{"EEVNTxEVNT", 1},
                          Case{"EVNTEVNT", 2}, Case{"EVNT....EVNT....EVNT", 3}}) {
        Bytes data(t.data.begin(), t.data.end());
        EXPECT_EQ(varnook_count_sequences(data.data(), data.size()), t.count) << t.data;
    }
    // A null pointer counts no sequences, even with a nonzero size.
    EXPECT_EQ(varnook_count_sequences(nullptr, 0), 0u);
    EXPECT_EQ(varnook_count_sequences(nullptr, 10), 0u);
}

TEST(Library, FailsWithAZeroedResult)
{
    const Bytes notes = evnt(bytes({0x90, 0x3C, 0x40, 0x10, 0x02, 0xFF, 0x2F, 0x00}));
    const Bytes no_tag = bytes({'F', 'O', 'R', 'M', 0, 0, 0, 0});
    struct Case {
        const char* name;
        const unsigned char* xmi;
        std::size_t size, sequence;
        int status;
    };
    for (const Case& t : {
             // Null data with a nonzero size is an invalid argument, while null with size 0 is an
             // empty buffer and so has no event data. When no tag exists at all, a later sequence
             // number still gives NO_EVENT_DATA, not NO_SUCH_SEQUENCE.
             Case{"null data with a size", nullptr, 5, 0, VARNOOK_INVALID_ARGUMENT},
             Case{"an empty buffer", nullptr, 0, 0, VARNOOK_NO_EVENT_DATA},
             Case{"no tag", no_tag.data(), no_tag.size(), 0, VARNOOK_NO_EVENT_DATA},
             Case{"no tag, a later sequence", no_tag.data(), no_tag.size(), 2, VARNOOK_NO_EVENT_DATA},
             Case{"past the last sequence", notes.data(), notes.size(), 1, VARNOOK_NO_SUCH_SEQUENCE},
             Case{"far past the last sequence", notes.data(), notes.size(), SIZE_MAX, VARNOOK_NO_SUCH_SEQUENCE},
         }) {
        // Each case starts from a filled result, so any failure that leaves a field unwritten
        // shows up.
        varnook_result r = stale();
        EXPECT_EQ(varnook_convert(t.xmi, t.size, t.sequence, &r), t.status) << t.name;
        EXPECT_TRUE(zeroed(r)) << t.name;
    }
    // A null result pointer is refused before any conversion.
    EXPECT_EQ(varnook_convert(notes.data(), notes.size(), 0, nullptr), VARNOOK_INVALID_ARGUMENT);

    // No memory for a sounding note, through the limit a test may set.
    varnook_result r = stale();
    // With a limit of zero, the first note-on cannot be queued. The status is NO_MEMORY, and the
    // result is still zeroed, not partly filled.
    EXPECT_EQ(varnook::convert_sequence(notes.data(), notes.size(), 0, &r, varnook::Limits{0}), VARNOOK_NO_MEMORY);
    EXPECT_TRUE(zeroed(r));
}

TEST(Library, FreesSafelyAndNamesEveryStatus)
{
    // Freeing null, and freeing an all-zero result, must both return without effect.
    varnook_result_free(nullptr);
    varnook_result r{};
    varnook_result_free(&r);
    const Bytes xmi = example();
    ASSERT_EQ(varnook_convert(xmi.data(), xmi.size(), 0, &r), VARNOOK_OK);
    varnook_result_free(&r);
    varnook_result_free(&r);  // freed twice: the first call zeroed it
    EXPECT_TRUE(zeroed(r));

    std::set<std::string> texts;
    // std::set drops duplicates, so the seven named statuses plus one unknown code reach eight
    // entries only if every text differs.
    for (int status : std::initializer_list<int>{VARNOOK_OK, VARNOOK_NO_EVENT_DATA, VARNOOK_NO_SUCH_SEQUENCE, VARNOOK_NO_MEMORY,
                                                 VARNOOK_INVALID_ARGUMENT, VARNOOK_OPL_UNREADABLE, VARNOOK_OPL_TOO_LONG})
        texts.insert(varnook_strerror(status));
    texts.insert(varnook_strerror(-7));
    EXPECT_EQ(texts.size(), 8u) << "each status its own text, and one for the unknown";
    // Unknown codes, including both int extremes, must still get a non-null, non-empty text.
    for (int status : {1, -7, 100, INT_MIN, INT_MAX}) {
        ASSERT_NE(varnook_strerror(status), nullptr);
        EXPECT_GT(std::strlen(varnook_strerror(status)), 0u);
    }
    EXPECT_STREQ(varnook_version(), "1.0");
}

}  // namespace
