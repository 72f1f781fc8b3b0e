// Runs the built program on small files and compares everything it leaves
// behind: the output file, standard output, the error stream, the exit
// status, and the input, which must never change.
#include "command.h"
#include "helpers.h"
#include "midi_grammar.h"
#include "system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <limits>

#ifndef _WIN32
#include <sys/resource.h>
#endif

using namespace varnook;
using namespace varnook_test;

namespace {

const std::string banner = "\nvarnook version 1.0Beta\nWritten by the varnook project (see the README)\n\n";

std::string report(const std::string& in, const std::string& out, std::size_t size, int instruments,
                   int voices)
{
    return "\n\nInput  XMI-File:       " + in + "\nOutput MID-File:       " + out +
           "\nSize of MID-File:      " + std::to_string(size) +
           "\nNumber of instruments: " + std::to_string(instruments) +
           "\nMaximum number\nof voices at a time:   " + std::to_string(voices) + "\n";
}

std::string progress(std::initializer_list<const char*> positions)
{
    std::string out;
    for (const char* p : positions)
        out += std::string(p) + " Bytes processed\r";
    return out;
}

bool exists(const std::string& path)
{
    return std::filesystem::exists(path_of(path));
}

// Standard output or the error stream as the program wrote it, newlines
// back to LF: on Windows, text mode writes each as CR LF.
std::string from_text_mode(const Bytes& written)
{
    std::string text;
    for (std::size_t i = 0; i < written.size(); ++i) {
        char ch = static_cast<char>(written[i]);
        if (on_windows && ch == '\r' && i + 1 < written.size() && written[i + 1] == '\n')
            continue;
        if (on_windows && ch == '\n' && (i == 0 || written[i - 1] != '\r'))
            ADD_FAILURE() << "a newline without CR, at " << i;
        text += ch;
    }
    return text;
}

struct Result {
    int status;
    std::string out;
    std::string err;
};

// A scratch directory in which the program runs; file names are relative
// to it, as a user would type them.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override { dir = temporary_folder("varnook-e2e-"); }
    void TearDown() override { std::filesystem::remove_all(path_of(dir)); }

    std::string path(const std::string& name) const { return dir + "/" + name; }
    void put(const std::string& name, const Bytes& data) const { write_file(path(name), data); }
    Bytes get(const std::string& name) const { return read_file(path(name)); }

    // Runs varnook with these arguments and checks that the input, when
    // given, is unchanged afterwards.
    Result run(const std::vector<std::string>& args) const
    {
        Bytes input_before = args.empty() ? Bytes() : read_file(path(args[0]));
        int status = run_program(VARNOOK_BINARY, args, dir, path("stdout.txt"), path("stderr.txt"));
        Result r{status, from_text_mode(get("stdout.txt")), from_text_mode(get("stderr.txt"))};
        if (!args.empty()) {
            EXPECT_EQ(read_file(path(args[0])), input_before) << "the input changed";
        }
        return r;
    }

    std::string dir;
};

