// The command's system calls on Windows: wide-character names, since the
// ANSI code page cannot spell every file name, nor a console's code page
// show every one, and the file's volume and index where POSIX has device
// and inode.
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

namespace varnook {

namespace {

std::wstring wide(const char* utf8)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring text(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &text[0], n);
    text.pop_back();  // the terminating NUL
    return text;
}

std::string utf8(const wchar_t* wide_text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, wide_text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return std::string();
    std::string text(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide_text, -1, &text[0], n, nullptr, nullptr);
    text.pop_back();
    return text;
}

HANDLE handle_of(std::FILE* stream)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

bool identify(HANDLE file, BY_HANDLE_FILE_INFORMATION& info)
{
    return file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info) != 0;
}

// What the handler needs, made before it is installed. It runs in a thread
// of its own while the conversion goes on: the file is closed under the
// conversion, which the process does not outlive.
HANDLE interrupted_file = INVALID_HANDLE_VALUE;  // when it is to be removed
std::wstring interrupted_name;
std::string interrupted_message;
std::wstring interrupted_message_wide;

BOOL WINAPI on_interrupt(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    if (interrupted_file != INVALID_HANDLE_VALUE) {
        CloseHandle(interrupted_file);
        DeleteFileW(interrupted_name.c_str());
    }
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode;
    DWORD written;
    if (GetConsoleMode(error, &mode) != 0)
        WriteConsoleW(error, interrupted_message_wide.data(), static_cast<DWORD>(interrupted_message_wide.size()),
                      &written, nullptr);
    else
        WriteFile(error, interrupted_message.data(), static_cast<DWORD>(interrupted_message.size()), &written,
                  nullptr);
    TerminateProcess(GetCurrentProcess(), 128 + (event == CTRL_C_EVENT ? SIGINT : SIGBREAK));
    return TRUE;
}

}  // namespace

// The C library hands a console the bytes as they are, or one by one, and
// the console reads them in its own code page (437, 850, 1251, ...).
void write_text(std::FILE* stream, const std::string& text)
{
    DWORD mode;
    HANDLE console = handle_of(stream);
    if (GetConsoleMode(console, &mode) == 0) {
        std::fwrite(text.data(), 1, text.size(), stream);
        return;
    }
    std::fflush(stream);  // after what the stream holds
    std::wstring wide_text = wide(text.c_str());
    DWORD written;
    WriteConsoleW(console, wide_text.data(), static_cast<DWORD>(wide_text.size()), &written, nullptr);
}

std::vector<std::string> arguments(int argc, char** argv)
{
    int count = 0;
    LPWSTR* wide_argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide_argv == nullptr)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i)
        args.push_back(utf8(wide_argv[i]));
    LocalFree(wide_argv);
    return args;
}

// A directory does not open as a file here.
std::FILE* open_input(const char* name, bool& directory)
{
    std::wstring wide_name = wide(name);
    std::FILE* file = _wfopen(wide_name.c_str(), L"rb");
    DWORD attributes = file == nullptr ? GetFileAttributesW(wide_name.c_str()) : INVALID_FILE_ATTRIBUTES;
    directory = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return file;
}

bool regular_file_length(std::FILE* file, std::uint64_t& length)
{
    HANDLE handle = handle_of(file);
    LARGE_INTEGER size, at, none{};
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK || GetFileSizeEx(handle, &size) == 0 ||
        SetFilePointerEx(handle, none, &at, FILE_CURRENT) == 0 || at.QuadPart > size.QuadPart)
        return false;
    length = static_cast<std::uint64_t>(size.QuadPart - at.QuadPart);
    return true;
}

std::FILE* create_output(const char* name)
{
    return _wfopen(wide(name).c_str(), L"wb");
}

// The C library keeps the system's own error code of a failed open beside
// errno; its message is the one Windows shows, in the user's language.
std::string open_failure_reason()
{
    unsigned long code = _doserrno;
    wchar_t* message = nullptr;
    DWORD n = code == 0 ? 0
                        : FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                             FORMAT_MESSAGE_IGNORE_INSERTS,
                                         nullptr, code, 0, reinterpret_cast<LPWSTR>(&message), 0, nullptr);
    if (n == 0)
        return std::strerror(errno);
    std::string reason = utf8(message);
    LocalFree(message);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ' ||
                               reason.back() == '.'))
        reason.pop_back();  // "...specified.\r\n", where the line goes on in the command's own words
    return reason;
}

bool is_regular_file(std::FILE* stream)
{
    return GetFileType(handle_of(stream)) == FILE_TYPE_DISK;
}

bool can_seek(std::FILE* stream)
{
    return is_regular_file(stream);
}

void remove_on_interrupt(std::FILE* output, const char* name, bool removable)
{
    interrupted_file = removable ? handle_of(output) : INVALID_HANDLE_VALUE;
    interrupted_name = wide(name);
    // Written past the C library, which would make each newline CR LF.
    interrupted_message = std::string("\r\nInterrupted: ") + name + (removable ? " removed\r\n" : " not removed\r\n");
    interrupted_message_wide = wide(interrupted_message.c_str());
    SetConsoleCtrlHandler(on_interrupt, TRUE);
}

void keep_on_interrupt()
{
    SetConsoleCtrlHandler(on_interrupt, FALSE);
}

void ignore_closed_pipes()
{
}

bool remove_file(const char* name)
{
    return _wremove(wide(name).c_str()) == 0;
}

// The C library's stat and fstat give no inode here, and device numbers
// that differ between them for one file.
bool same_file(std::FILE* open, const char* name)
{
    HANDLE named = CreateFileW(wide(name).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);  // a directory too
    BY_HANDLE_FILE_INFORMATION open_info;
    BY_HANDLE_FILE_INFORMATION named_info;
    bool same = identify(handle_of(open), open_info) && identify(named, named_info) &&
                open_info.dwVolumeSerialNumber == named_info.dwVolumeSerialNumber &&
                open_info.nFileIndexHigh == named_info.nFileIndexHigh &&
                open_info.nFileIndexLow == named_info.nFileIndexLow;
    if (named != INVALID_HANDLE_VALUE)
        CloseHandle(named);
    return same;
}

// _isatty is true for any character device, NUL among them.
bool is_terminal(std::FILE* stream)
{
    DWORD mode;
    return GetConsoleMode(handle_of(stream), &mode) != 0;
}

}  // namespace varnook
