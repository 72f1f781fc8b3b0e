/*
 * Tests the step that turns event data into a standard MIDI track: finding the event-data tag,
 * sizing one event by its status byte, and converting whole inputs. find_event_data leaves the
 * reader just past the tag. size_event measures one event and names an action, which apply_effects
 * turns into a size and warnings tagged with a given position. convert_xmi runs the search and the
 * conversion, and reports output bytes, messages, progress text, voice and instrument counts and
 * an outcome. Expected tracks are written by hand, and one test checks the converter against the
 * separate strict reader in midi_grammar.
 */
#include "helpers.h"
#include "midi_grammar.h"
#include "system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace varnook;
using namespace varnook_test;

namespace {

// The search matches the tag one byte at a time. On a mismatch it moves on without testing the
// mismatching byte as a new start, so a tag beginning on that byte is missed. "EEEVNT" is still
// found because the third E starts a fresh match.
TEST(FindEventData, FindsTheFirstTagTheSearchCanSee)
{
    struct Case {
        std::string input;
        bool found;
        std::uint64_t after;  // position right after the tag
    };
    for (const Case& t : {
             // In the second case the tag ends at 28: FORM and its four length bytes take eight
             // bytes, then XDIR, INFO, "CAT " and XMID take four bytes each before EVNT. The
             // escape \x0e stops before X because X is no hex digit.
             Case{"EVNT", true, 4},
             Case{"FORM\x01\x02\x03\x0eXDIRINFOCAT XMIDEVNTxxxx", true, 28},
             Case{"EEVNT", false, 0},   // the second E broke the match and is not tested
             Case{"EVEVNT", false, 0},  // so is the E after E V
             Case{"EVNEVNT", false, 0},
             Case{"EEEVNT", true, 6},  // found at the third E
             Case{"EXEVNT", true, 6},  // found at the second E
             Case{"EEVNT..EVNT", true, 11},
             Case{"", false, 0},
             Case{"EVN", false, 0},
         }) {
        // An empty input and the three-byte prefix "EVN" both end with no match.
        Bytes input(t.input.begin(), t.input.end());
        Machine m(input);
        EXPECT_EQ(find_event_data(m.reader), t.found) << t.input;
        // The position is checked only on success; a failed search makes no promise about where
        // the cursor stops.
        if (t.found) {
            EXPECT_EQ(m.reader.cursor().tell(), t.after) << t.input;
        }
    }
}

// Each case gives the bytes after the status byte as input and the status byte as an argument, so
// the reader holds only the rest, yet the size counts the status byte. Sizes include every length
// byte: F0 81 00 has length 128 in two bytes, so 1 + 2 + 128 = 131, and FF 07 81 00 adds the type
// byte for 132. A data byte of 0x80 or more makes the event incomplete, sized by the bytes before
// it. Running out of input gives cut_off with size 0.
TEST(SizeEvent, SizesEveryStatusAndMetaTypeAndSaysWhatThePassDoes)
{
    using A = Action;
    struct Case {
        Bytes event;  // status byte and what follows it
        Action action;
        std::size_t size;
        // An empty string means no warning is expected.
        const char* warning;
    };
    // A fifth length byte makes a system exclusive event incomplete after its status and four
    // length bytes, size 5, and a meta event after status, type and four length bytes, size 6. An
    // unlisted meta type below 0x80 is copied with a warning at any length. A listed type with a
    // length other than the table's is passed over, and type 21 with length 1 is passed over
    // silently. An end-of-track with data still ends the track, sized with its data. Warnings
    // print types in hex without leading zeros.
    const Case cases[] = {
        {bytes({0x80, 0x3C, 0x40}), A::copy, 3, ""},
        {bytes({0x9F, 0x3C, 0x40}), A::copy, 3, ""},
        {bytes({0xA0, 0x3C, 0x40}), A::copy, 3, ""},
        {bytes({0xBF, 0x07, 0x64}), A::copy, 3, ""},
        {bytes({0xC0, 0x05}), A::copy, 2, ""},
        {bytes({0xDF, 0x05}), A::copy, 2, ""},
        {bytes({0xE0, 0x00, 0x40}), A::copy, 3, ""},
        // Data bytes of 0x80 or more: the event ends where the next one starts.
        {bytes({0x90, 0x3C, 0x90}), A::incomplete, 2, ""},
        {bytes({0xB0, 0xFF}), A::incomplete, 1, ""},
        {bytes({0xC0, 0x80}), A::incomplete, 1, ""},
        {bytes({0xE0, 0x00}), A::cut_off, 0, ""},
        // System exclusive: F0 or F7, a variable-length length, the data.
        {bytes({0xF0, 0x03, 0x41, 0x10, 0xF7}), A::copy, 5, ""},
        {bytes({0xF7, 0x01, 0xF7}), A::copy, 3, ""},
        {bytes({0xF0, 0x81, 0x00}), A::copy, 3 + 128, ""},
        {bytes({0xF0, 0xFF, 0xFF, 0xFF, 0x7F}), A::copy, 5 + 0x0FFFFFFF, ""},  // cut off: found when copied
        // Data bytes below 0x80, and an F7 only at the end.
        {bytes({0xF0, 0x03, 0x80, 0x81, 0xF7}), A::pass_over, 5, "\nSystem exclusive data out of range at pos: 300\n"},
        {bytes({0xF0, 0x03, 0x41, 0xF7, 0x10}), A::pass_over, 5, "\nSystem exclusive data out of range at pos: 300\n"},
        {bytes({0xF7, 0x02, 0x90, 0x3C}), A::pass_over, 4, "\nSystem exclusive data out of range at pos: 300\n"},
        {bytes({0xF0, 0x03, 0x41, 0x10, 0xFF}), A::pass_over, 5, "\nSystem exclusive data out of range at pos: 300\n"},
        {bytes({0xF0, 0x00}), A::copy, 2, ""},
        {bytes({0xF0, 0x03, 0x80}), A::copy, 5, ""},  // cut off before its end: not judged
        {bytes({0xF0, 0x80, 0x80, 0x80, 0x80, 0x00}), A::incomplete, 5, ""},  // a fifth length byte
        {bytes({0xF0}), A::cut_off, 0, ""},
        {bytes({0xF0, 0x81}), A::cut_off, 0, ""},
        // Meta events: the table's types with the table's lengths.
        {bytes({0xFF, 0x00, 0x02, 0x00, 0x01}), A::copy, 5, ""},
        {bytes({0xFF, 0x01, 0x05}), A::copy, 8, ""},
        {bytes({0xFF, 0x04, 0x00}), A::copy, 3, ""},
        {bytes({0xFF, 0x07, 0x81, 0x00}), A::copy, 4 + 128, ""},
        {bytes({0xFF, 0x20, 0x01, 0x05}), A::copy, 4, ""},
        {bytes({0xFF, 0x21, 0x01, 0x00}), A::pass_over, 4, ""},
        {bytes({0xFF, 0x2F, 0x00}), A::end_track, 3, ""},
        {bytes({0xFF, 0x2F, 0x02, 0x00, 0x00}), A::end_track, 5, ""},
        {bytes({0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}), A::copy, 6, ""},
        {bytes({0xFF, 0x51, 0x03, 0x07}), A::cut_off, 0, ""},
        {bytes({0xFF, 0x51, 0x03, 0x00, 0x00, 0x00}), A::pass_over, 6, "\nTempo 0 ignored at pos: 300\n"},
        {bytes({0xFF, 0x54, 0x05, 0x77, 0x3B, 0x3B, 0x1D, 0x63}), A::copy, 8, ""},
        {bytes({0xFF, 0x54, 0x05, 0x18, 0x00, 0x00, 0x00, 0x00}), A::pass_over, 8,
         "\nSMPTE offset out of range at pos: 300\n"},
        {bytes({0xFF, 0x54, 0x05, 0x00, 0x00, 0x00, 0x00}), A::cut_off, 0, ""},
        {bytes({0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08}), A::copy, 7, ""},
        {bytes({0xFF, 0x58, 0x04, 0x04, 0x1D, 0x18, 0x08}), A::pass_over, 7,
         "\nTime signature out of range at pos: 300\n"},
        {bytes({0xFF, 0x59, 0x02, 0xF9, 0x01}), A::copy, 5, ""},
        {bytes({0xFF, 0x59, 0x02, 0x08, 0x00}), A::pass_over, 5, "\nKey signature out of range at pos: 300\n"},
        {bytes({0xFF, 0x59, 0x02}), A::cut_off, 0, ""},
        {bytes({0xFF, 0x7F, 0x02}), A::copy, 5, ""},
        {bytes({0xFF, 0x0A, 0x01}), A::copy, 4, "\nUnknown meta event: A at pos: 300\n"},
        // A listed type with another length, or a type of 0x80 or more.
        {bytes({0xFF, 0x51, 0x02}), A::pass_over, 5, "\nUnknown meta event: 51 at pos: 300\n"},
        {bytes({0xFF, 0x00, 0x00}), A::pass_over, 3, "\nUnknown meta event: 0 at pos: 300\n"},
        {bytes({0xFF, 0x21, 0x02}), A::pass_over, 5, "\nUnknown meta event: 21 at pos: 300\n"},
        {bytes({0xFF, 0x90, 0x01}), A::pass_over, 4, "\nUnknown meta event: 90 at pos: 300\n"},
        {bytes({0xFF, 0x01, 0x80, 0x80, 0x80, 0x80}), A::incomplete, 6, ""},
        {bytes({0xFF}), A::cut_off, 0, ""},
        {bytes({0xFF, 0x01}), A::cut_off, 0, ""},
        // F1 to FE are no events of a MIDI file: sized like meta events.
        {bytes({0xF5, 0x2F, 0x00}), A::pass_over, 3, "\nUnknown event: F5 at pos: 300\n"},
        {bytes({0xF1, 0x58, 0x04}), A::pass_over, 7, "\nUnknown event: F1 at pos: 300\n"},
        {bytes({0x10}), A::not_event, 0, "\nUnknown event: 10 at pos: 300\n"},
        {bytes({0x00}), A::not_event, 0, "\nUnknown event: 0 at pos: 300\n"},
    };
    for (const Case& t : cases) {
        Machine m(Bytes(t.event.begin() + 1, t.event.end()));
        // 300 is the position printed in every warning, so each expected warning ends in "at pos:
        // 300".
        Sized sized = apply_effects(m.c, size_event(m.in, t.event[0]), 300);
        EXPECT_EQ(sized.action, t.action) << testing::PrintToString(t.event);
        EXPECT_EQ(sized.size, t.size) << testing::PrintToString(t.event);
        EXPECT_EQ(text(m.messages), t.warning) << testing::PrintToString(t.event);
    }
}

// Only events sized as complete change state. A program change marks its program unless its status
// is C9. An incomplete or cut-off one marks nothing.
TEST(SizeEvent, MakesTheSideEffectsOfCompleteEventsOnly)
{
    struct Case {
        Bytes event;
        int marked;  // program number marked in use, or -1
    };
    for (const Case& t : {Case{bytes({0xC0, 0x05}), 5}, Case{bytes({0xC8, 0x7F}), 127},
                          Case{bytes({0xC9, 0x05}), -1},  // percussion channel
                          Case{bytes({0xC0, 0x80}), -1}, Case{bytes({0xC0, 0xFF}), -1},
                          Case{bytes({0xC0}), -1}}) {
        Machine m(Bytes(t.event.begin() + 1, t.event.end()));
        apply_effects(m.c, size_event(m.in, t.event[0]), 0);
        // Exactly one program is expected to be counted when one is marked and none otherwise, so
        // a stray mark elsewhere also fails.
        EXPECT_EQ(count_instruments(m.c), t.marked < 0 ? 0u : 1u);
        if (t.marked >= 0) {
            EXPECT_EQ(m.c.instrument[t.marked], 1);
        }
    }

    struct Effect {
        Bytes event;
        float faktor;  // the factor after it
    };
    // A tempo of 500000 (07 A1 20) sets the factor to 1.5. The same bytes with a length of 2 or 4,
    // or after status F4, leave the factor at its starting 1.0.
    for (const Effect& t : {
             Effect{bytes({0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}), 1.5f},
             Effect{bytes({0xFF, 0x51, 0x04, 0x07, 0xA1, 0x20, 0x00}), 1.0f},  // other lengths: no tempo
             Effect{bytes({0xFF, 0x51, 0x02, 0x07, 0xA1}), 1.0f},
             Effect{bytes({0xF4, 0x51, 0x03, 0x07, 0xA1, 0x20}), 1.0f},  // not a meta event
         }) {
        Machine m(Bytes(t.event.begin() + 1, t.event.end()));
        apply_effects(m.c, size_event(m.in, t.event[0]), 0);
        // 1.5 and 1.0 are exact in binary floating point, so an exact comparison holds here.
        EXPECT_EQ(m.c.faktor, t.faktor) << testing::PrintToString(t.event);
    }
}

// The output is a 22-byte header whose last four bytes give the track length 4, then the track
// itself: a zero delay and an end-of-track. The event data starts at position 8, so progress shows
// the one event at 8 and the end position at 11.
TEST(Convert, MinimalFileIsTwentySixBytes)
{
    Converted r = convert_xmi(evnt(bytes({0xFF, 0x2F, 0x00})));
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.output, bytes({0x4D, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0, 0x61, 0x4D, 0x54,
                               0x72, 0x6B, 0, 0, 0, 4, 0x00, 0xFF, 0x2F, 0x00}));
    EXPECT_EQ(r.progress, "000008 Bytes processed\r000011 Bytes processed\r");
    EXPECT_EQ(r.messages, "");
}

