// The command: arguments, files, the conversion with its progress lines on
// standard output and its messages on the error stream, and the report.
#include "command.h"

#include "platform.h"
#include "progress.h"
#include "varnook.h"

#include <cstdio>
#include <new>

namespace varnook {

static const char read_failure[] = "Error reading input file: %s\n";

int run(int argc, char** argv, std::FILE* so, std::FILE* se, std::size_t queue_limit)
{
    std::fputs("\nvarnook version 1.0Beta"
               "\nWritten by the varnook project (see its README.md)\n\n",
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
            std::fprintf(se, "Input file is a directory: %s\n", in_name);
        else
            std::fputs("Couldn't open input file!\n", se);
        return 1;
    }
    // Checked before the output is created, which would truncate it.
    const char* refusal = nullptr;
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
        std::fprintf(se, refusal, in_name);
        std::fclose(in);
        return 1;
    }

    std::FILE* out = create_output(out_name);
    if (out == nullptr) {
        std::fputs("Error creating output file!\n", se);
        std::fclose(in);
        return 1;
    }
    ByteWriter output(out);
    ByteWriter progress_lines(so);
    Progress progress(progress_lines, is_terminal(so));
    ByteWriter messages(se, true);
    Conversion c(reader, output, messages, &progress);
    c.queue_limit = queue_limit;

    Outcome outcome = Outcome::out_of_memory;
    try {
        outcome = convert(c);
    } catch (const std::bad_alloc&) {  // a long event from a pipe, which is held whole
        c.warn("\nno memory for queue-entry available!\n");
    }
    progress.show();
    progress_lines.flush();
    output.flush();
    if (outcome == Outcome::out_of_memory || reader.failed()) {
        // A read error is not the end of the input: the track is incomplete.
        if (reader.failed())
            std::fprintf(se, read_failure, in_name);
        std::fclose(in);
        std::fclose(out);
        return 1;
    }

    std::fprintf(so, "\n\nInput  XMI-File:       %s", in_name);
    std::fprintf(so, "\nOutput MID-File:       %s", out_name);
    std::fprintf(so, "\nSize of MID-File:      %lu",
                 static_cast<unsigned long>(static_cast<std::uint32_t>(output.size())));
    std::fprintf(so, "\nNumber of instruments: %zu", count_instruments(c));
    std::fprintf(so, "\nMaximum number");
    std::fprintf(so, "\nof voices at a time:   %zu\n", c.voices);

    std::fclose(in);
    bool failed = output.failed() || std::ferror(out) != 0;
    return std::fclose(out) != 0 || failed ? 255 : 0;
}

}  // namespace varnook