TEST_F(EndToEnd, ConvertsTheMinimalFile)
{
    put("in.xmi", evnt(bytes({0xFF, 0x2F, 0x00})));
    Result r = run({"in.xmi", "out.mid"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner + progress({"000008", "000011"}) + report("in.xmi", "out.mid", 26, 0, 0));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(get("out.mid"), bytes({0x4D, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0, 0x61, 0x4D, 0x54,
                                     0x72, 0x6B, 0, 0, 0, 4, 0x00, 0xFF, 0x2F, 0x00}));
}

TEST_F(EndToEnd, ConvertsTheBundledExample)
{
    put("tune.xmi", read_file(VARNOOK_EXAMPLE));
    Result r = run({"tune.xmi", "tune.mid"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    Bytes output = get("tune.mid");
    ASSERT_GT(output.size(), 22u);
    EXPECT_EQ(Bytes(output.begin(), output.begin() + 14), Bytes(header_template, header_template + 14));
    EXPECT_NE(r.out.find(progress({"000132"}) + report("tune.xmi", "tune.mid", output.size(), 2, 2)),
              std::string::npos);
}

TEST_F(EndToEnd, ConvertsIrregularInputWithWarnings)
{
    struct Case {
        const char* name;
        Bytes events;
        Bytes track;
        std::string progress;
        const char* err;
        int instruments, voices;
    };
    const Case cases[] = {
        {"port event before a delay", bytes({0xFF, 0x21, 0x01, 0x00, 0x10, 0x90, 0x3C, 0x40, 0x05, 0xFF, 0x2F, 0x00}),
         bytes({0x10, 0x90, 0x3C, 0x40, 0x00, 0x80, 0x3C, 0x7F, 0x00, 0xFF, 0x2F, 0x00}),
         progress({"000008", "000013", "000017", "000020"}), "", 0, 1},
        {"unknown meta event", bytes({0xB0, 0x07, 0x64, 0x02, 0xFF, 0x0A, 0x01, 0x00, 0xFF, 0x2F, 0x00}),
         bytes({0x00, 0xB0, 0x07, 0x64, 0x02, 0xFF, 0x0A, 0x01, 0x00, 0x00, 0xFF, 0x2F, 0x00}),
         progress({"000008", "000012", "000016", "000019"}), "\nUnknown meta event: A at pos: 12\n", 0, 0},
        {"unknown meta event first", bytes({0xFF, 0x0A, 0x01, 0x00, 0xC0, 0x05, 0x00, 0xFF, 0x2F, 0x00}),
         bytes({0x00, 0xFF, 0x0A, 0x01, 0x00, 0x00, 0xC0, 0x05, 0x00, 0xFF, 0x2F, 0x00}),
         progress({"000008", "000012", "000015", "000018"}), "\nUnknown meta event: A at pos: 8\n", 1, 0},
        {"data bytes of 0x80 or more", bytes({0xC0, 0x80, 0x00, 0xC2, 0x05, 0x00, 0xFF, 0x2F, 0x00}),
         bytes({0x00, 0xC2, 0x05, 0x00, 0xFF, 0x2F, 0x00}), progress({"000008", "000009", "000011", "000014", "000017"}),
         "\nIncomplete event: C0 at pos: 8\n\nIncomplete event: 80 at pos: 9\n", 1, 0},
        {"duration longer than four bytes",
         bytes({0x90, 0x3C, 0x40, 0x81, 0x80, 0x80, 0x80, 0x80, 0x00, 0x02, 0xFF, 0x2F, 0x00}),
         bytes({0x00, 0x90, 0x3C, 0x40, 0x02, 0x80, 0x3C, 0x7F, 0x00, 0xFF, 0x2F, 0x00}),
         progress({"000008", "000018", "000021"}), "", 0, 1},
        {"tempo of zero", bytes({0xFF, 0x51, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xFF, 0x2F, 0x00}),
         bytes({0x0A, 0xFF, 0x2F, 0x00}),
         progress({"000008", "000015", "000018"}), "\nTempo 0 ignored at pos: 8\n", 0, 0},
        {"delta time too large", bytes({0xFF, 0x51, 0x03, 0x00, 0x00, 0x01, 0x7F, 0x7F, 0x7F, 0xFF, 0x2F, 0x00}),
         bytes({0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0x00}),
         progress({"000008", "000017", "000020"}),
         "\nDelta time 285750000 too large, written as 268435455 at pos: 8\n", 0, 0},
        {"an event cut off by the end of the input", bytes({0x90, 0x3C, 0x40, 0x08, 0x04, 0x90, 0x3E}),
         bytes({0x00, 0x90, 0x3C, 0x40, 0x04, 0x80, 0x3C, 0x7F, 0x00, 0xFF, 0x2F, 0x00}),
         progress({"000008", "000013", "000015"}),
         "\nEvent cut off by the end of input at pos: 13\n\nEnd of input before end-of-track at pos: 15\n", 0, 1},
        {"empty event data", bytes({}), bytes({0x00, 0xFF, 0x2F, 0x00}), progress({"000008", "000008"}),
         "\nEnd of input before end-of-track at pos: 8\n", 0, 0},
    };
    for (const Case& t : cases) {
        put("in.xmi", evnt(t.events));
        Result r = run({"in.xmi", "out.mid"});
        std::size_t size = 22 + t.track.size();
        EXPECT_EQ(r.status, 0) << t.name;
        EXPECT_EQ(r.out, banner + t.progress + report("in.xmi", "out.mid", size, t.instruments, t.voices))
            << t.name;
        EXPECT_EQ(r.err, t.err) << t.name;
        Bytes output = get("out.mid");
        ASSERT_EQ(output.size(), size) << t.name;
        EXPECT_EQ(Bytes(output.begin() + 22, output.end()), t.track) << t.name;
        EXPECT_EQ(output[21], t.track.size()) << t.name;
    }
}

// Only the first sequence of a collection is converted; after the report a
// note on the error stream says how many the file holds, and nothing else
// changes.
TEST_F(EndToEnd, ACollectionSaysHowManySequencesItHolds)
{
    const Bytes first = evnt(bytes({0xC0, 0x05, 0x00, 0xFF, 0x2F, 0x00}));
    const Bytes other = evnt(bytes({0xC1, 0x07, 0x00, 0xFF, 0x2F, 0x00}));
    put("in.xmi", first);
    Result alone = run({"in.xmi", "out.mid"});
    const Bytes converted = get("out.mid");
    ASSERT_EQ(alone.status, 0);
    ASSERT_EQ(alone.err, "");
    const auto note = [](int n) {
        return "\nin.xmi holds " + std::to_string(n) +
               " sequences; the MIDI file holds the first. The others convert with the library (man 3 varnook), "
               "with python3 -m varnook --all in.xmi, or on the web page.\n";
    };
    struct Case {
        Bytes xmi;
        std::string err;
    };
    const Case cases[] = {
        {first + bytes({'F', 'O', 'R', 'M', 0, 0}), ""},  // bytes after the end, but no other tag
        {first + other, note(2)},  // the delay read after the end runs over the next tag
        {first + other + other, note(3)},
    };
    for (const Case& t : cases) {
        put("in.xmi", t.xmi);
        std::filesystem::remove(path_of(path("out.mid")));
        Result r = run({"in.xmi", "out.mid"});
        EXPECT_EQ(r.status, 0);
        // The report as before (the progress shows the delay read after the end).
        EXPECT_EQ(r.out.substr(r.out.find("\n\nInput")), alone.out.substr(alone.out.find("\n\nInput")));
        EXPECT_EQ(r.err, t.err);
        EXPECT_EQ(get("out.mid"), converted);
    }
}

TEST_F(EndToEnd, EndsEveryNoteWithItsNoteOff)
{
    struct Case {
        const char* name;
        Bytes events;
        Bytes track;
        int voices;
    };
    const Case cases[] = {
        {"a note ending within the next delay",
         bytes({0x90, 0x3C, 0x64, 0x30, 0x10, 0x08, 0xB0, 0x07, 0x64, 0x1E, 0xFF, 0x2F, 0x00}),
         bytes({0x00, 0x90, 0x3C, 0x64, 0x18, 0xB0, 0x07, 0x64, 0x18, 0x80, 0x3C, 0x7F, 0x06, 0xFF, 0x2F,
                0x00}),
         1},
        {"a long delay", bytes({0x90, 0x3C, 0x40, 0x08, 0x7F, 0x7F, 0x10, 0xFF, 0x2F, 0x00}),
         bytes({0x00, 0x90, 0x3C, 0x40, 0x08, 0x80, 0x3C, 0x7F, 0x82, 0x06, 0xFF, 0x2F, 0x00}), 1},
        {"four notes at once", bytes({0x90, 0x3C, 0x40, 0x05, 0x90, 0x40, 0x40, 0x0A, 0x90, 0x43, 0x40, 0x05,
                                      0x90, 0x48, 0x40, 0x0A, 0x10, 0xFF, 0x2F, 0x00}),
         bytes({0x00, 0x90, 0x3C, 0x40, 0x00, 0x90, 0x40, 0x40, 0x00, 0x90, 0x43, 0x40, 0x00, 0x90, 0x48,
                0x40, 0x05, 0x80, 0x3C, 0x7F, 0x00, 0x80, 0x43, 0x7F, 0x05, 0x80, 0x48, 0x7F, 0x00, 0x80,
                0x40, 0x7F, 0x06, 0xFF, 0x2F, 0x00}),
         4},
        {"a tempo change while a note sounds",
         bytes({0x90, 0x3C, 0x40, 0x0A, 0x04, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x08, 0xFF, 0x2F, 0x00}),
         bytes({0x00, 0x90, 0x3C, 0x40, 0x04, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x06, 0x80, 0x3C, 0x7F,
                0x00, 0xFF, 0x2F, 0x00}),
         1},
        {"a second chunk after the end of track",
         bytes({0x90, 0x3C, 0x40, 0x20, 0x04, 0xFF, 0x2F, 0x00, 0x46, 0x4F, 0x52, 0x4D, 0x00, 0x00, 0x00,
                0x0E, 0x58, 0x4D, 0x49, 0x44, 0x45, 0x56, 0x4E, 0x54, 0x00, 0x00, 0x00, 0x02, 0x90}),
         bytes({0x00, 0x90, 0x3C, 0x40, 0x04, 0x80, 0x3C, 0x7F, 0x00, 0xFF, 0x2F, 0x00}), 1},
    };
    for (const Case& t : cases) {
        put("in.xmi", evnt(t.events));
        Result r = run({"in.xmi", "out.mid"});
        EXPECT_EQ(r.status, 0) << t.name;
        // A second chunk makes a collection, which a note after the report names.
        EXPECT_EQ(r.err.rfind("\nin.xmi holds 2 sequences;", 0) == 0,
                  std::string(t.name) == "a second chunk after the end of track")
            << t.name << r.err;
        EXPECT_EQ(get("out.mid"), whole_file(t.track)) << t.name;
        std::string tail = report("in.xmi", "out.mid", 22 + t.track.size(), 0, t.voices);
        EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), tail.size())), tail) << t.name;
    }
}

