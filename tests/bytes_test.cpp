// The file reader keeps a window of the file; whatever the reads and moves,
// it must deliver what the memory reader delivers.
#include "helpers.h"
#include "system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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
        ByteReader file_reader(f, chunk);
        ByteReader memory_reader(data.data(), data.size());
        Input file = file_reader.cursor();
        Input memory = memory_reader.cursor();
        std::uint64_t furthest = 0;  // the reader keeps what lies within reach behind it
        for (int step = 0; step < 20000 && !memory_reader.met_end(); ++step) {
            int op = static_cast<int>(rng() % 10);
            furthest = std::max(furthest, memory.tell());
            if (op == 0) {  // back to the start of an event, as the event loop does
                std::uint64_t to = furthest - std::min<std::uint64_t>(furthest, rng() % 300);
                file.seek(to);
                memory.seek(to);
            } else if (op == 2) {  // an event's bytes
                std::size_t n = rng() % 260;
                ASSERT_EQ(file.ensure(n), memory.ensure(n));
                if (memory_reader.met_end())
                    break;
                ByteWriter from_file, from_memory;
                Output to_file = from_file.cursor(), to_memory = from_memory.cursor();
                copy(file, to_file, n);
                copy(memory, to_memory, n);
                from_file.take_back(to_file);
                from_memory.take_back(to_memory);
                ASSERT_EQ(from_file.contents(), from_memory.contents());
            } else {
                ASSERT_EQ(file.get(), memory.get()) << "chunk " << chunk << " step " << step;
            }
            ASSERT_EQ(file.tell(), memory.tell());
            ASSERT_EQ(file_reader.met_end(), memory_reader.met_end());
        }
        ASSERT_TRUE(memory_reader.met_end()) << "the walk reached the end";
        EXPECT_EQ(file_reader.length(), data.size());
        EXPECT_EQ(memory_reader.length(), data.size());
        std::fclose(f);
    }
}

TEST(ByteReader, EnsureMeetsTheEndWithoutMoving)
{
    Bytes data = bytes({1, 2, 3});
    ByteReader reader(data.data(), data.size());
    Input in = reader.cursor();
    in.seek(1);
    EXPECT_TRUE(in.ensure(2));
    EXPECT_FALSE(reader.met_end());
    EXPECT_FALSE(in.ensure(3));
    EXPECT_TRUE(reader.met_end());
    EXPECT_EQ(in.tell(), 1u);
    EXPECT_EQ(in.get(), 2);
}

// In memory, the output grows as it is written, with the same bytes
// whatever the first room.
TEST(ByteWriter, MemoryGrowsAndHandsOverItsBlock)
{
    for (std::size_t expected : {std::size_t{1}, std::size_t{100000}}) {
        ByteWriter writer(expected);
        Output out = writer.cursor();
        Bytes sent;
        for (std::size_t i = 0; i < 300000; ++i) {
            out.put(static_cast<std::uint8_t>(i * 13));
            sent.push_back(static_cast<std::uint8_t>(i * 13));
        }
        writer.take_back(out);
        ASSERT_EQ(writer.size(), sent.size());
        std::uint8_t* block = writer.release();
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(Bytes(block, block + sent.size()), sent);
        std::free(block);
        EXPECT_EQ(writer.size(), 0u);
    }
}

// An event far longer than the window, as a long system exclusive event is:
// from a file of unknown length (a pipe) the window grows with the bytes
// read; from one of known length the event is found whole without being
// read, and copied or passed over through the window. Either way it is
// found cut off when the file ends first.
TEST(ByteReader, LongEventsPassThroughASmallWindow)
{
    Bytes data(200000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7);
    std::FILE* f = temporary_file();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
    for (bool length_known : {false, true}) {
        std::rewind(f);
        ByteReader reader(f, 16);
        if (length_known)
            reader.know_length(data.size());
        Input in = reader.cursor();
        ASSERT_TRUE(in.has(150000));
        EXPECT_EQ(in.end - in.at >= 150000, !length_known) << "held only when the length is unknown";
        ByteWriter writer;
        Output out = writer.cursor();
        copy(in, out, 150000);
        writer.take_back(out);
        EXPECT_EQ(writer.contents(), Bytes(data.begin(), data.begin() + 150000));
        EXPECT_FALSE(in.has(50001));
        EXPECT_TRUE(in.pass(20000));
        EXPECT_EQ(in.get(), data[170000]);
        EXPECT_FALSE(in.pass(30000));
        EXPECT_EQ(reader.length(), data.size());
    }
    std::fclose(f);
}

// The first byte of 0x80 or more of a long event, looked for ahead without
// moving: from a file of known length the bytes beyond the window are read
// ahead and read again, the window untouched.
TEST(ByteReader, FindsTheFirstHighByteAheadAndStays)
{
    Bytes data(200000, 0x41);
    data[150000] = 0xF7;
    std::FILE* f = temporary_file();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
    for (bool length_known : {false, true}) {
        std::rewind(f);
        ByteReader reader(f, 16);
        if (length_known)
            reader.know_length(data.size());
        Input in = reader.cursor();
        ASSERT_TRUE(in.ensure(4));
        in.skip(4);
        for (std::uint64_t n : {std::uint64_t{10}, std::uint64_t{149996}, std::uint64_t{149997},
                                std::uint64_t{190000}}) {
            ASSERT_TRUE(in.has(n));
            int byte = 0;
            EXPECT_EQ(first_high_byte(in, n, byte), n <= 149996 ? n : 149996) << n;
            EXPECT_EQ(byte, n <= 149996 ? 0 : 0xF7) << n;
            EXPECT_EQ(in.tell(), 4u);
        }
        ByteWriter writer;
        Output out = writer.cursor();
        copy(in, out, 190000);
        writer.take_back(out);
        EXPECT_EQ(writer.contents(), Bytes(data.begin() + 4, data.begin() + 190004)) << length_known;
        EXPECT_FALSE(reader.failed());
    }
    std::fclose(f);
}

}  // namespace