TEST(Convert, WritesTracksEventByEvent)
{
    struct Case {
        const char* name;
        Bytes events;
        Bytes track;
        const char* messages;
        std::size_t voices;
    };
    // First case: the note on key 3C lasts 0x30 = 48 ticks. The delay bytes 10 and 08 add up to 24
    // and the next delay 1E is 30, so the note-off falls 24 ticks into it and leaves 6. Likewise
    // 7F 7F 10 after an 8-tick note is 270, written as 8 and then 262, which is 82 06. Events with
    // no delay between them get a zero delta. The delays of events left out add to the next delay
    // kept, as 02 + 03 + 01 = 06 in the case with a listed meta type of another length.
    const Case cases[] = {
        {"a note ends within the next delay", bytes({0x90, 0x3C, 0x64, 0x30, 0x10, 0x08, 0xB0, 0x07, 0x64,
                                                     0x1E, 0xFF, 0x2F, 0x00}),
         track({0x90, 0x3C, 0x64, 0x18, 0xB0, 0x07, 0x64, 0x18, 0x80, 0x3C, 0x7F, 0x06, 0xFF, 0x2F,
                0x00}),
         "", 1},
        {"a long delay after a note", bytes({0x90, 0x3C, 0x40, 0x08, 0x7F, 0x7F, 0x10, 0xFF, 0x2F, 0x00}),
         track({0x90, 0x3C, 0x40, 0x08, 0x80, 0x3C, 0x7F, 0x82, 0x06, 0xFF, 0x2F, 0x00}), "", 1},
        {"four notes with ties", bytes({0x90, 0x3C, 0x40, 0x05, 0x90, 0x40, 0x40, 0x0A, 0x90, 0x43, 0x40,
                                        0x05, 0x90, 0x48, 0x40, 0x0A, 0x10, 0xFF, 0x2F, 0x00}),
         track({0x90, 0x3C, 0x40, 0x00, 0x90, 0x40, 0x40, 0x00, 0x90, 0x43, 0x40, 0x00, 0x90, 0x48, 0x40,
                0x05, 0x80, 0x3C, 0x7F, 0x00, 0x80, 0x43, 0x7F, 0x05, 0x80, 0x48, 0x7F, 0x00, 0x80, 0x40,
                0x7F, 0x06, 0xFF, 0x2F, 0x00}),
         "", 4},
        {"a tempo change while a note sounds",
         bytes({0x90, 0x3C, 0x40, 0x0A, 0x04, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x08, 0xFF, 0x2F, 0x00}),
         track({0x90, 0x3C, 0x40, 0x04, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x06, 0x80, 0x3C, 0x7F, 0x00,
                0xFF, 0x2F, 0x00}),
         "", 1},
        {"a second chunk after the end of track",
         bytes({0x90, 0x3C, 0x40, 0x20, 0x04, 0xFF, 0x2F, 0x00, 0x46, 0x4F, 0x52, 0x4D, 0x00, 0x00, 0x00,
                0x0E, 0x58, 0x4D, 0x49, 0x44, 0x45, 0x56, 0x4E, 0x54, 0x00, 0x00, 0x00, 0x02, 0x90}),
         track({0x90, 0x3C, 0x40, 0x04, 0x80, 0x3C, 0x7F, 0x00, 0xFF, 0x2F, 0x00}), "", 1},
        {"notes still sounding end at the end of track",
         bytes({0x90, 0x3C, 0x40, 0x20, 0x90, 0x40, 0x40, 0x10, 0x04, 0xFF, 0x2F, 0x00}),
         track({0x90, 0x3C, 0x40, 0x00, 0x90, 0x40, 0x40, 0x04, 0x80, 0x40, 0x7F, 0x00, 0x80, 0x3C, 0x7F,
                0x00, 0xFF, 0x2F, 0x00}),
         "", 2},
        {"system exclusive and meta events copied whole",
         bytes({0xF0, 0x03, 0x41, 0x10, 0xF7, 0x01, 0xFF, 0x01, 0x05, 'h', 'e', 'l', 'l', 'o', 0x00, 0xFF,
                0x7F, 0x02, 0x11, 0x22, 0xFF, 0x00, 0x02, 0x00, 0x01, 0xFF, 0x20, 0x01, 0x05, 0xFF, 0x2F,
                0x00}),
         track({0xF0, 0x03, 0x41, 0x10, 0xF7, 0x01, 0xFF, 0x01, 0x05, 'h', 'e', 'l', 'l', 'o', 0x00, 0xFF,
                0x7F, 0x02, 0x11, 0x22, 0x00, 0xFF, 0x00, 0x02, 0x00, 0x01, 0x00, 0xFF, 0x20, 0x01, 0x05,
                0x00, 0xFF, 0x2F, 0x00}),
         "", 0},
        {"a port event is left out",
         bytes({0xC0, 0x05, 0x02, 0xFF, 0x21, 0x01, 0x00, 0xB0, 0x07, 0x64, 0x00, 0xFF, 0x2F, 0x00}),
         track({0xC0, 0x05, 0x02, 0xB0, 0x07, 0x64, 0x00, 0xFF, 0x2F, 0x00}), "", 0},
        {"the delay after a port event is kept",
         bytes({0xFF, 0x21, 0x01, 0x00, 0x10, 0x90, 0x3C, 0x40, 0x20, 0x04, 0xFF, 0x2F, 0x00}),
         bytes({0x10, 0x90, 0x3C, 0x40, 0x04, 0x80, 0x3C, 0x7F, 0x00, 0xFF, 0x2F, 0x00}), "", 1},
        {"event data starting with a delay",
         bytes({0x10, 0x90, 0x3C, 0x40, 0x08, 0x04, 0xFF, 0x2F, 0x00}),
         bytes({0x10, 0x90, 0x3C, 0x40, 0x04, 0x80, 0x3C, 0x7F, 0x00, 0xFF, 0x2F, 0x00}),
         "\nUnknown event: 10 at pos: 8\n", 1},
        {"an unlisted meta type is copied by its own length",
         bytes({0xB0, 0x07, 0x64, 0x02, 0xFF, 0x0A, 0x01, 0x00, 0x03, 0xFF, 0x2F, 0x00}),
         track({0xB0, 0x07, 0x64, 0x02, 0xFF, 0x0A, 0x01, 0x00, 0x03, 0xFF, 0x2F, 0x00}),
         "\nUnknown meta event: A at pos: 12\n", 0},
        {"an unlisted meta type first, and after a leading delay",
         bytes({0xFF, 0x0A, 0x01, 0x00, 0x05, 0xFF, 0x0B, 0x00, 0x00, 0xFF, 0x2F, 0x00}),
         track({0xFF, 0x0A, 0x01, 0x00, 0x05, 0xFF, 0x0B, 0x00, 0x00, 0xFF, 0x2F, 0x00}),
         "\nUnknown meta event: A at pos: 8\n\nUnknown meta event: B at pos: 13\n", 0},
        {"a listed meta type with another length is left out, its delay kept",
         bytes({0xB0, 0x07, 0x64, 0x02, 0xFF, 0x51, 0x02, 0x07, 0xA1, 0x03, 0xFF, 0x00, 0x00, 0x01, 0xFF,
                0x2F, 0x00}),
         track({0xB0, 0x07, 0x64, 0x06, 0xFF, 0x2F, 0x00}),
         "\nUnknown meta event: 51 at pos: 12\n\nUnknown meta event: 0 at pos: 18\n", 0},
        {"a meta type of 0x80 or more is left out",
         bytes({0xFF, 0x90, 0x01, 0x00, 0x02, 0xFF, 0x2F, 0x00}), bytes({0x02, 0xFF, 0x2F, 0x00}),
         "\nUnknown meta event: 90 at pos: 8\n", 0},
        {"status bytes F1 to FE are left out, even with type 2F",
         bytes({0xF5, 0x2F, 0x00, 0x05, 0xFF, 0x2F, 0x00}), bytes({0x05, 0xFF, 0x2F, 0x00}),
         "\nUnknown event: F5 at pos: 8\n", 0},
        {"a note-on cut short by the next status byte",
         bytes({0x90, 0x3C, 0x90, 0x3E, 0x40, 0x08, 0x04, 0xFF, 0x2F, 0x00}),
         track({0x90, 0x3E, 0x40, 0x04, 0x80, 0x3E, 0x7F, 0x00, 0xFF, 0x2F, 0x00}),
         "\nIncomplete event: 90 at pos: 8\n", 1},
        {"a program change cut short marks no instrument",
         bytes({0xC0, 0xB0, 0x07, 0x64, 0x00, 0xFF, 0x2F, 0x00}), track({0xB0, 0x07, 0x64, 0x00, 0xFF, 0x2F, 0x00}),
         "\nIncomplete event: C0 at pos: 8\n", 0},
        {"a length beyond four bytes: the next pass starts after the fourth",
         bytes({0xB0, 0x07, 0x64, 0x01, 0xF0, 0x80, 0x80, 0x80, 0x80, 0x05, 0xB0, 0x07, 0x64, 0x00, 0xFF,
                0x2F, 0x00}),
         track({0xB0, 0x07, 0x64, 0x06, 0xB0, 0x07, 0x64, 0x00, 0xFF, 0x2F, 0x00}),
         "\nIncomplete event: F0 at pos: 12\n\nUnknown event: 5 at pos: 17\n", 0},
        {"system exclusive data of 128 bytes", []() {
             // The length 81 00 is 128: 127 bytes of 0x01 and a closing F7.
             Bytes e = bytes({0xF0, 0x81, 0x00}) + Bytes(127, 0x01) + bytes({0xF7});
             return e + bytes({0xFF, 0x2F, 0x00});
         }(),
         []() {
             Bytes e = bytes({0xF0, 0x81, 0x00}) + Bytes(127, 0x01) + bytes({0xF7});
             // The expected track has its own zero delta first and a zero delay before the
             // end-of-track, since the input has none there.
             return bytes({0x00}) + e + bytes({0x00, 0xFF, 0x2F, 0x00});
         }(),
         "", 0},
        {"an F7 event is copied like F0", bytes({0xF7, 0x02, 0x43, 0xF7, 0x01, 0xFF, 0x2F, 0x00}),
         track({0xF7, 0x02, 0x43, 0xF7, 0x01, 0xFF, 0x2F, 0x00}), "", 0},
        {"an end-of-track event with data is written without it",
         bytes({0xB0, 0x07, 0x64, 0x00, 0xFF, 0x2F, 0x02, 0x01, 0x02}),
         track({0xB0, 0x07, 0x64, 0x00, 0xFF, 0x2F, 0x00}), "", 0},
        {"no event data", bytes({}), track({0xFF, 0x2F, 0x00}),
         "\nEnd of input before end-of-track at pos: 8\n", 0},
        {"a port event at the very end", bytes({0xFF, 0x21, 0x01, 0x00}), track({0xFF, 0x2F, 0x00}),
         "\nEnd of input before end-of-track at pos: 12\n", 0},
        {"an event cut off by the end", bytes({0xB0, 0x07}), track({0xFF, 0x2F, 0x00}),
         "\nEvent cut off by the end of input at pos: 8\n\nEnd of input before end-of-track at pos: 10\n", 0},
        {"a program change cut off by the end", bytes({0xC0}), track({0xFF, 0x2F, 0x00}),
         "\nEvent cut off by the end of input at pos: 8\n\nEnd of input before end-of-track at pos: 9\n", 0},
        {"a meta event cut off before its type", bytes({0xB0, 0x07, 0x64, 0x00, 0xFF}),
         track({0xB0, 0x07, 0x64, 0x00, 0xFF, 0x2F, 0x00}),
         "\nEvent cut off by the end of input at pos: 12\n\nEnd of input before end-of-track at pos: 13\n", 0},
        {"a system exclusive event cut off", bytes({0xF0, 0x05, 0x41, 0x10}), track({0xFF, 0x2F, 0x00}),
         "\nEvent cut off by the end of input at pos: 8\n\nEnd of input before end-of-track at pos: 12\n", 0},
        {"the end-of-track event cut off", bytes({0xB0, 0x07, 0x64, 0x00, 0xFF, 0x2F}),
         track({0xB0, 0x07, 0x64, 0x00, 0xFF, 0x2F, 0x00}),
         "\nEvent cut off by the end of input at pos: 12\n\nEnd of input before end-of-track at pos: 14\n", 0},
        {"a note-on cut off is not queued", bytes({0x90, 0x3C, 0x40, 0x08, 0x04, 0x90, 0x3E}),
         track({0x90, 0x3C, 0x40, 0x04, 0x80, 0x3C, 0x7F, 0x00, 0xFF, 0x2F, 0x00}),
         "\nEvent cut off by the end of input at pos: 13\n\nEnd of input before end-of-track at pos: 15\n", 1},
        {"no end of track", bytes({0x90, 0x3C, 0x40, 0x08, 0x04}),
         track({0x90, 0x3C, 0x40, 0x04, 0x80, 0x3C, 0x7F, 0x00, 0xFF, 0x2F, 0x00}),
         "\nEnd of input before end-of-track at pos: 13\n", 1},
        {"a duration cut off by the end", bytes({0x90, 0x3C, 0x40, 0x81}),
         track({0x90, 0x3C, 0x40, 0x00, 0x80, 0x3C, 0x7F, 0x00, 0xFF, 0x2F, 0x00}),
         "\nEnd of input before end-of-track at pos: 12\n", 1},
        {"a duration longer than four bytes",
         bytes({0x90, 0x3C, 0x40, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x05, 0x02, 0xFF, 0x2F, 0x00}),
         track({0x90, 0x3C, 0x40, 0x00, 0x80, 0x3C, 0x7F, 0x02, 0xFF, 0x2F, 0x00}), "", 1},
        {"a tempo of zero is left out and keeps the factor",
         bytes({0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x0A, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xFF,
                0x2F, 0x00}),
         track({0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x1E, 0xFF, 0x2F, 0x00}), "\nTempo 0 ignored at pos: 15\n", 0},
        {"events out of range are left out, their delays kept",
         bytes({0xF0, 0x03, 0x80, 0x81, 0xF7, 0x01, 0xFF, 0x59, 0x02, 0x08, 0x00, 0x02, 0xFF, 0x54, 0x05, 0x00,
                0x3C, 0x00, 0x00, 0x00, 0x04, 0xFF, 0x58, 0x04, 0x04, 0xFF, 0x18, 0x08, 0x08, 0xF0, 0x02, 0x41,
                0xF7, 0x10, 0xFF, 0x2F, 0x00}),
         bytes({0x0F, 0xF0, 0x02, 0x41, 0xF7, 0x10, 0xFF, 0x2F, 0x00}),
         "\nSystem exclusive data out of range at pos: 8\n\nKey signature out of range at pos: 14\n"
         "\nSMPTE offset out of range at pos: 20\n\nTime signature out of range at pos: 29\n", 0},
        {"a delta time beyond four bytes",
         bytes({0xFF, 0x51, 0x03, 0x00, 0x00, 0x01, 0x7F, 0x7F, 0x7F, 0xFF, 0x2F, 0x00}),
         track({0xFF, 0x51, 0x03, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0x00}),
         "\nDelta time 285750000 too large, written as 268435455 at pos: 8\n", 0},
    };
    // "a length beyond four bytes": F0 at 12 is incomplete after 80 80 80 80, and the next pass
    // reads 05 at 17 as an unknown event that still counts as delay, so 01 and 05 give 06. "a
    // tempo of zero": at factor 1.5 each delay 0A becomes 15, and 30 is 1E. "a delta time beyond
    // four bytes": tempo 1 turns the delay 7F 7F 7F = 381 into 285,750,000, above 268,435,455, the
    // largest value four length bytes can hold, FF FF FF 7F.
    for (const Case& t : cases) {
        Converted r = convert_xmi(evnt(t.events));
        // A failed outcome ends the whole test here and skips the remaining cases.
        ASSERT_EQ(r.outcome, Outcome::completed) << t.name;
        EXPECT_EQ(r.output, whole_file(t.track)) << t.name;
        EXPECT_EQ(r.messages, t.messages) << t.name;
        // A note-on that is cut off adds no voice: in "a note-on cut off is not queued" only the
        // first of two notes counts.
        EXPECT_EQ(r.voices, t.voices) << t.name;
    }
}

