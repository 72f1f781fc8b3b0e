// The tests' system calls on POSIX systems.
#include "system.h"

#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace varnook_test {

// In the child, any failure to set up or exec ends it with status 127 through _exit, which skips
// the test's exit handlers and stdio flushing; the parent sees that as an ordinary exit of 127,
// and returns -1 only when fork or waitpid fails.
int run_program(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                const std::string& stdout_file, const std::string& stderr_file)
{
    // The argument vector is built before fork; execv takes non-const pointers but does not write
    // through them.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // Both files are opened before chdir, so relative names resolve against the test's folder
        // rather than the program's.
        int out = open(stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (chdir(folder.c_str()) != 0 || out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(127);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    // A child ended by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::FILE* open_terminal()
{
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return nullptr;
    return fdopen(slave, "w");  // the master stays open with the test
}

std::FILE* temporary_file()
{
    return std::tmpfile();
}

std::FILE* reading_stream(std::vector<std::uint8_t>& bytes)
{
    return fmemopen(bytes.data(), bytes.size(), "rb");
}

const char* null_device()
{
    return "/dev/null";
}

// The Windows code is ignored here.
std::string error_text(int posix_errno, unsigned long)
{
    return std::strerror(posix_errno);
}

}  // namespace varnook_test
