// The byte reader and writer behind which all file and memory I/O sits.
#include "MIDI.h"

#include <cstdarg>
#include <cstring>

namespace varnook {

namespace {
// Bytes kept from the previous chunk, so that moving back to the start of
// the current event (at most 258 bytes) never has to go to the file again.
constexpr std::size_t kept = 512;
}  // namespace

ByteReader::ByteReader(std::FILE* f, std::size_t chunk_size)
    : file(f), chunk(chunk_size), storage(kept + chunk_size), data(storage.data())
{
}

ByteReader::ByteReader(const std::uint8_t* bytes, std::size_t size) : data(bytes), count(size) {}

int ByteReader::refill_and_get()
{
    if (file == nullptr) {
        ended = true;
        return end_of_input;
    }
    std::size_t keep = 0;
    if (position == base + count) {
        // Reading on: keep the tail of the chunk in front of the new one.
        keep = count < kept ? count : kept;
        std::memmove(storage.data(), storage.data() + count - keep, keep);
    } else if (std::fseek(file, static_cast<long>(position), SEEK_SET) != 0) {
        ended = true;
        return end_of_input;
    }
    base = position - keep;
    count = keep + std::fread(storage.data() + keep, 1, chunk, file);
    if (position - base >= count) {
        ended = true;
        return end_of_input;
    }
    return data[position++ - base];
}

void ByteReader::copy_to(ByteWriter* out, std::size_t n)
{
    constexpr std::size_t small = 16;  // most events; copied with one fixed-size move
    std::size_t at = position - base;
    if (out != nullptr && n <= small && at < count && small <= count - at) {
        std::memcpy(out->room(small), data + at, small);
        out->written(n);
        position += n;
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        int byte = get();
        if (out != nullptr)
            out->put(static_cast<std::uint8_t>(byte));
    }
}

ByteWriter::ByteWriter(std::FILE* f, bool flush_each) : file(f), flush_each_write(flush_each) {}

void ByteWriter::write(const char* text, std::size_t n)
{
    while (n > 0) {
        std::size_t part = n < chunk ? n : chunk;
        std::memcpy(room(part), text, part);
        used += part;
        text += part;
        n -= part;
    }
    if (flush_each_write)
        flush();
}

void ByteWriter::print(const char* format, ...)
{
    char text[512];
    std::va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n > 0)
        write(text, static_cast<std::size_t>(n) < sizeof text ? n : sizeof text - 1);
}

void ByteWriter::drain()
{
    if (file == nullptr)
        collected.insert(collected.end(), buffer.begin(), buffer.begin() + used);
    else if (std::fwrite(buffer.data(), 1, used, file) != used)
        broken = true;
    drained += used;
    used = 0;
}

void ByteWriter::flush()
{
    drain();
    if (file != nullptr && std::fflush(file) != 0)
        broken = true;
}

const std::vector<std::uint8_t>& ByteWriter::contents()
{
    drain();
    return collected;
}

void ByteWriter::rewrite_start(const std::uint8_t* start, std::size_t n)
{
    flush();
    if (file == nullptr) {
        std::memcpy(collected.data(), start, n < collected.size() ? n : collected.size());
        return;
    }
    if (std::fseek(file, 0, SEEK_SET) != 0 || std::fwrite(start, 1, n, file) != n ||
        std::fflush(file) != 0)
        broken = true;
}

}  // namespace varnook
