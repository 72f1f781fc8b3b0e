// The file reader keeps a window of the file; whatever the reads and moves,
// it must deliver what the memory reader delivers.
#include "helpers.h"
#include "system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace varnook;
using namespace varnook_test;

namespace {

TEST(ByteReader, FileAndMemoryAgreeAcrossChunkBoundaries)
{
    Bytes data(3000);
    std::mt19937 rng(7);
    for (auto& b : data)
        b = static_cast<std::uint8_t>(rng());
    for (std::size_t chunk : {1u, 2u, 16u, 700u, 5000u}) {
        std::FILE* f = reading_stream(data);
        ASSERT_NE(f, nullptr);
        ByteReader file(f, chunk);
        ByteReader memory(data.data(), data.size());
        std::uint64_t furthest = 0;  // the reader keeps what lies within reach behind it
        for (int step = 0; step < 20000 && !memory.met_end(); ++step) {
            int op = static_cast<int>(rng() % 10);
            furthest = std::max(furthest, memory.tell());
            if (op == 0) {  // back to the start of an event, as the event loop does
                std::uint64_t to = furthest - std::min<std::uint64_t>(furthest, rng() % 300);
                file.seek(to);
                memory.seek(to);
            } else if (op == 1) {  // over a chunk length
                std::size_t n = rng() % 6;
                file.skip(n);
                memory.skip(n);
            } else if (op == 2) {  // an event's bytes
                std::size_t n = rng() % 260;
                ASSERT_EQ(file.ensure(n), memory.ensure(n));
                if (memory.met_end())
                    break;
                ByteWriter from_file, from_memory;
                file.copy_to(&from_file, n);
                memory.copy_to(&from_memory, n);
                ASSERT_EQ(from_file.contents(), from_memory.contents());
            } else {
                ASSERT_EQ(file.get(), memory.get()) << "chunk " << chunk << " step " << step;
            }
            ASSERT_EQ(file.tell(), memory.tell());
            ASSERT_EQ(file.met_end(), memory.met_end());
        }
        ASSERT_TRUE(memory.met_end()) << "the walk reached the end";
        EXPECT_EQ(file.length(), data.size());
        EXPECT_EQ(memory.length(), data.size());
        std::fclose(f);
    }
}

TEST(ByteReader, EnsureMeetsTheEndWithoutMoving)
{
    Bytes data = bytes({1, 2, 3});
    ByteReader in(data.data(), data.size());
    in.seek(1);
    EXPECT_TRUE(in.ensure(2));
    EXPECT_FALSE(in.met_end());
    EXPECT_FALSE(in.ensure(3));
    EXPECT_TRUE(in.met_end());
    EXPECT_EQ(in.tell(), 1u);
    EXPECT_EQ(in.get(), 2);
}

}  // namespace
