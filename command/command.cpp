// The command: arguments, files, the conversion with its progress lines on
// standard output and its messages on the error stream, and the report.
#include "command.h"

#include "platform.h"
#include "progress.h"
#include "varnook.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace varnook {

static const char read_failure[] = "Error reading input file: %s\n";

// fprintf for the lines that hold file names, which a Windows console shows
// right only through write_text.
static void print(std::FILE* stream, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    std::vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    write_text(stream, text);
}

// Closes the MIDI file and gives the exit status: 255 when it could not be
// completely written or closed. Such a file is no MIDI file, so it is
// removed (a device such as /dev/full or NUL is left alone), and the message
// with the system's reason comes after the report, last.
static int close_output(std::FILE* out, const char* name, const ByteWriter& output, std::FILE* so,
                        std::FILE* se)
{
    int error = output.error();
    bool failed = output.failed();
    bool removable = is_regular_file(out) && same_file(out, name);
    if (std::fclose(out) != 0 && !failed) {
        error = errno;
        failed = true;
    }
    if (!failed)
        return 0;
    if (removable)
        remove_file(name);
    std::fflush(so);
    print(se, "Error writing output file: %s: %s\n", name, error != 0 ? std::strerror(error) : "unknown error");
    return 255;
}

// The number of sequences (event data tags) in the input, counted from its
// start as the library counts them: the delay read after the end of the
// first can run over the next tag. From a pipe, what follows that delay.
static std::size_t count_sequences(std::FILE* in, const std::fpos_t& start, bool seekable, ByteReader& converted)
{
    if (seekable && std::fsetpos(in, &start) == 0) {
        ByteReader again(in);
        return count_event_data(again);
    }
    return 1 + count_event_data(converted);
}

int run(int argc, char** argv, std::FILE* so, std::FILE* se, Limits limits)
{
    std::fputs("\nvarnook version 1.0Beta"
               "\nWritten by the varnook project (see the README)\n\n",
               so);
    if (argc != 3) {
        std::fputs("Usage: varnook <xmi-file> <mid-file>\n", se);
        return 1;
    }
    const char* in_name = argv[1];
    const char* out_name = argv[2];

    bool directory = false;
    std::FILE* in = open_input(in_name, directory);
    if (in == nullptr) {
        if (directory)
            print(se, "Input file is a directory: %s\n", in_name);
        else
            print(se, "Couldn't open input file!\n%s: %s\n", in_name, open_failure_reason().c_str());
        return 1;
    }
    // Checked before the output is created, which would truncate it.
    const char* refusal = nullptr;
    std::fpos_t start;
    bool seekable = std::fgetpos(in, &start) == 0;
    ByteReader reader(in);
    std::uint64_t length = 0;
    if (regular_file_length(in, length))
        reader.know_length(length);
    if (same_file(in, out_name))
        refusal = "Output file is the input file, not overwriting it: %s\n";
    else if (!find_event_data(reader))
        refusal = reader.failed() ? read_failure
                                  : "No XMI event data (tag \"EVNT\") found in input file: %s\n";
    if (refusal != nullptr) {
        print(se, refusal, in_name);
        std::fclose(in);
        return 1;
    }

    ignore_closed_pipes();
    std::FILE* out = create_output(out_name);
    if (out == nullptr) {
        print(se, "Error creating output file!\n%s: %s\n", out_name, open_failure_reason().c_str());
        std::fclose(in);
        return 1;
    }
    // Interrupted, the file would be broken: it goes, as after a failed
    // write (a device such as /dev/null is left alone).
    remove_on_interrupt(out, out_name, is_regular_file(out) && same_file(out, out_name));
    // The track's length is written last, at the start of the file: an
    // output that cannot go back there (a pipe) gets the file whole once
    // it is known, held in memory until then.
    bool held = !can_seek(out);
    std::unique_ptr<ByteWriter> output = held ? std::make_unique<ByteWriter>() : std::make_unique<ByteWriter>(out);
    ByteWriter progress_lines(so);
    Progress progress(progress_lines, is_terminal(so));
    ByteWriter messages(se, true);
    Report report = convert(reader, *output, messages, &progress, limits);
    progress.show();
    progress_lines.flush();
    if (held)
        output->write_to(out);
    else
        output->flush();
    keep_on_interrupt();
    if (report.outcome == Outcome::out_of_memory || reader.failed()) {
        // A read error is not the end of the input: the track is incomplete.
        if (reader.failed())
            print(se, read_failure, in_name);
        std::fclose(in);
        std::fclose(out);
        return 1;
    }

    print(so, "\n\nInput  XMI-File:       %s", in_name);
    print(so, "\nOutput MID-File:       %s", out_name);
    // The whole size: a file cut at the largest track is more than 32 bits can count.
    print(so, "\nSize of MID-File:      %llu", static_cast<unsigned long long>(output->size()));
    print(so, "\nNumber of instruments: %zu", report.instruments);
    print(so, "\nMaximum number");
    print(so, "\nof voices at a time:   %zu\n", report.voices);

    std::size_t sequences = count_sequences(in, start, seekable, reader);
    std::fclose(in);
    int status = close_output(out, out_name, *output, so, se);
    if (status != 255 && sequences > 1)
        print(se,
              "\n%s holds %zu sequences; the MIDI file holds the first. The others convert with the library "
              "(man 3 varnook), with python3 -m varnook --all %s, or on the web page.\n",
              in_name, sequences, in_name);
    // A valid file, but not the whole song.
    return status == 0 && report.outcome == Outcome::track_full ? 1 : status;
}

}  // namespace varnook