// The converter and the tests' strict reader, written apart, must agree on
// every content: an event is copied exactly when the reader takes it.
TEST(Convert, CopiesAnEventExactlyWhenTheStrictReaderTakesItsContent)
{
    // A zero delay and an end-of-track: a copied event is followed by exactly these, and a
    // left-out event leaves only these.
    const Bytes end = bytes({0x00, 0xFF, 0x2F, 0x00});
    std::size_t copied = 0, left_out = 0;
    auto check = [&](const Bytes& event) {
        Converted r = convert_xmi(evnt(event + end));
        // The event is judged inside a track after a zero delta, as it would sit in a file. An
        // empty problem string means the reader accepts it.
        bool taken = midi_grammar::problem_in(whole_file(track({}) + event + end)).empty();
        EXPECT_EQ(r.output, whole_file(taken ? track({}) + event + end : end)) << testing::PrintToString(event);
        // Counting both outcomes lets the checks at the end show that each branch ran often.
        ++(taken ? copied : left_out);
    };
    // Every pair a, b goes through a key signature and a two-byte system exclusive event, F0 for
    // even a and F7 for odd a. The single value a goes through the time signature's second data
    // byte, the tempo's low byte (a zero tempo included) and each SMPTE field.
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            check(bytes({0xFF, 0x59, 0x02, a, b}));
            check(bytes({a % 2 ? 0xF7 : 0xF0, 0x02, a, b}));
        }
        check(bytes({0xFF, 0x58, 0x04, 0x04, a, 0x18, 0x08}));
        check(bytes({0xFF, 0x51, 0x03, 0x00, 0x00, a}));
        // Each field of an SMPTE offset through every value, the others in
        // range, at each frame rate.
        for (int rate : {0x00, 0x20, 0x40, 0x60})
            for (int field = 0; field < 5; ++field) {
                Bytes smpte = bytes({0xFF, 0x54, 0x05, rate, 0x00, 0x00, 0x00, 0x00});
                // The first SMPTE byte carries the frame rate in bits 5 and 6 with the hour below
                // them. XOR with the rate keeps the rate for a = 0 while a still covers all 256
                // byte values. The cast is needed because the bytes are 8-bit.
                smpte[3 + field] = static_cast<std::uint8_t>(field == 0 ? a ^ rate : a);
                check(smpte);
            }
    }
    // The key signature loop alone runs 65,536 checks; these floors make sure both sides are well
    // exercised.
    EXPECT_GT(copied, 1000u);
    EXPECT_GT(left_out, 1000u);
}

