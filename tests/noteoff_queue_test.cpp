#include "fuzz/reference_queue.h"
#include "helpers.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>

using namespace varnook;
using namespace varnook_test;

namespace {

using Queue = std::vector<std::pair<char, std::uint32_t>>;

// Queues a record whose note number names it (A = 'A') with the given time.
void add(Conversion& c, char name, std::uint32_t time)
{
    c.event = 0x90;
    c.note = static_cast<std::uint8_t>(name);
    c.notelen = time;
    ASSERT_EQ(enqueue(c), 0);
}

// The records in queue order, with their times left, read from a copy.
Queue contents(const Conversion& c)
{
    NoteoffQueue copy = *c.queue;
    std::vector<entry> all;
    copy.take_due(0xFFFFFFFF, all);
    Queue out;
    for (const entry& e : all)
        out.emplace_back(static_cast<char>(e.note), e.notelength);
    return out;
}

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
        Machine m;
        for (auto [name, time] : t.added_before)
            add(m.c, name, time);
        ASSERT_EQ(contents(m.c), t.before);
        add(m.c, t.added.first, t.added.second);
        EXPECT_EQ(contents(m.c), t.after);
    }
}

TEST(Enqueue, TakesTheChannelFromTheStatusAndCountsVoices)
{
    Machine m;
    m.c.event = 0x9A;
    m.c.note = 0x24;
    m.c.notelen = 48;
    ASSERT_EQ(enqueue(m.c), 0);
    add(m.c, 'B', 24);
    add(m.c, 'C', 96);
    NoteoffQueue copy = *m.c.queue;
    std::vector<entry> all;
    copy.take_due(0xFFFFFFFF, all);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].channel, 0x0A);
    EXPECT_EQ(all[1].note, 0x24);
    EXPECT_EQ(contents(m.c), (Queue{{'B', 24}, {0x24, 48}, {'C', 96}}));
    EXPECT_EQ(m.c.voices, 3u);

    m.c.delta = 100;  // every note ends; the most voices stays
    write_time(m.c, m.out);
    EXPECT_EQ(m.c.queue->size(), 0u);
    EXPECT_EQ(m.c.voices, 3u);
}

TEST(Enqueue, FailsWithoutChangingAnything)
{
    Machine m;
    add(m.c, 'A', 5);
    m.c.queue_limit = 1;
    m.c.notelen = 3;
    EXPECT_EQ(enqueue(m.c), -1);
    EXPECT_EQ(contents(m.c), (Queue{{'A', 5}}));
    EXPECT_EQ(m.c.voices, 1u);
}

// The time left after the last note-off waits for the next event; it is
// written here, as the next event would, to show every delta time.
TEST(WriteTime, WritesNoteOffsWithinTheDelayAndLowersTheRest)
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
        Machine m;
        for (auto [name, time] : t.queue)
            add(m.c, name, time);
        m.c.delta = t.delta;
        write_time(m.c, m.out);
        write_pending(m.c, m.out);
        EXPECT_EQ(m.written(), t.written) << t.delta;
        EXPECT_EQ(contents(m.c), t.left);
    }
}

// An event left out writes nothing: its delay joins the next one, before the
// next note-off or event.
TEST(WriteTime, AddsTheTimeOfEventsLeftOut)
{
    Machine m;
    add(m.c, 'A', 10);
    m.c.pending = 5;
    m.c.delta = 12;
    write_time(m.c, m.out);
    EXPECT_EQ(m.written(), bytes({0x0F, 0x80, 'A', 0x7F}));
    EXPECT_EQ(m.c.pending, 2u);

    m.c.delta = 0x7F;
    write_time(m.c, m.out);
    EXPECT_EQ(m.written(), bytes({0x0F, 0x80, 'A', 0x7F}));
    EXPECT_EQ(m.c.pending, 0x81u);
    write_pending(m.c, m.out);
    EXPECT_EQ(m.written(), bytes({0x0F, 0x80, 'A', 0x7F, 0x81, 0x01}));
    EXPECT_EQ(m.c.pending, 0u);
}

TEST(WriteTime, NoteOffCarriesTheChannel)
{
    Machine m;
    m.c.event = 0x99;
    m.c.note = 0x24;
    m.c.notelen = 0;
    ASSERT_EQ(enqueue(m.c), 0);
    m.c.delta = 3;
    write_time(m.c, m.out);
    EXPECT_EQ(m.written(), bytes({0x00, 0x89, 0x24, 0x7F}));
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
