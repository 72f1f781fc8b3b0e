// Reads MIDI files with the strict reader of the format: prints what is
// wrong with each, and exits 1 when any is not valid.
#include "midi_grammar.h"

#include <cstdio>
#include <fstream>
#include <iterator>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("Usage: midi_grammar_check <mid-file>...\n", stderr);
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream f(argv[i], std::ios::binary);
        if (!f) {
            std::fprintf(stderr, "%s: cannot be opened\n", argv[i]);
            status = 1;
            continue;
        }
        std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(f), {}};
        std::string problem = midi_grammar::problem_in(file);
        if (!problem.empty()) {
            std::printf("%s: %s\n", argv[i], problem.c_str());
            status = 1;
        }
    }
    return status;
}