// Bytes that a stream read or written as text on Windows would end at (1A)
// or change (0D 0A, 0A): the files are binary.
TEST_F(EndToEnd, CopiesBytesThatTextStreamsChange)
{
    put("in.xmi", evnt(bytes({0xB0, 0x07, 0x1A, 0x0A, 0xB0, 0x0D, 0x0A, 0x0D, 0xFF, 0x2F, 0x00})));
    Result r = run({"in.xmi", "out.mid"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(get("out.mid"), whole_file(track({0xB0, 0x07, 0x1A, 0x0A, 0xB0, 0x0D, 0x0A, 0x0D, 0xFF, 0x2F, 0x00})));
}

// A pipe cannot seek: the reader only reads forward, so the chunk length
// after the tag is read over wherever it falls against the reader's 64 KiB
// chunks.
TEST_F(EndToEnd, ConvertsFromAPipeAsFromAFile)
{
    if (on_windows)
        GTEST_SKIP() << "Windows has no file name for standard input (/dev/stdin) to give a pipe as input";
    const Bytes events = bytes({0x90, 0x3C, 0x40, 0x08, 0x04, 0xB0, 0x07, 0x64, 0x10, 0xFF, 0x2F, 0x00});
    for (std::size_t tag_end = 65536 - 9; tag_end <= 65536 + 9; ++tag_end) {
        put("in.xmi", Bytes(tag_end - 4, 'x') + evnt(events));
        ASSERT_EQ(std::system(("cd '" + dir + "' && '" VARNOOK_BINARY "' in.xmi file.mid >/dev/null && "
                               "cat in.xmi | '" VARNOOK_BINARY "' /dev/stdin pipe.mid >/dev/null")
                                  .c_str()),
                  0);
        EXPECT_EQ(get("pipe.mid"), whole_file(track({0x90, 0x3C, 0x40, 0x04, 0xB0, 0x07, 0x64, 0x04, 0x80, 0x3C,
                                                     0x7F, 0x0C, 0xFF, 0x2F, 0x00})))
            << "tag ending at " << tag_end;
        EXPECT_EQ(get("pipe.mid"), get("file.mid"));
    }
}

// Events four times longer than the reader's bytes at hand: a system
// exclusive event copied whole, a status F4, a meta event of type 0x90 and a
// system exclusive event whose last byte is 0x80 passed over, and the first
// of them cut off by the end of the input.
TEST_F(EndToEnd, LongEventsPassThroughIntact)
{
    const std::size_t length = 1 << 20;  // three bytes of length
    Bytes data(length);
    for (std::size_t i = 0; i < length; ++i)
        data[i] = static_cast<std::uint8_t>(i % 127);
    const Bytes long_length = bytes({0xC0, 0x80, 0x00});
    const Bytes sysex = bytes({0xF0}) + long_length + data;
    Bytes out_of_range = sysex;
    out_of_range.back() = 0x80;
    put("in.xmi", evnt(bytes({0xB0, 0x07, 0x64, 0x05}) + sysex + bytes({0x03, 0xF4, 0x01}) + long_length + data +
                       bytes({0x02, 0xFF, 0x90}) + long_length + data + bytes({0x01}) + out_of_range +
                       bytes({0x01, 0xFF, 0x2F, 0x00})));
    Result r = run({"in.xmi", "out.mid"});
    EXPECT_EQ(r.status, 0);
    const std::size_t f4_at = 8 + 4 + sysex.size() + 1, meta_at = f4_at + 2 + long_length.size() + length + 1,
                      out_of_range_at = meta_at + 2 + long_length.size() + length + 1;
    EXPECT_EQ(r.err, "\nUnknown event: F4 at pos: " + std::to_string(f4_at) + "\n\nUnknown meta event: 90 at pos: " +
                         std::to_string(meta_at) + "\n\nSystem exclusive data out of range at pos: " +
                         std::to_string(out_of_range_at) + "\n");
    EXPECT_EQ(get("out.mid"), whole_file(track({0xB0, 0x07, 0x64, 0x05}) + sysex + bytes({0x07, 0xFF, 0x2F, 0x00})));

    Bytes cut = evnt(sysex);
    cut.pop_back();
    put("cut.xmi", cut);
    r = run({"cut.xmi", "cut.mid"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "\nEvent cut off by the end of input at pos: 8\n\nEnd of input before end-of-track at pos: " +
                         std::to_string(cut.size()) + "\n");
    EXPECT_EQ(get("cut.mid"), whole_file(track({0xFF, 0x2F, 0x00})));
}

TEST_F(EndToEnd, UsageNeedsExactlyTwoArguments)
{
    put("in.xmi", evnt(bytes({0xFF, 0x2F, 0x00})));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"in.xmi"},
          std::vector<std::string>{"in.xmi", "out.mid", "extra"}}) {
        Result r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, banner);
        EXPECT_EQ(r.err, "Usage: varnook <xmi-file> <mid-file>\n");
        EXPECT_FALSE(exists(path("out.mid")));
    }
}

