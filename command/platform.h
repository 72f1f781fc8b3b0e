// The calls in which POSIX systems and Windows differ for the command: its
// arguments, writing text on a console, opening and removing a file by name,
// telling whether two names are one file, and whether a stream is a
// terminal. File names are UTF-8 throughout.
// platform_posix.cpp and platform_windows.cpp implement them.
#ifndef VARNOOK_PLATFORM_H
#define VARNOOK_PLATFORM_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace varnook {

// The command's arguments, program name first; on Windows taken from the
// wide-character command line, so that any file name survives.
std::vector<std::string> arguments(int argc, char** argv);

// Writes UTF-8 text on the stream: on a Windows console through its
// wide-character output, which shows names in any script whatever the
// console's code page; elsewhere (a file, a pipe, POSIX) as these bytes.
void write_text(std::FILE* stream, const std::string& text);

// Opens the input for reading; on failure sets `directory` when the name
// is a directory.
std::FILE* open_input(const char* name, bool& directory);

// The bytes of an open regular file from its position to its end; false for
// anything else (a pipe, a terminal), whose length shows only at its end.
bool regular_file_length(std::FILE* file, std::uint64_t& length);

// Creates (or truncates) the output for writing.
std::FILE* create_output(const char* name);

// The system's reason why open_input or create_output just failed, such as
// "No such file or directory".
std::string open_failure_reason();

// True when the stream is a regular file, not a device (/dev/full, NUL).
bool is_regular_file(std::FILE* stream);

// True when the stream can move back to its start to finish what it wrote
// (a file, not a pipe, a FIFO or a terminal).
bool can_seek(std::FILE* stream);

// From now on SIGINT, SIGTERM and SIGHUP (on Windows Ctrl-C and Ctrl-Break)
// end the process with 128 + the signal's number, after removing the open
// output under its name when `removable`, and saying so on the error stream.
void remove_on_interrupt(std::FILE* output, const char* name, bool removable);
// From now on those signals end the process as they would have before: the
// output is whole.
void keep_on_interrupt();

// From now on a closed pipe on standard output or the error stream (a
// reader such as head that has had enough) makes writes to it fail rather
// than end the process with SIGPIPE, which would leave the output half
// written: the progress stops showing and the conversion completes. Nothing
// on Windows, which has no such signal.
void ignore_closed_pipes();

// Removes the named file; false when it cannot.
bool remove_file(const char* name);

// True when the named file is the open one, under any name or link: the
// same device and inode, or on Windows the same volume and file index.
bool same_file(std::FILE* open, const char* name);

// True when the stream is a terminal (on Windows a console; the NUL device
// is not one).
bool is_terminal(std::FILE* stream);

}  // namespace varnook

#endif
