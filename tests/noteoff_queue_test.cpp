#include "fuzz/reference_queue.h"
#include "helpers.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>

using namespace varnook;
using namespace varnook_test;

namespace {

using Queue = std::vector<std::pair<char, std::uint32_t>>;

// The queue as the event loop holds it, in its state, over a conversion in
// memory.
struct Held {
    explicit Held(std::size_t limit = std::numeric_limits<std::size_t>::max())
        : s{m.in, m.out, NoteoffQueue(limit), {}, 0, 0, Loop::Stop::no, 0} {}
    Machine m;
    Loop s;

    // Starts a note whose number names it (A = 'A') with the given time.
    bool add(char name, std::uint32_t time, std::uint8_t status = 0x90)
    {
        return s.queue.add(time, status, static_cast<std::uint8_t>(name));
    }
    void delay(std::uint32_t delta) { write_noteoffs(m.c, s, delta); }
    // The time left, written as the next event would write it.
    void write_pending() { varnook::write_pending(m.c, s); }
    Bytes written()
    {
        m.out = s.out;
        return m.written();
    }
    // The notes in queue order, with their times left, read from a copy.
    Queue contents() const
    {
        NoteoffQueue copy = s.queue;
        Queue out;
        copy.take_all([&](const entry& e) { out.emplace_back(static_cast<char>(e.note), e.notelength); });
        return out;
    }
};

TEST(Enqueue, OrdersByTimeAndPlacesTiesAfterAFirstRecordOnly)
{
    struct Case {
        Queue added_before;  // in this order, giving the queue before
        Queue before;
        std::pair<char, std::uint32_t> added;
        Queue after;
    };
    for (const Case& t : {
             Case{{}, {}, {'A', 5}, {{'A', 5}}},
             Case{{{'A', 7}}, {{'A', 7}}, {'B', 5}, {{'B', 5}, {'A', 7}}},
             Case{{{'A', 5}}, {{'A', 5}}, {'B', 5}, {{'A', 5}, {'B', 5}}},
             Case{{{'A', 5}, {'B', 5}}, {{'A', 5}, {'B', 5}}, {'C', 5}, {{'A', 5}, {'C', 5}, {'B', 5}}},
             Case{{{'B', 5}, {'C', 5}, {'A', 3}}, {{'A', 3}, {'B', 5}, {'C', 5}}, {'D', 5},
                  {{'A', 3}, {'D', 5}, {'B', 5}, {'C', 5}}},
             Case{{{'A', 3}, {'B', 5}}, {{'A', 3}, {'B', 5}}, {'C', 9}, {{'A', 3}, {'B', 5}, {'C', 9}}},
         }) {
        Held h;
        for (auto [name, time] : t.added_before)
            ASSERT_TRUE(h.add(name, time));
        ASSERT_EQ(h.contents(), t.before);
        ASSERT_TRUE(h.add(t.added.first, t.added.second));
        EXPECT_EQ(h.contents(), t.after);
    }
}

TEST(StartNote, TakesTheChannelFromTheStatusAndCountsVoices)
{
    Held h;
    ASSERT_TRUE(h.add(0x24, 48, 0x9A));
    ASSERT_TRUE(h.add('B', 24));
    ASSERT_TRUE(h.add('C', 96));
    EXPECT_EQ(h.contents(), (Queue{{'B', 24}, {0x24, 48}, {'C', 96}}));
    EXPECT_EQ(h.s.queue.most_sounding(), 3u);

    h.delay(100);  // every note ends; the most voices stays
    EXPECT_EQ(h.written(), bytes({0x18, 0x80, 'B', 0x7F, 0x18, 0x8A, 0x24, 0x7F, 0x30, 0x80, 'C', 0x7F}));
    EXPECT_EQ(h.contents(), Queue{});
    EXPECT_EQ(h.s.queue.most_sounding(), 3u);
}

TEST(StartNote, FailsAtTheLimitWithoutChangingAnything)
{
    Held h(1);
    ASSERT_TRUE(h.add('A', 5));
    EXPECT_FALSE(h.add('B', 3));
    EXPECT_EQ(h.contents(), (Queue{{'A', 5}}));
    EXPECT_EQ(h.s.queue.most_sounding(), 1u);
}

// The time left after the last note-off waits for the next event; it is
// written here, as the next event would, to show every delta time.
TEST(WriteNoteoffs, WritesNoteOffsWithinTheDelayAndLowersTheRest)
{
    struct Case {
        Queue queue;
        std::uint32_t delta;
        Bytes written;
        Queue left;
    };
    for (const Case& t : {
             Case{{}, 0, bytes({0x00}), {}},
             Case{{}, 200, bytes({0x81, 0x48}), {}},
             Case{{{'<', 48}}, 24, bytes({0x18}), {{'<', 24}}},
             Case{{{'<', 24}}, 30, bytes({0x18, 0x80, '<', 0x7F, 0x06}), {}},
             Case{{{'A', 10}, {'B', 10}}, 10,
                  bytes({0x0A, 0x80, 'A', 0x7F, 0x00, 0x80, 'B', 0x7F, 0x00}), {}},
             Case{{{'$', 0}}, 7, bytes({0x00, 0x80, '$', 0x7F, 0x07}), {}},  // a zero-length note
             Case{{{'A', 5}, {'B', 20}}, 12, bytes({0x05, 0x80, 'A', 0x7F, 0x07}), {{'B', 8}}},
         }) {
        Held h;
        for (auto [name, time] : t.queue)
            ASSERT_TRUE(h.add(name, time));
        h.delay(t.delta);
        h.write_pending();
        EXPECT_EQ(h.written(), t.written) << t.delta;
        EXPECT_EQ(h.contents(), t.left);
    }
}

// An event left out writes nothing: its delay joins the next one, before the
// next note-off or event.
TEST(WriteNoteoffs, AddsTheTimeOfEventsLeftOut)
{
    Held h;
    ASSERT_TRUE(h.add('A', 10));
    h.s.pending = 5;
    h.delay(12);
    EXPECT_EQ(h.written(), bytes({0x0F, 0x80, 'A', 0x7F}));
    EXPECT_EQ(h.s.pending, 2u);

    h.delay(0x7F);
    EXPECT_EQ(h.written(), bytes({0x0F, 0x80, 'A', 0x7F}));
    EXPECT_EQ(h.s.pending, 0x81u);
    h.write_pending();
    EXPECT_EQ(h.written(), bytes({0x0F, 0x80, 'A', 0x7F, 0x81, 0x01}));
}

// While the heap holds the notes, its note-offs come through the same
// writing, in queue order: a thousand notes, each ending sooner than the
// last but deep in a long list, send all to the heap.
TEST(WriteNoteoffs, WritesTheHeapsNoteOffsInOrder)
{
    Held h;
    for (std::uint32_t n = 0; n < 1000; ++n)
        ASSERT_TRUE(h.add(static_cast<char>(n % 100), 1000 + n));
    ASSERT_TRUE(h.s.queue.in_heap());
    h.delay(1001);
    EXPECT_EQ(h.written(), bytes({0x87, 0x68, 0x80, 0, 0x7F, 0x01, 0x80, 1, 0x7F}));
    EXPECT_EQ(h.s.pending, 0u);
    EXPECT_EQ(h.contents().size(), 998u);
}

// Many notes, many ties, delays between them: the queue ends exactly the
// notes the plain list ends, in the same order.
TEST(NoteoffQueue, AgreesWithThePlainListOnRandomNotesAndDelays)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 20; ++round) {
        Bytes ops(4000);
        for (std::uint8_t& b : ops)
            b = static_cast<std::uint8_t>(rng());
        // Mostly notes in some rounds, so that hundreds sound at once.
        if (round % 2)
            for (std::size_t i = 0; i < ops.size(); i += 2)
                ops[i] |= rng() % 8 ? 1 : 0;
        EXPECT_EQ(varnook_reference::compare_queues(ops.data(), ops.size()), "") << "round " << round;
    }
}

}  // namespace