TEST_F(EndToEnd, RefusesWithoutTouchingAnyFile)
{
    const Bytes precious = bytes({'k', 'e', 'e', 'p'});
    put("in.xmi", evnt(bytes({0xFF, 0x2F, 0x00})));
    put("notag.xmi", bytes({'F', 'O', 'R', 'M', 'E', 'E', 'V', 'N', 'T', 0, 0, 0, 3, 0xFF, 0x2F, 0x00}));
    ASSERT_TRUE(std::filesystem::create_directory(path_of(path("folder"))));
    ASSERT_TRUE(std::filesystem::create_directory(path_of(path("sub"))));
    std::filesystem::create_hard_link(path_of(path("in.xmi")), path_of(path("hard.xmi")));
    const std::string same = "Output file is the input file, not overwriting it: ";
    // The file's name as given and the system's reason follow the two fixed lines.
    const std::string no_input = "Couldn't open input file!\nmissing.xmi: " + error_text(ENOENT, 2) + "\n";
    const std::string no_output = "Error creating output file!\n";
    struct Case {
        std::string in, out, err;
    };
    std::vector<Case> cases = {
        Case{"missing.xmi", "precious.mid", no_input},
        Case{"missing.xmi", "new.mid", no_input},
        Case{"notag.xmi", "precious.mid",
             "No XMI event data (tag \"EVNT\") found in input file: notag.xmi\n"},
        Case{"notag.xmi", "new.mid", "No XMI event data (tag \"EVNT\") found in input file: notag.xmi\n"},
        Case{"folder", "precious.mid", "Input file is a directory: folder\n"},
        Case{"in.xmi", "no/such/dir/out.mid", no_output + "no/such/dir/out.mid: " + error_text(ENOENT, 3) + "\n"},
        Case{"in.xmi", "folder", no_output + "folder: " + error_text(EISDIR, 5) + "\n"},
        Case{"in.xmi", "in.xmi", same + "in.xmi\n"},
        Case{"in.xmi", "./in.xmi", same + "in.xmi\n"},
        Case{"in.xmi", "sub/../in.xmi", same + "in.xmi\n"},
        Case{"in.xmi", dir + "/in.xmi", same + "in.xmi\n"},
        Case{"in.xmi", "hard.xmi", same + "in.xmi\n"},
        Case{"hard.xmi", "in.xmi", same + "hard.xmi\n"},
    };
    if (on_windows) {  // names that are one file there
        cases.push_back(Case{"in.xmi", "IN.XMI", same + "in.xmi\n"});
        cases.push_back(Case{"In.Xmi", "in.xmi", same + "In.Xmi\n"});
        cases.push_back(Case{"in.xmi", ".\\in.xmi", same + "in.xmi\n"});
        cases.push_back(Case{"in.xmi", "sub\\..\\in.xmi", same + "in.xmi\n"});
        cases.push_back(Case{"in.xmi", path_of(dir + "/IN.xmi").make_preferred().u8string(), same + "in.xmi\n"});
    } else {  // symbolic links, which Windows gives to administrators only, and a file every read of which fails
        std::filesystem::create_symlink("in.xmi", path_of(path("link.xmi")));
        cases.push_back(Case{"in.xmi", "link.xmi", same + "in.xmi\n"});
        cases.push_back(Case{"link.xmi", "in.xmi", same + "link.xmi\n"});
        cases.push_back(Case{"/proc/self/mem", "precious.mid", "Error reading input file: /proc/self/mem\n"});
    }
    for (const Case& t : cases) {
        put("precious.mid", precious);
        Result r = run({t.in, t.out});
        EXPECT_EQ(r.status, 1) << t.in << " " << t.out;
        EXPECT_EQ(r.out, banner);
        EXPECT_EQ(r.err, t.err);
        EXPECT_EQ(get("precious.mid"), precious);
        EXPECT_FALSE(exists(path("new.mid")));
    }
}

