// Writes the songs of track_cuts.h, each cut at its lowered room, as MIDI
// files into a folder, for readers that are not ours to open:
// track_cut_outputs FOLDER. Prints each file with the event it was cut at.
#include "track_cuts.h"

#include <cstdio>
#include <limits>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("Usage: track_cut_outputs FOLDER\n", stderr);
        return 2;
    }
    for (const varnook_test::TrackCut& t : varnook_test::track_cuts()) {
        varnook_test::Converted r =
            varnook_test::convert_xmi(t.xmi, varnook::Limits{SIZE_MAX, t.limit});
        std::string path = std::string(argv[1]) + "/" + t.name + ".mid";
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr || std::fwrite(r.output.data(), 1, r.output.size(), f) != r.output.size() ||
            std::fclose(f) != 0) {
            std::fprintf(stderr, "track_cut_outputs: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s: %zu bytes of track;%s", path.c_str(), r.track().size(), r.messages.c_str());
    }
    return 0;
}