// C9 10 is on channel 9 and C1 05 repeats program 5, so only programs 5 and 0x7F count. C3 80 is
// incomplete, and neither it nor the 80 00 after it reaches the track.
TEST(Convert, CountsProgramsOnceOutsideThePercussionChannel)
{
    Converted r = convert_xmi(evnt(bytes({0xC9, 0x10, 0x00, 0xC0, 0x05, 0x00, 0xC1, 0x05, 0x00, 0xC2, 0x7F,
                                          0x00, 0xC3, 0x80, 0x00, 0xFF, 0x2F, 0x00})));
    EXPECT_EQ(r.instruments, 2u);
    EXPECT_EQ(r.track(), track({0xC9, 0x10, 0x00, 0xC0, 0x05, 0x00, 0xC1, 0x05, 0x00, 0xC2, 0x7F, 0x00,
                                0xFF, 0x2F, 0x00}));
}

// Each event's start position is printed, then the position where reading stopped.
TEST(Convert, PrintsOneProgressLinePerEventAndTheEndPosition)
{
    struct Case {
        const char* name;
        Bytes input;
        std::vector<int> lines;
    };
    // In the cut-off case, B0 07 64 starts at 8, its delay is at 11, and 90 3C at 12 is cut off,
    // so the last line is the input length 14. After a port event at 8 only 8 and 12 appear,
    // because nothing follows it. Empty data and cut-off length bytes both print 8 twice.
    const Case cases[] = {
        // The last delay stops at the second byte after the end of track.
        {"bytes after the end of track",
         evnt(bytes({0xB0, 0x07, 0x64, 0x00, 0xFF, 0x2F, 0x00, 0x01, 0x90, 0x00})), {8, 12, 17}},
        {"an event cut off: the input's length", evnt(bytes({0xB0, 0x07, 0x64, 0x00, 0x90, 0x3C})),
         {8, 12, 14}},
        {"no event after a port event", evnt(bytes({0xFF, 0x21, 0x01, 0x00})), {8, 12}},
        {"empty event data", evnt(bytes({})), {8, 8}},
        {"length bytes cut off", bytes({'E', 'V', 'N', 'T', 0, 0}), {8, 8}},
    };
    for (const Case& t : cases) {
        std::string expected;
        // Positions are padded to six digits. This padding covers only values below 100, which is
        // all these cases use.
        for (int n : t.lines)
            expected += (n < 10 ? "00000" : "0000") + std::to_string(n) + " Bytes processed\r";
        EXPECT_EQ(convert_xmi(t.input).progress, expected) << t.name;
    }
}