// Names in scripts that no ANSI code page holds together, one character
// beyond 16 bits: on Windows such names reach the program only as wide
// characters, and the files open only through the wide-character calls.
TEST_F(EndToEnd, ConvertsFilesNamedInAnyScript)
{
    const std::string in = u8"נגן-曲-\U0001F3B5.xmi", out = u8"曲-ש.mid";
    put("tune.xmi", read_file(VARNOOK_EXAMPLE));
    put(in, read_file(VARNOOK_EXAMPLE));
    ASSERT_EQ(run({"tune.xmi", "tune.mid"}).status, 0);

    Result r = run({in, out});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(get(out), get("tune.mid"));
    EXPECT_NE(r.out.find(report(in, out, get("tune.mid").size(), 2, 2)), std::string::npos);

    r = run({in, in});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Output file is the input file, not overwriting it: " + in + "\n");
    EXPECT_EQ(get(in), read_file(VARNOOK_EXAMPLE));
}

// A write that fails says so, with the system's reason, as the last line
// and after the report; exit status 255 stays. A device is no file to remove.
TEST_F(EndToEnd, AFailedWriteSaysSoAndExitsWith255)
{
    // Windows has no such device of its own; Wine shows Linux's in Z:\dev.
    const std::string full = on_windows ? "Z:\\dev\\full" : "/dev/full";
    if (!exists(on_windows ? "Z:\\dev" : full))
        GTEST_SKIP() << "no device that is always full (" << full << "): Windows has none, Wine shows Linux's";
    put("in.xmi", evnt(bytes({0xFF, 0x2F, 0x00})));
    Result r = run({"in.xmi", full});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find(report("in.xmi", full, 26, 0, 0)), std::string::npos);
    EXPECT_EQ(r.err, "Error writing output file: " + full + ": No space left on device\n");
    if (!on_windows) {  // Wine's file calls do not see the device as a file at all
        EXPECT_TRUE(exists(full));
    }
}

