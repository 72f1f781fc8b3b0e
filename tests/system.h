// What the tests need from the system beyond the standard library: running
// the built program, a terminal, a temporary file and the null device.
// system_posix.cpp and system_windows.cpp implement them; file names are
// UTF-8, as the command takes them.
#ifndef VARNOOK_TEST_SYSTEM_H
#define VARNOOK_TEST_SYSTEM_H

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace varnook_test {

#ifdef _WIN32
constexpr bool on_windows = true;
#else
constexpr bool on_windows = false;
#endif

// Runs the program with these arguments in the folder, standard output and
// the error stream going to the two files; returns its exit status, or -1
// when it did not run or did not exit.
int run_program(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                const std::string& stdout_file, const std::string& stderr_file);

// A stream on a terminal: a new pseudo-terminal, or the Windows console the
// test runs in; null when there is none.
std::FILE* open_terminal();

// An empty file open for update, removed when closed.
std::FILE* temporary_file();

// A stream reading the bytes, which must outlive it: from memory where the
// C library can (fmemopen), else from a temporary file.
std::FILE* reading_stream(std::vector<std::uint8_t>& bytes);

// The device that discards what is written to it.
const char* null_device();

// The system's text for an error, as the command gives it after a file's
// name: errno's on POSIX, the Windows error code's on Windows.
std::string error_text(int posix_errno, unsigned long windows_code);

inline std::filesystem::path path_of(const std::string& utf8)
{
    return std::filesystem::u8path(utf8);
}

// A new, empty folder under the system's temporary folder.
inline std::string temporary_folder(const std::string& prefix)
{
    std::random_device random;
    for (;;) {
        std::filesystem::path folder =
            std::filesystem::temp_directory_path() / (prefix + std::to_string(random()));
        if (std::filesystem::create_directory(folder))
            return folder.u8string();
    }
}

inline std::vector<std::uint8_t> read_file(const std::string& name)
{
    if (!std::filesystem::is_regular_file(path_of(name)))
        return {};
    std::ifstream f(path_of(name), std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& name, const std::vector<std::uint8_t>& data)
{
    std::ofstream f(path_of(name), std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

}  // namespace varnook_test

#endif
