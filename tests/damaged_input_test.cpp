// The bundled example, damaged in every way a download or an extraction tool
// damages files: cut off at every byte, and single bytes changed at a spread
// of positions. Every version converts to completion or is refused, and a
// completed output is always a valid MIDI file.
#include "command.h"
#include "helpers.h"
#include "midi_grammar.h"
#include "system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace varnook_test;

namespace {

class DamagedExample : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ifstream f(VARNOOK_EXAMPLE, std::ios::binary);
        example.assign(std::istreambuf_iterator<char>(f), {});
        ASSERT_GT(example.size(), 100u);
        dir = temporary_folder("varnook-damaged-");
        null = std::fopen(null_device(), "w");
    }
    void TearDown() override
    {
        std::fclose(null);
        std::filesystem::remove_all(path_of(dir));
    }

    // Runs the whole program on the input; checks the status and the output.
    void convert(const Bytes& input, const std::string& what)
    {
        std::string in = dir + "/in.xmi", out = dir + "/out.mid";
        std::filesystem::remove(path_of(out));
        write_file(in, input);
        char* argv[] = {const_cast<char*>("varnook"), in.data(), out.data(), nullptr};
        int status = varnook::run(3, argv, null, null);
        ASSERT_TRUE(status == 0 || status == 1) << what << ": status " << status;
        EXPECT_EQ(read_file(in), input) << what << ": input changed";
        if (status != 0)
            return;
        Bytes output = read_file(out);
        ASSERT_GE(output.size(), 23u) << what;
        std::uint32_t length = std::uint32_t(output[18]) << 24 | std::uint32_t(output[19]) << 16 |
                               std::uint32_t(output[20]) << 8 | output[21];
        EXPECT_EQ(length, output.size() - 22) << what;
        EXPECT_EQ(midi_grammar::problem_in(output), "") << what;
        ++completed;
    }

    Bytes example;
    std::string dir;
    std::FILE* null = nullptr;
    std::size_t completed = 0;
};

TEST_F(DamagedExample, EveryPrefixConvertsOrIsRefused)
{
    for (std::size_t n = 0; n <= example.size(); ++n)
        convert(Bytes(example.begin(), example.begin() + static_cast<std::ptrdiff_t>(n)),
                "prefix of " + std::to_string(n));
    // Every prefix that holds the tag and its length converts.
    EXPECT_EQ(completed, example.size() + 1 - 64);
}

TEST_F(DamagedExample, EverySingleByteChangeConvertsOrIsRefused)
{
    for (std::size_t at = 0; at < example.size(); at += 3) {
        for (int value : {0x00, 0x7F, 0x80, 0x90, 0xF0, 0xFF, example[at] ^ 0x01}) {
            Bytes damaged = example;
            damaged[at] = static_cast<std::uint8_t>(value);
            convert(damaged, "byte " + std::to_string(at) + " = " + std::to_string(value));
        }
    }
    EXPECT_GT(completed, 0u);
}

}  // namespace
