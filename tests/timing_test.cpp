#include "helpers.h"
#include "varnook/varnook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

using namespace varnook;
using namespace varnook_test;

namespace {

// The factor that a tempo event with these three bytes sets.
float faktor_of(int b0, int b1, int b2)
{
    Machine m;
    update_tempo(m.c, static_cast<std::uint32_t>(b0 << 16 | b1 << 8 | b2), 0);
    return m.c.faktor;
}

TEST(Tempo, SetsFaktorFromThreeDataBytes)
{
    struct Case {
        int b0, b1, b2;
        std::uint32_t tempo;
        float faktor;
    };
    for (const Case& t : {Case{0x07, 0xA1, 0x20, 500000, 1.5f}, Case{0x09, 0x27, 0xC0, 600000, 1.25f},
                          Case{0x06, 0x1A, 0x80, 400000, 1.875f},
                          Case{0x00, 0x20, 0x8D, 8333, 90.00360107421875f}}) {
        // Read from the event as the loop reads it: exactly three bytes.
        Machine m(bytes({0x51, 0x03, t.b0, t.b1, t.b2, 0x42}));
        Sized tempo = apply_effects(m.c, size_event(m.in, 0xFF), 0);
        EXPECT_EQ(tempo.action, Action::copy);
        EXPECT_EQ(tempo.size, 6u);
        EXPECT_EQ(m.c.tempo, t.tempo);
        EXPECT_EQ(m.c.faktor, t.faktor) << t.tempo;
    }
}

TEST(Tempo, ZeroKeepsThePreviousFaktorAndWarns)
{
    Machine m;
    set_faktor(m.c, 1.5f);
    EXPECT_FALSE(update_tempo(m.c, 0, 1234));
    EXPECT_EQ(m.c.faktor, 1.5f);
    EXPECT_EQ(text(m.messages), "\nTempo 0 ignored at pos: 1234\n");
}

TEST(Scale, RoundsHalvesUpWithTheStoredFloat)
{
    struct Case {
        float faktor;
        std::uint32_t n, expected;
    };
    const float f8333 = faktor_of(0x00, 0x20, 0x8D);
    for (const Case& t : {
             Case{1.0f, 0, 0}, Case{1.0f, 24, 24}, Case{1.0f, 0xFFFFFFFF, 0xFFFFFFFF},
             Case{1.5f, 1, 2}, Case{1.5f, 2, 3}, Case{1.5f, 3, 5}, Case{1.5f, 10, 15},
             Case{1.25f, 1, 1}, Case{1.25f, 2, 3}, Case{1.25f, 3, 4},
             Case{f8333, 972, 87484},  // the unrounded quotient would give 87483
             Case{f8333, 416, 37441},  // a float product would give 37442
         })
        EXPECT_EQ(scale(t.faktor, t.n), t.expected) << t.faktor << " x " << t.n;
}

// At the smallest tempos a duration or a delay just below and just above the
// largest delta time, and far above it where 32 bits once wrapped: scaled
// in 64 bits, what passes the largest is written as the largest, with a
// warning. A delay after the tempo event; a note with the same number of
// ticks as its duration and as the delay after it, whose note-off comes
// within that delay, after the rest of the delay if it was shortened.
TEST(Scale, SaturatesDurationsAndDelaysAtTheLargestDeltaTime)
{
    struct Case {
        int b1, b2;  // tempo 00 b1 b2
        std::uint32_t ticks;
        std::uint64_t scaled;
    };
    const Case cases[] = {
        {0x00, 0x01, 357, 267750000},   {0x00, 0x01, 358, 268500000},
        {0x00, 0x01, 5842, 4381500000},  // once 86532704
        {0x00, 0x02, 715, 268125000},   {0x00, 0x02, 716, 268500000},
        {0xB7, 0x1A, 16776857, 268435440}, {0xB7, 0x1A, 16776858, 268435456},
        {0xB7, 0x1A, 0x0FFFFFFF, 4295058928},  // once 91632
        {0xB7, 0x1B, 16777215, 268435440}, {0xB7, 0x1B, 16777216, 268435456},
    };
    auto vlq = [](std::uint64_t t) {
        Bytes out;
        for (int shift = 21; shift > 0; shift -= 7)
            if (t >> shift)
                out.push_back(static_cast<std::uint8_t>(0x80 | (t >> shift & 0x7F)));
        out.push_back(static_cast<std::uint8_t>(t & 0x7F));
        return out;
    };
    auto delay = [](std::uint32_t ticks) {
        Bytes out(ticks / 0x7F, 0x7F);
        if (ticks % 0x7F)
            out.push_back(static_cast<std::uint8_t>(ticks % 0x7F));
        return out;
    };
    auto too_large = [](std::uint64_t t, int pos) {
        return "\nDelta time " + std::to_string(t) + " too large, written as 268435455 at pos: " +
               std::to_string(pos) + "\n";
    };
    const Bytes end = bytes({0xFF, 0x2F, 0x00});
    const Bytes after_end(32, 0x00);  // room for the inline decode
    for (const Case& t : cases) {
        const Bytes tempo = bytes({0xFF, 0x51, 0x03, 0x00, t.b1, t.b2});
        std::uint64_t written = std::min<std::uint64_t>(t.scaled, largest_deltatime);
        std::string name = std::to_string(t.ticks) + " ticks at tempo " + std::to_string(t.b1 << 8 | t.b2);

        Converted r = convert_xmi(evnt(tempo + delay(t.ticks) + end + after_end));
        EXPECT_EQ(r.track(), bytes({0x00}) + tempo + vlq(written) + end) << "delay of " << name;
        EXPECT_EQ(r.messages, t.scaled > largest_deltatime ? too_large(t.scaled, 8) : "") << "delay of " << name;

        const Bytes note = bytes({0x90, 0x3C, 0x40});
        r = convert_xmi(evnt(tempo + bytes({0x00}) + note + vlq(t.ticks) + delay(t.ticks) + end + after_end));
        std::uint64_t rest = t.scaled - written;
        EXPECT_EQ(r.track(), bytes({0x00}) + tempo + bytes({0x00}) + note + vlq(written) +
                                 bytes({0x80, 0x3C, 0x7F}) + vlq(std::min<std::uint64_t>(rest, largest_deltatime)) +
                                 end)
            << "duration of " << name;
        std::string warnings;
        if (t.scaled > largest_deltatime)
            warnings = too_large(t.scaled, 15);
        if (rest > largest_deltatime)
            warnings += too_large(rest, 15);
        EXPECT_EQ(r.messages, warnings) << "duration of " << name;
    }
}

TEST(WriteDeltatime, EncodesVariableLengthQuantities)
{
    struct Case {
        std::uint32_t t;
        Bytes expected;
        bool warns;
    };
    for (const Case& t : {Case{0, bytes({0x00}), false}, Case{127, bytes({0x7F}), false},
                          Case{128, bytes({0x81, 0x00}), false}, Case{200, bytes({0x81, 0x48}), false},
                          Case{8192, bytes({0xC0, 0x00}), false},
                          Case{16383, bytes({0xFF, 0x7F}), false},
                          Case{16384, bytes({0x81, 0x80, 0x00}), false},
                          Case{0x1FFFFF, bytes({0xFF, 0xFF, 0x7F}), false},
                          Case{0x0FFFFFFF, bytes({0xFF, 0xFF, 0xFF, 0x7F}), false},
                          Case{0x10000000, bytes({0xFF, 0xFF, 0xFF, 0x7F}), true},
                          Case{0x80000000, bytes({0xFF, 0xFF, 0xFF, 0x7F}), true},
                          Case{0xFFFFFFFF, bytes({0xFF, 0xFF, 0xFF, 0x7F}), true}}) {
        Machine m;
        write_deltatime(m.c, m.out, t.t, 77);
        EXPECT_EQ(m.written(), t.expected) << t.t;
        EXPECT_EQ(!m.messages.contents().empty(), t.warns) << t.t;
    }
    Machine m;
    write_deltatime(m.c, m.out, 0x10000000, 77);
    EXPECT_EQ(text(m.messages), "\nDelta time 268435456 too large, written as 268435455 at pos: 77\n");
}

TEST(ReadDeltatime, SumsSmallBytesAndStepsBackOverTheStatus)
{
    struct Case {
        Bytes input;
        std::uint32_t ticks;
        std::uint64_t position;  // where the next event is read
        bool ended;
    };
    for (const Case& t : {
             Case{bytes({0x10, 0x08, 0x90}), 24, 2, false},
             Case{bytes({0x90, 0x3C}), 0, 0, false},  // no delay still moves back one byte
             Case{bytes({0x7F, 0x7F, 0x7F, 0x7F, 0xFF}), 508, 4, false},
             Case{bytes({0x7F, 0x7F, 0x0A, 0x80}), 264, 3, false},
             Case{bytes({0x05, 0x01}), 6, 1, true},  // ends with the input: one byte before the end
         }) {
        Machine m(t.input);
        bool ended = false;
        EXPECT_EQ(read_deltatime(m.in, ended), t.ticks);
        EXPECT_EQ(m.in.tell(), t.position);
        EXPECT_EQ(ended, t.ended);
    }
}

// With eight bytes at hand a delay is summed at once: every length from none
// to eight bytes and more, the largest bytes, against a plain sum.
TEST(ReadDeltatime, SumsEightBytesAtOnceAsOneByOne)
{
    for (int value : {0x00, 0x01, 0x7F}) {
        for (std::size_t length = 0; length <= 10; ++length) {
            Bytes input(length, static_cast<std::uint8_t>(value));
            input = input + bytes({0x90, 0x3C, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
            Machine m(input);
            bool ended = false;
            EXPECT_EQ(read_deltatime(m.in, ended), length * static_cast<std::uint32_t>(value))
                << length << " of " << value;
            EXPECT_EQ(m.in.tell(), length) << length << " of " << value;
        }
    }
    Machine mixed(bytes({0x01, 0x7F, 0x02, 0x40, 0x03, 0x7E, 0x04, 0xFF, 0x05, 0x06}));
    bool ended = false;
    EXPECT_EQ(read_deltatime(mixed.in, ended), 1u + 0x7F + 2 + 0x40 + 3 + 0x7E + 4);
    EXPECT_EQ(mixed.in.tell(), 7u);
}

TEST(ReadNotelength, ReadsAVariableLengthQuantity)
{
    struct Case {
        Bytes input;
        std::uint32_t ticks;
        std::uint64_t position;
    };
    for (const Case& t : {
             Case{bytes({0x30, 0x10, 0x00, 0x00}), 48, 1},
             Case{bytes({0x30}), 48, 1},
             Case{bytes({0x81, 0x00}), 128, 2},
             Case{bytes({0x83, 0x60, 0x05}), 480, 2},
             Case{bytes({0xFF, 0xFF, 0xFF, 0x7F}), 0x0FFFFFFF, 4},
             // longer than four bytes: the first four count, the rest is read over
             Case{bytes({0x81, 0x80, 0x80, 0x80, 0x80, 0x00, 0x05}), 1u << 21, 6},
             // cut off by the end of the input, after one byte to five
             Case{bytes({0x81}), 1, 1},
             Case{bytes({0x81, 0x82}), (1u << 7) | 2u, 2},
             Case{bytes({0xFF, 0xFF, 0xFF}), 0x1FFFFF, 3},
             Case{bytes({0x81, 0x80, 0x80, 0x80}), 1u << 21, 4},
             Case{bytes({0x81, 0x80, 0x80, 0x80, 0x80}), 1u << 21, 5},
             Case{bytes({}), 0, 0},
         }) {
        Machine m(t.input);
        EXPECT_EQ(read_notelength(m.in), t.ticks) << testing::PrintToString(t.input);
        EXPECT_EQ(m.in.tell(), t.position) << testing::PrintToString(t.input);
    }
}

// The branch-free reading of one or two bytes against a plain one, byte by
// byte, for every one- and two-byte duration and some longer ones.
// The track of a MIDI file as the converter writes it (every event with its
// status): each event's first byte at its tick, counted from the start.
std::vector<std::pair<std::uint64_t, int>> ticks_of(const Bytes& midi)
{
    std::vector<std::pair<std::uint64_t, int>> events;
    std::size_t at = 22;
    std::uint64_t tick = 0;
    auto quantity = [&] {
        std::uint64_t value = 0;
        while (midi.at(at) & 0x80)
            value = value << 7 | (midi[at++] & 0x7F);
        return value << 7 | midi[at++];
    };
    while (at < midi.size()) {
        tick += quantity();
        int status = midi[at++];
        events.emplace_back(tick, status);
        if (status == 0xFF) {
            ++at;
            at += quantity();
        } else if (status == 0xF0 || status == 0xF7) {
            at += quantity();
        } else {
            at += (status & 0xE0) == 0xC0 ? 1 : 2;
        }
    }
    return events;
}

Bytes game_speed(const Bytes& xmi)
{
    varnook_result r;
    EXPECT_EQ(varnook_convert_with(xmi.data(), xmi.size(), 0, VARNOOK_GAME_SPEED, &r), VARNOOK_OK);
    Bytes midi(r.midi, r.midi + r.midi_size);
    varnook_result_free(&r);
    return midi;
}

// At the game's speed an input tick lasts 1/120 s: each event on the output
// tick nearest its true time at 90 ticks a quarter note, whatever delays and
// tempos came before it.
TEST(GameSpeed, EveryEventOnTheTickNearestItsTrueTime)
{
    using Ticks = std::vector<std::pair<std::uint64_t, int>>;
    struct Case {
        const char* what;
        Bytes events;
        Ticks ticks;
    };
    const Bytes end = bytes({0xFF, 0x2F, 0x00});
    const Case cases[] = {
        // 750000 / 700000 ticks each: the seventh lands at 7.5, not at 7 as
        // seven delays rounded one by one add up.
        {"a factor that is not whole",
         bytes({0xFF, 0x51, 0x03, 0x0A, 0xAE, 0x60, 0x01, 0xC0, 0, 0x01, 0xC0, 1, 0x01, 0xC0, 2, 0x01, 0xC0, 3, 0x01,
                0xC0, 4, 0x01, 0xC0, 5, 0x01, 0xC0, 6}) + end,
         {{0, 0xFF}, {1, 0xC0}, {2, 0xC0}, {3, 0xC0}, {4, 0xC0}, {5, 0xC0}, {6, 0xC0}, {8, 0xC0}, {8, 0xFF}}},
        // A 2 s note, and at 1 s the tempo halves: the note ends at 2 s,
        // 90 ticks after the change, not 180 as its length at the note-on.
        {"a note across a tempo change",
         bytes({0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x90, 0x3C, 0x40, 0x81, 0x70, 0x78, 0xFF, 0x51, 0x03, 0x0F, 0x42,
                0x40, 0x7F, 0x71}) + end,
         {{0, 0xFF}, {0, 0x90}, {180, 0xFF}, {270, 0x80}, {360, 0xFF}}},
        // 0.75 ticks rounded to 1 at tempo 1000000; at 100000 the same
        // moment is 2.5 ticks back, and nothing goes back past the change.
        {"a faster tempo after a rounding up",
         bytes({0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x01, 0xFF, 0x51, 0x03, 0x01, 0x86, 0xA0, 0xC0, 0, 0x01, 0xC0, 1}) +
             end,
         {{0, 0xFF}, {1, 0xFF}, {1, 0xC0}, {6, 0xC0}, {6, 0xFF}}},
        // Before any tempo event a reader plays 500000: 1.5 ticks each.
        {"no tempo event", bytes({0xC0, 0, 0x01, 0xC0, 1, 0x01, 0xC0, 2, 0x01, 0xC0, 3}) + end,
         {{0, 0xC0}, {2, 0xC0}, {3, 0xC0}, {5, 0xC0}, {5, 0xFF}}},
    };
    for (const Case& t : cases) {
        Ticks got = ticks_of(game_speed(evnt(t.events)));
        EXPECT_EQ(got, t.ticks) << t.what;
    }
}

TEST(ShortNotelength, ReadsWhatAPlainReaderReadsUpToFourBytes)
{
    auto check = [](const Bytes& duration) {
        Bytes at_hand = duration;
        at_hand.resize(8, 0x00);
        std::size_t bytes = 0;
        std::uint32_t ticks = 0;
        bool taken = short_notelength(at_hand.data(), bytes, ticks);
        std::size_t plain_bytes = 0;
        std::uint32_t plain = 0;
        do
            plain = plain << 7 | (at_hand[plain_bytes] & 0x7Fu);
        while (at_hand[plain_bytes++] & 0x80 && plain_bytes < 5);
        if (plain_bytes > 4) {
            EXPECT_FALSE(taken) << testing::PrintToString(duration);
            return;
        }
        ASSERT_TRUE(taken) << testing::PrintToString(duration);
        EXPECT_EQ(bytes, plain_bytes) << testing::PrintToString(duration);
        EXPECT_EQ(ticks, plain) << testing::PrintToString(duration);
    };
    for (int first = 0; first < 256; ++first)
        for (int second = 0; second < 256; ++second)
            check(bytes({first, second}));
    for (int third : {0x00, 0x45, 0x7F, 0x80, 0xFF})
        for (int fourth : {0x00, 0x7F, 0x80})
            check(bytes({0xFF, 0x81, third, fourth}));
}

}  // namespace