// 999,990 bytes of junk put the tag at 999,990, so the event data begins at 999,998. The events
// start at 999,998, 1,000,002 and 1,000,006, and reading ends at 1,000,009: the number widens
// instead of wrapping.
TEST(Convert, ProgressGrowsToSevenDigits)
{
    Bytes junk(999990, 'x');
    Converted r = convert_xmi(junk + evnt(bytes({0xB0, 0x07, 0x64, 0x00, 0xB0, 0x07, 0x64, 0x00, 0xFF, 0x2F, 0x00})));
    EXPECT_EQ(r.progress, "999998 Bytes processed\r1000002 Bytes processed\r1000006 Bytes processed\r"
                          "1000009 Bytes processed\r");
}

// 20000 four-byte events give 80,000 bytes. With the leading zero delta and the three-byte
// end-of-track that makes 80,004 = 0x13884, so the length field at bytes 18 to 21 reads 00 01 38
// 84.
TEST(Convert, FillsAllFourBytesOfALongTrackLength)
{
    Bytes events;
    for (int i = 0; i < 20000; ++i)
        events = events + bytes({0xB0, 0x07, 0x64, 0x00});
    Converted r = convert_xmi(evnt(events + bytes({0xFF, 0x2F, 0x00})));
    ASSERT_EQ(r.output.size(), 22u + 1 + 80000 + 3);
    EXPECT_EQ(Bytes(r.output.begin() + 18, r.output.begin() + 22), bytes({0x00, 0x01, 0x38, 0x84}));
    // Each progress line is 23 characters: six digits, " Bytes processed" and a carriage return.
    // There are 20,002 lines: the 20,000 events, the end-of-track and the final position.
    EXPECT_EQ(r.progress.size(), 20002u * 23);
}

