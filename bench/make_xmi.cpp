// Writes a large, realistic XMI file for benchmarks: mostly note-ons with one-
// or two-byte durations on several channels, controllers, pitch bends, a
// tempo event now and then, delays of zero to three bytes, and two to sixteen
// notes sounding at once. The same seed always gives the same file.
//
// Usage: make_xmi <megabytes> <seed> <output.xmi>   (a size ending in b is in bytes)
//        make_xmi --sounding <notes> increasing|decreasing|equal <output.xmi>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <queue>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

Bytes chunk(const char* tag, const Bytes& body)
{
    Bytes out(tag, tag + 4);
    put32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2)
        out.push_back(0);
    return out;
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes events(std::size_t size, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<>> ends;
    std::uint64_t now = 0;
    Bytes e;
    auto delay = [&](int ticks) {
        now += static_cast<std::uint64_t>(ticks);
        for (; ticks > 0x7F; ticks -= 0x7F)
            e.push_back(0x7F);
        if (ticks > 0)
            e.push_back(static_cast<std::uint8_t>(ticks));
    };

    while (e.size() < size) {
        while (!ends.empty() && ends.top() <= now)
            ends.pop();
        int channel = pick(0, 7);
        // Below 70 a note starts: always with fewer than two sounding, never with sixteen.
        int kind = ends.size() < 2 ? 0 : ends.size() >= 16 ? pick(70, 99) : pick(0, 99);
        if (kind < 70) {  // note-on with its duration
            int ticks = pick(0, 9) < 7 ? pick(1, 127) : pick(128, 1500);
            e.insert(e.end(), {static_cast<std::uint8_t>(0x90 | channel),
                               static_cast<std::uint8_t>(pick(36, 96)),
                               static_cast<std::uint8_t>(pick(40, 127))});
            if (ticks > 0x7F)
                e.push_back(static_cast<std::uint8_t>(0x80 | ticks >> 7));
            e.push_back(static_cast<std::uint8_t>(ticks & 0x7F));
            ends.push(now + static_cast<std::uint64_t>(ticks));
        } else if (kind < 85) {  // controller
            e.insert(e.end(), {static_cast<std::uint8_t>(0xB0 | channel),
                               static_cast<std::uint8_t>(pick(0, 1) ? 7 : 10),
                               static_cast<std::uint8_t>(pick(0, 127))});
        } else if (kind < 97) {  // pitch bend
            e.insert(e.end(), {static_cast<std::uint8_t>(0xE0 | channel),
                               static_cast<std::uint8_t>(pick(0, 127)),
                               static_cast<std::uint8_t>(pick(0, 127))});
        } else if (kind < 99) {  // program change
            e.insert(e.end(), {static_cast<std::uint8_t>(0xC0 | channel),
                               static_cast<std::uint8_t>(pick(0, 127))});
        } else {  // tempo between 300000 and 900000 microseconds per quarter note
            std::uint32_t tempo = static_cast<std::uint32_t>(pick(300000, 900000));
            e.insert(e.end(), {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(tempo >> 16),
                               static_cast<std::uint8_t>(tempo >> 8), static_cast<std::uint8_t>(tempo)});
        }
        int r = pick(0, 9);
        delay(r < 3 ? 0 : r < 8 ? pick(1, 60) : pick(128, 300));
    }
    e.insert(e.end(), {0xFF, 0x2F, 0x00});
    return e;
}

// The worst case for the note-off queue: `count` note-ons with no delay
// between them, so that all of them sound at once, with increasing,
// decreasing or equal durations of three bytes each.
Bytes sounding(std::size_t count, const std::string& order)
{
    Bytes e;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t ticks = order == "increasing" ? 1000 + static_cast<std::uint32_t>(i)
                              : order == "decreasing" ? 1000 + static_cast<std::uint32_t>(count - i)
                                                      : 1000;
        e.insert(e.end(), {static_cast<std::uint8_t>(0x90 | (i % 16)), static_cast<std::uint8_t>(36 + i % 60), 0x64,
                           static_cast<std::uint8_t>(0x80 | (ticks >> 14 & 0x7F)),
                           static_cast<std::uint8_t>(0x80 | (ticks >> 7 & 0x7F)),
                           static_cast<std::uint8_t>(ticks & 0x7F)});
    }
    e.insert(e.end(), {0xFF, 0x2F, 0x00});
    return e;
}

}  // namespace

int main(int argc, char** argv)
{
    bool worst = argc == 5 && std::string(argv[1]) == "--sounding";
    if (argc != 4 && !worst) {
        std::fprintf(stderr, "Usage: make_xmi <megabytes>[b] <seed> <output.xmi>\n"
                             "       make_xmi --sounding <notes> increasing|decreasing|equal <output.xmi>\n");
        return 1;
    }
    // A size ending in b is in bytes.
    std::string size_arg = argv[worst ? 2 : 1];
    std::size_t size = static_cast<std::size_t>(std::strtoull(size_arg.c_str(), nullptr, 10));
    if (!worst && size_arg.back() != 'b')
        size <<= 20;
    std::uint32_t seed = worst ? 0 : static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    Bytes body = worst ? sounding(size, argv[3]) : events(size > 64 ? size - 64 : 0, seed);

    // FORM XDIR (one sequence), then CAT XMID holding FORM XMID with the events.
    Bytes file = chunk("FORM", join({{'X', 'D', 'I', 'R'}, chunk("INFO", {0x01, 0x00})}));
    Bytes sequence = chunk("FORM", join({{'X', 'M', 'I', 'D'}, chunk("EVNT", body)}));
    file = join({file, chunk("CAT ", join({{'X', 'M', 'I', 'D'}, sequence}))});

    const char* name = argv[argc - 1];
    std::FILE* out = std::fopen(name, "wb");
    if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "Cannot write %s\n", name);
        return 1;
    }
    return 0;
}
