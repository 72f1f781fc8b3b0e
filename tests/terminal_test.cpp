// On a terminal, where each progress line overwrites the one before, only
// the latest line is drawn, a few times a second; before every warning and
// before the report the terminal must show what drawing every line shows.
#include "helpers.h"
#include "platform.h"
#include "system.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace varnook_test;

namespace {

// The command draws fewer lines only on a terminal: a file or the null
// device (a character device, which Windows' _isatty takes for one) gets
// every line.
TEST(Terminal, OnlyATerminalCountsAsOne)
{
    std::FILE* file = temporary_file();
    std::FILE* null = std::fopen(null_device(), "w");
    ASSERT_NE(file, nullptr);
    ASSERT_NE(null, nullptr);
    EXPECT_FALSE(varnook::is_terminal(file));
    EXPECT_FALSE(varnook::is_terminal(null));
    std::fclose(file);
    std::fclose(null);

    std::FILE* terminal = open_terminal();
    if (terminal == nullptr)
        GTEST_SKIP() << "no console to test the console check with (Wine gives one only to a program started "
                        "on a terminal); a file and the null device are not taken for one";
    EXPECT_TRUE(varnook::is_terminal(terminal));
    std::fclose(terminal);
}

#ifndef _WIN32

// Runs varnook with standard output and the error stream on one
// pseudo-terminal; returns everything the terminal received.
std::string run_on_terminal(const std::string& in, const std::string& out)
{
    int master = -1;
    pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
        execl(VARNOOK_BINARY, "varnook", in.c_str(), out.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string received;
    if (child < 0)
        return received;
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)  // EIO once the child is gone
        received.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(child, &status, 0);
    close(master);
    return received;
}

// What the terminal's current line shows after these bytes: a carriage
// return moves back to its start, a newline starts a new one.
std::string current_line(const std::string& bytes)
{
    std::string line;
    std::size_t column = 0;
    for (char ch : bytes) {
        if (ch == '\r') {
            column = 0;
        } else if (ch == '\n') {
            line.clear();
            column = 0;
        } else {
            if (column < line.size())
                line[column] = ch;
            else
                line += ch;
            ++column;
        }
    }
    return line;
}

std::string line_for(std::size_t pos)
{
    std::string digits = std::to_string(pos);
    return std::string(digits.size() < 6 ? 6 - digits.size() : 0, '0') + digits + " Bytes processed";
}

struct Moment {
    std::string text;   // what the terminal receives next
    std::string shows;  // what its current line shows just before
};

// Converts the event data on a terminal and checks each moment, and that
// far fewer lines than events were drawn.
void expect_on_terminal(const Bytes& input, const std::vector<Moment>& moments)
{
    const std::string dir = temporary_folder("varnook-tty-");
    const std::string in = dir + "/in.xmi", out = dir + "/out.mid";
    write_file(in, input);
    const std::string shown = run_on_terminal(in, out);
    std::filesystem::remove_all(path_of(dir));

    for (const Moment& m : moments) {
        std::size_t at = shown.find(m.text);
        ASSERT_NE(at, std::string::npos) << m.text;
        // The text's own line starts with the newline in front of it.
        std::size_t line_start = shown.rfind('\n', at);
        ASSERT_NE(line_start, std::string::npos);
        std::string before = shown.substr(0, line_start);
        while (!before.empty() && (before.back() == '\n' || before.back() == '\r'))
            before.pop_back();
        EXPECT_EQ(current_line(before), m.shows) << m.text;
    }
    std::size_t drawn = 0;
    for (std::size_t at = 0; (at = shown.find(" Bytes processed", at)) != std::string::npos; ++at)
        ++drawn;
    EXPECT_LT(drawn, 1000u);
    EXPECT_GE(drawn, moments.size());
}

#endif

TEST(Terminal, ShowsTheLatestLineBeforeEachWarningAndTheReport)
{
#ifdef _WIN32
    GTEST_SKIP() << "needs a pseudo-terminal, which Windows does not have; the console check is tested above";
#else
    // 60000 controllers, an unknown meta event, 60000 more controllers.
    const Bytes controller = bytes({0xB0, 0x07, 0x64, 0x00});
    Bytes events;
    for (int i = 0; i < 60000; ++i)
        events.insert(events.end(), controller.begin(), controller.end());
    const std::size_t unknown_at = 8 + events.size();
    events = events + bytes({0xFF, 0x0A, 0x01, 0x00});
    for (int i = 0; i < 60000; ++i)
        events.insert(events.end(), controller.begin(), controller.end());
    const Moment unknown{"Unknown meta event: A at pos: " + std::to_string(unknown_at), line_for(unknown_at)};

    // Ending with end-of-track: the last line stands before the report.
    Bytes complete = evnt(events + bytes({0xFF, 0x2F, 0x00}));
    expect_on_terminal(complete, {unknown, Moment{"Input  XMI-File:", line_for(complete.size())}});

    // Ending with a note-on cut off: its line before its warning, the last
    // line before the end-of-input warning.
    const std::size_t cut_at = 8 + events.size();
    Bytes cut = evnt(events + bytes({0x90, 0x3C}));
    expect_on_terminal(
        cut, {unknown,
              Moment{"Event cut off by the end of input at pos: " + std::to_string(cut_at), line_for(cut_at)},
              Moment{"End of input before end-of-track at pos: " + std::to_string(cut.size()),
                     line_for(cut.size())}});
#endif
}

}  // namespace