// With Limits{1} the first note's note-off is queued and the second note-on is still written.
// Queuing its note-off then fails, which ends the run with that message.
TEST(Convert, StopsAtTheFirstNoteWithoutMemory)
{
    Converted r = convert_xmi(
        evnt(bytes({0x90, 0x3C, 0x40, 0x10, 0x00, 0x90, 0x40, 0x40, 0x10, 0x00, 0xFF, 0x2F, 0x00})), Limits{1});
    EXPECT_EQ(r.outcome, Outcome::out_of_memory);
    EXPECT_EQ(r.messages, "\nno memory for queue-entry available!\n");
    // Written so far, with the placeholder track length.
    EXPECT_EQ(r.output, Bytes(header_template, header_template + 22) +
                            bytes({0x00, 0x90, 0x3C, 0x40, 0x00, 0x90, 0x40, 0x40}));
}

// A note-on whose duration runs over 600 bytes is taken by the general pass,
// which reads the duration after copying the event. Read from a file in
// small blocks, the reader drops the event's bytes meanwhile: the note-off
// still names the note's channel and key, as from memory.
TEST(Convert, ANoteReadOnPastTheBytesAtHandEndsItsOwnKey)
{
    // The duration takes 4 + 600 + 1 bytes, far more than a 16-byte block holds. The expected
    // track shows it as one tick, and the following delay 02 leaves one more tick before the end.
    Bytes duration = bytes({0x80, 0x80, 0x80, 0x81}) + Bytes(600, 0x80) + bytes({0x00});
    Bytes xmi = Bytes(1000, 'x') + evnt(bytes({0x93, 0x3C, 0x40}) + duration + bytes({0x02, 0xFF, 0x2F, 0x00}));
    std::FILE* f = temporary_file();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(xmi.data(), 1, xmi.size(), f), xmi.size());
    // Reading starts at offset 0, where 1000 bytes of junk come before the tag.
    std::rewind(f);
    ByteReader reader(f, 16);
    ByteWriter midi, messages;
    // convert expects the reader to be already past the tag, so the search has to run first.
    ASSERT_TRUE(find_event_data(reader));
    EXPECT_EQ(convert(reader, midi, messages, nullptr, Limits{}).outcome, Outcome::completed);
    std::fclose(f);
    Converted from_memory = convert_xmi(xmi);
    // The file-read output must match the output converted from memory byte for byte.
    EXPECT_EQ(midi.contents(), from_memory.output);
    // The note-off 83 3C keeps the channel 3 and key 3C of the note-on 93 3C.
    EXPECT_EQ(from_memory.track(), track({0x93, 0x3C, 0x40, 0x01, 0x83, 0x3C, 0x7F, 0x01, 0xFF, 0x2F, 0x00}));
}

