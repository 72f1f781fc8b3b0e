// The command's system calls on POSIX systems.
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace varnook {

namespace {

// What the handler needs, made before it is installed: in it only
// async-signal-safe calls.
std::string interrupted_output;  // empty when it is not to be removed
// Built before the handler is installed, so that the handler only writes these bytes.
std::string interrupted_message;
constexpr int interruptions[] = {SIGINT, SIGTERM, SIGHUP};
// The handlers in place before, and which of the three signals got on_interrupt, so that
// keep_on_interrupt puts back only those.
struct sigaction before[3];
bool handled[3];

// unlink, write and _exit are async-signal-safe; _exit leaves stdio buffers unflushed. The status
// is 128 + the signal: SIGINT, 2, gives 130.
extern "C" void on_interrupt(int signal)
{
    if (!interrupted_output.empty())
        unlink(interrupted_output.c_str());
    ssize_t written = write(STDERR_FILENO, interrupted_message.data(), interrupted_message.size());
    (void)written;
    _exit(128 + signal);
}

}  // namespace

std::vector<std::string> arguments(int argc, char** argv)
{
    // POSIX names are bytes as they came.
    return std::vector<std::string>(argv, argv + argc);
}

void write_text(std::FILE* stream, const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
}

// A directory opens for reading here; every read of it fails.
std::FILE* open_input(const char* name, bool& directory)
{
    // Cleared first, so that any other failure leaves it false.
    directory = false;
    std::FILE* file = std::fopen(name, "rb");
    struct stat file_stat;
    if (file != nullptr && fstat(fileno(file), &file_stat) == 0 && S_ISDIR(file_stat.st_mode)) {
        std::fclose(file);
        directory = true;
        return nullptr;
    }
    return file;
}

bool regular_file_length(std::FILE* file, std::uint64_t& length)
{
    struct stat file_stat;
    if (fstat(fileno(file), &file_stat) != 0 || !S_ISREG(file_stat.st_mode))
        return false;
    // The descriptor's offset, before any read through the stream: a 1000-byte file handed over at
    // 200 gives 800.
    off_t at = lseek(fileno(file), 0, SEEK_CUR);  // not 0 for a file handed over open, as standard input
    // A position past the end gives false rather than an unsigned length that wraps.
    if (at < 0 || at > file_stat.st_size)
        return false;
    length = static_cast<std::uint64_t>(file_stat.st_size - at);
    return true;
}

std::FILE* create_output(const char* name)
{
    return std::fopen(name, "wb");
}

std::string open_failure_reason()
{
    return std::strerror(errno);
}

bool is_regular_file(std::FILE* stream)
{
    struct stat file_stat;
    return fstat(fileno(stream), &file_stat) == 0 && S_ISREG(file_stat.st_mode);
}

bool can_seek(std::FILE* stream)
{
    // lseek fails on a pipe, FIFO or terminal, so an offset of 0 or more means the stream can go
    // back.
    return lseek(fileno(stream), 0, SEEK_CUR) >= 0;
}

void remove_on_interrupt(std::FILE*, const char* name, bool removable)
{
    interrupted_output = removable ? name : "";
    interrupted_message = std::string("\nInterrupted: ") + name + (removable ? " removed\n" : " not removed\n");
    struct sigaction action = {};
    action.sa_handler = on_interrupt;
    // All three are blocked while the handler runs, so a second signal cannot start it again
    // halfway.
    sigemptyset(&action.sa_mask);
    for (int signal : interruptions)
        sigaddset(&action.sa_mask, signal);
    for (std::size_t i = 0; i < 3; ++i) {
        // A signal ignored from the start (nohup, a background job) stays so.
        handled[i] = sigaction(interruptions[i], nullptr, &before[i]) == 0 && before[i].sa_handler != SIG_IGN &&
                     sigaction(interruptions[i], &action, nullptr) == 0;
    }
}

void keep_on_interrupt()
{
    for (std::size_t i = 0; i < 3; ++i)
        if (handled[i])
            sigaction(interruptions[i], &before[i], nullptr);
}

void ignore_closed_pipes()
{
    std::signal(SIGPIPE, SIG_IGN);
}

bool remove_file(const char* name)
{
    return std::remove(name) == 0;
}

bool same_file(std::FILE* open, const char* name)
{
    struct stat open_stat;
    struct stat name_stat;
    // A name that cannot be stat'ed, such as one not yet existing, counts as another file.
    return fstat(fileno(open), &open_stat) == 0 && stat(name, &name_stat) == 0 &&
           open_stat.st_dev == name_stat.st_dev && open_stat.st_ino == name_stat.st_ino;
}

bool is_terminal(std::FILE* stream)
{
    return isatty(fileno(stream)) != 0;
}

}  // namespace varnook
