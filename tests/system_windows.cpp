// The tests' system calls on Windows, with wide-character names.
#include "system.h"

#include <cstdint>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace varnook_test {

namespace {

// Quoted for the command line; the tests' arguments hold no quotes.
std::wstring quoted(const std::string& arg)
{
    return L"\"" + path_of(arg).wstring() + L"\"";
}

HANDLE create_inheritable(const std::string& name)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path_of(name).wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

int run_program(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                const std::string& stdout_file, const std::string& stderr_file)
{
    // The program's name as the build gives it, made absolute here: the
    // child runs in another folder.
    std::wstring application = std::filesystem::absolute(path_of(program)).wstring();
    std::wstring command_line = L"\"" + application + L"\"";
    for (const std::string& arg : args)
        command_line += L" " + quoted(arg);
    HANDLE out = create_inheritable(stdout_file);
    HANDLE err = create_inheritable(stderr_file);
    int status = -1;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    if (out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
        CreateProcessW(application.c_str(), &command_line[0], nullptr, nullptr, TRUE, 0, nullptr,
                       path_of(folder).wstring().c_str(), &startup, &process)) {
        DWORD code = 0;
        if (WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
            GetExitCodeProcess(process.hProcess, &code))
            status = static_cast<int>(code);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    if (out != INVALID_HANDLE_VALUE)
        CloseHandle(out);
    if (err != INVALID_HANDLE_VALUE)
        CloseHandle(err);
    return status;
}

// The console's output, when the test has a console. GetConsoleMode needs
// read access too.
std::FILE* open_terminal()
{
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE)
        return nullptr;
    int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(console), _O_WRONLY);
    return descriptor < 0 ? nullptr : _fdopen(descriptor, "w");
}

// The C library's tmpfile creates its file in the root of the drive, which
// a user may not write to.
std::FILE* temporary_file()
{
    std::filesystem::path name = temporary_folder("varnook-file-");
    std::filesystem::remove(name);
    return _wfopen(name.wstring().c_str(), L"w+bD");  // D: removed when closed
}

std::FILE* reading_stream(std::vector<std::uint8_t>& bytes)
{
    std::FILE* file = temporary_file();
    if (file != nullptr &&
        (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fseek(file, 0, SEEK_SET) != 0)) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

const char* null_device()
{
    return "NUL";
}

// The system's message without its closing full stop and line end.
std::string error_text(int, unsigned long windows_code)
{
    wchar_t message[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, windows_code, 0,
                             message, 512, nullptr);
    while (n > 0 && (message[n - 1] == L'\n' || message[n - 1] == L'\r' || message[n - 1] == L' ' ||
                     message[n - 1] == L'.'))
        --n;
    int size = WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(n), &text[0], size, nullptr, nullptr);
    return text;
}

}  // namespace varnook_test