// At tempo 1 a note of 400 ticks would last 300,000,000 ticks: it lasts the
// largest delta time, with a warning that names the note-on at 17, and its
// note-off falls within the delay of the event at 22, which stays whole.
TEST(Convert, EndsANoteTooLongAtTheLargestDeltaTime)
{
    Bytes padding;
    for (int i = 0; i < 10; ++i)
        padding = padding + bytes({0xB0, 0x07, 0x64, 0x00});
    // Positions: the tempo is at 8, B0 at 14, and the note-on at 17 with duration 83 10 = 400. B0
    // at 22 is followed by the delay 7F 7F 7F 7F = 508.
    Bytes input = evnt(bytes({0xFF, 0x51, 0x03, 0x00, 0x00, 0x01, 0xB0, 0x07, 0x64, 0x90, 0x3C, 0x40, 0x83,
                              0x10, 0xB0, 0x07, 0x64, 0x7F, 0x7F, 0x7F, 0x7F}) +
                       padding + bytes({0xFF, 0x2F, 0x00}));
    Converted r = convert_xmi(input);
    // At tempo 1, 400 ticks become 300,000,000, above 268,435,455 = 0x0FFFFFFF. The note lasts
    // that long instead, and the warning names the note-on's position.
    EXPECT_EQ(r.messages, "\nDelta time 300000000 too large, written as 268435455 at pos: 17\n");
    // 508 ticks of delay are 381,000,000: 268,435,455 before the note-off,
    // 112,564,545 after it.
    Bytes expected = bytes({0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x01, 0x00, 0xB0, 0x07, 0x64, 0x00, 0x90, 0x3C,
                            0x40, 0x00, 0xB0, 0x07, 0x64, 0xFF, 0xFF, 0xFF, 0x7F, 0x80, 0x3C, 0x7F, 0xB5, 0xD6,
                            0xB2, 0x41});
    Bytes track = r.track();
    // Only the start of the track is compared. A shorter track keeps its length instead of being
    // padded with zeros.
    track.resize(std::min(track.size(), expected.size()));
    // B5 D6 B2 41 encodes 112,564,545: 53·2^21 + 86·2^14 + 50·128 + 65.
    EXPECT_EQ(track, expected);
}

}  // namespace
