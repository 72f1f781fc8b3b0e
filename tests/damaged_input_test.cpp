// The bundled example, damaged in every way a download or an extraction tool
// damages files: cut off at every byte, and single bytes changed at a spread
// of positions. Every version converts to completion or is refused, and a
// completed output is always a valid MIDI file.
#include "command.h"
#include "helpers.h"
#include "midi_grammar.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <unistd.h>

using namespace varnook_test;

namespace {

class DamagedExample : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ifstream f(VARNOOK_EXAMPLE, std::ios::binary);
        example.assign(std::istreambuf_iterator<char>(f), {});
        ASSERT_GT(example.size(), 100u);
        char name[] = "/tmp/varnook-damaged-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        null = std::fopen("/dev/null", "w");
    }
    void TearDown() override
    {
        std::fclose(null);
        std::remove((dir + "/in.xmi").c_str());
        std::remove((dir + "/out.mid").c_str());
        rmdir(dir.c_str());
    }

    // Runs the whole program on the input; checks the status and the output.
    void convert(const Bytes& input, const std::string& what)
    {
        std::string in = dir + "/in.xmi", out = dir + "/out.mid";
        std::remove(out.c_str());
        std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(input.data()),
                                                  static_cast<std::streamsize>(input.size()));
        char* argv[] = {const_cast<char*>("varnook"), in.data(), out.data(), nullptr};
        int status = varnook::run(3, argv, null, null);
        ASSERT_TRUE(status == 0 || status == 1) << what << ": status " << status;
        std::ifstream f(in, std::ios::binary);
        EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(f), {}), input) << what << ": input changed";
        if (status != 0)
            return;
        std::ifstream o(out, std::ios::binary);
        Bytes output(std::istreambuf_iterator<char>(o), {});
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