#ifndef _WIN32
// A file that outgrows the size limit of the process (a full disk as the
// command sees it) is incomplete, no MIDI file: it is removed.
TEST_F(EndToEnd, AnIncompleteFileIsRemoved)
{
    Bytes sysex = bytes({0xF0, 0x9F, 0x20});  // 4000 data bytes, past the limit below
    sysex.resize(sysex.size() + 4000, 0x11);
    put("in.xmi", evnt(sysex + bytes({0xFF, 0x2F, 0x00})));
    put("out.mid", Bytes(10, 0x22));

    struct rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit limited = before;
    limited.rlim_cur = 1000;  // room for standard output and the error stream
    void (*handler)(int) = std::signal(SIGXFSZ, SIG_IGN);  // a failing write, not a signal
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    Result r = run({"in.xmi", "out.mid"});
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, handler);

    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find(report("in.xmi", "out.mid", 4030, 0, 0)), std::string::npos);
    EXPECT_EQ(r.err, "Error writing output file: out.mid: File too large\n");
    EXPECT_FALSE(exists(path("out.mid")));
}
#endif

// The out-of-memory exit, through the whole program with a queue that takes
// a single record.
TEST_F(EndToEnd, OutOfMemoryKeepsWhatWasWritten)
{
    put("in.xmi", evnt(bytes({0x90, 0x3C, 0x40, 0x10, 0x00, 0x90, 0x40, 0x40, 0x10, 0x00, 0xFF, 0x2F, 0x00})));
    std::string in = path("in.xmi"), out = path("out.mid");
    char* argv[] = {const_cast<char*>("varnook"), in.data(), out.data(), nullptr};
    std::FILE* so = temporary_file();
    std::FILE* se = temporary_file();
    ASSERT_TRUE(so && se);
    EXPECT_EQ(varnook::run(3, argv, so, se, varnook::Limits{1}), 1);
    auto contents = [](std::FILE* f) {
        std::rewind(f);
        std::string s;
        for (int ch; (ch = std::fgetc(f)) != EOF;)
            s += static_cast<char>(ch);
        std::fclose(f);
        return s;
    };
    EXPECT_EQ(contents(so), banner + progress({"000008", "000013"}));
    EXPECT_EQ(contents(se), "\nno memory for queue-entry available!\n");
    EXPECT_EQ(get("out.mid"), Bytes(header_template, header_template + 22) +
                                  bytes({0x00, 0x90, 0x3C, 0x40, 0x00, 0x90, 0x40, 0x40}));
}

