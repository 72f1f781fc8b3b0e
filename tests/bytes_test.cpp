// The file reader keeps a window of the file; whatever the reads and moves,
// it must deliver what the memory reader delivers.
#include "helpers.h"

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
        std::FILE* f = fmemopen(data.data(), data.size(), "rb");
        ASSERT_NE(f, nullptr);
        ByteReader file(f, chunk);
        ByteReader memory(data.data(), data.size());
        for (int step = 0; step < 20000; ++step) {
            int op = static_cast<int>(rng() % 10);
            if (op == 0) {  // back a little, as the event loop does
                std::uint64_t back = std::min<std::uint64_t>(memory.tell(), rng() % 300);
                file.seek(file.tell() - back);
                memory.seek(memory.tell() - back);
            } else if (op == 1) {  // anywhere, past the end too
                std::uint64_t to = rng() % (data.size() + 10);
                file.seek(to);
                memory.seek(to);
            } else {
                ASSERT_EQ(file.get(), memory.get()) << "chunk " << chunk << " step " << step;
            }
            ASSERT_EQ(file.tell(), memory.tell());
            ASSERT_EQ(file.met_end(), memory.met_end());
        }
        std::fclose(f);
    }
}

TEST(ByteReader, CopiesMissingBytesAsFF)
{
    Bytes data = bytes({1, 2, 3});
    ByteReader in(data.data(), data.size());
    ByteWriter out;
    in.seek(1);
    in.copy_to(&out, 4);
    in.copy_to(nullptr, 1);
    EXPECT_EQ(out.contents(), bytes({2, 3, 0xFF, 0xFF}));
    EXPECT_TRUE(in.met_end());
    EXPECT_EQ(in.tell(), 3u);
}

}  // namespace
