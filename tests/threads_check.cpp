// Converts every sequence of the given files with one thread, then with four
// threads at once, each going through all of them in its own order, and
// compares what they got. Built with ThreadSanitizer it also shows that the
// library shares nothing between calls.
//
// Usage: threads_check FILE_OR_FOLDER...   (prints a line; exits 1 on a difference)
#include "varnook/varnook.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct Job {
    const Bytes* xmi;
    std::size_t sequence;
};

// Everything a conversion gives, as one string.
std::string convert(const Job& job)
{
    varnook_result r;
    int status = varnook_convert(job.xmi->data(), job.xmi->size(), job.sequence, &r);
    if (status != VARNOOK_OK)
        return "status " + std::to_string(status);
    std::string all(reinterpret_cast<const char*>(r.midi), r.midi_size);
    all += std::string("|") + r.warnings + "|" + std::to_string(r.instruments) + "|" + std::to_string(r.voices);
    varnook_result_free(&r);
    return all;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<Bytes> files;
    for (int i = 1; i < argc; ++i) {
        std::vector<std::filesystem::path> paths;
        if (std::filesystem::is_directory(argv[i])) {
            for (const auto& entry : std::filesystem::directory_iterator(argv[i]))
                if (entry.is_regular_file())
                    paths.push_back(entry.path());
        } else {
            paths.emplace_back(argv[i]);
        }
        for (const auto& path : paths) {
            std::ifstream f(path, std::ios::binary);
            files.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
    }
    std::vector<Job> jobs;
    for (const Bytes& xmi : files) {
        std::size_t count = varnook_count_sequences(xmi.data(), xmi.size());
        for (std::size_t n = 0; n <= count; ++n)  // one past the last, too
            jobs.push_back(Job{&xmi, n});
    }
    std::vector<std::string> expected;
    for (const Job& job : jobs)
        expected.push_back(convert(job));

    constexpr int threads = 4;
    std::vector<std::vector<std::string>> got(threads, std::vector<std::string>(jobs.size()));
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&, t] {
            for (std::size_t i = 0; i < jobs.size(); ++i) {
                std::size_t k = (i + static_cast<std::size_t>(t) * jobs.size() / threads) % jobs.size();  // its own order
                got[t][k] = convert(jobs[k]);
            }
        });
    for (std::thread& t : running)
        t.join();
    std::size_t differences = 0;
    for (const auto& results : got)
        for (std::size_t k = 0; k < jobs.size(); ++k)
            differences += results[k] != expected[k];
    std::printf("%zu files, %zu conversions by one thread and by each of %d at once: %zu differences\n",
                files.size(), jobs.size(), threads, differences);
    return differences == 0 && !jobs.empty() ? 0 : 1;
}