// A song too long for a track whose room is lowered to 64 bytes: the file
// holds the song up to the cut, the message names where, and the status
// says that it is not the whole song.
TEST_F(EndToEnd, ASongTooLongForATrackIsCutAndExitsWith1)
{
    Bytes notes;
    for (int i = 0; i < 40; ++i)
        notes = notes + bytes({0x90, 0x3C, 0x40, 0x08, 0x10});
    put("in.xmi", evnt(notes + bytes({0xFF, 0x2F, 0x00})));
    std::string in = path("in.xmi"), out = path("out.mid");
    char* argv[] = {const_cast<char*>("varnook"), in.data(), out.data(), nullptr};
    std::FILE* so = temporary_file();
    std::FILE* se = temporary_file();
    ASSERT_TRUE(so && se);
    EXPECT_EQ(varnook::run(3, argv, so, se, varnook::Limits{SIZE_MAX, 64}), 1);
    std::rewind(se);
    char message[128] = {};
    EXPECT_GT(std::fread(message, 1, sizeof message - 1, se), 0u);
    std::fclose(so);
    std::fclose(se);
    // Six notes of eight bytes each (note-on, note-off and their delta
    // times); the seventh, at 38, with its note-off and the end of the track
    // would take more than the 16 bytes left.
    EXPECT_STREQ(message, "\nTrack too long for a MIDI file, song cut at pos: 38\n");
    Bytes midi = get("out.mid");
    EXPECT_EQ(midi_grammar::problem_in(midi), "");
    EXPECT_LE(midi.size(), 22u + 64);
}

}  // namespace
