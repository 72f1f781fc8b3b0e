// The byte reader and writer behind which all file and memory I/O sits.
#include "MIDI.h"

#include <cstring>

namespace varnook {

ByteReader::ByteReader(std::FILE* f, std::size_t chunk_size)
    : file(f), storage(kept + chunk_size + kept), data(storage.data())
{
}

ByteReader::ByteReader(const std::uint8_t* bytes, std::size_t size) : data(bytes), count(size) {}

int ByteReader::refill_and_get()
{
    if (!fill(1))
        return end_of_input;
    return data[at++];
}

// Reads on until the next n bytes are in the window or the file ends. Only
// the last `kept` bytes before the position stay; a position beyond the
// window (after a skip) is reached by reading, never by seeking.
bool ByteReader::fill(std::size_t n)
{
    while (file != nullptr && !at_file_end && !(at <= count && n <= count - at)) {
        std::size_t drop = at > kept ? at - kept : 0;
        if (drop > count)
            drop = count;
        std::memmove(storage.data(), storage.data() + drop, count - drop);
        base += drop;
        at -= drop;
        count -= drop;
        // A long event needs a larger window; it grows with the bytes that
        // arrive, never with a length that the input merely declares.
        if (count == storage.size()) {
            storage.resize(2 * storage.size());
            data = storage.data();
        }
        std::size_t got = std::fread(storage.data() + count, 1, storage.size() - count, file);
        count += got;
        if (got == 0) {
            at_file_end = true;
            read_error = std::ferror(file) != 0;
        }
    }
    if (at <= count && n <= count - at)
        return true;
    ended = true;
    return false;
}

void ByteReader::copy_to(ByteWriter* out, std::size_t n)
{
    // Most events are short: copied with one fixed-size move, of which only
    // their own bytes count.
    constexpr std::size_t small = 16;
    if (out != nullptr) {
        if (n <= small && small <= count - at) {
            std::memcpy(out->room(small), data + at, small);
            out->written(n);
        } else {
            out->write(reinterpret_cast<const char*>(data + at), n);
        }
    }
    at += n;
}

ByteWriter::ByteWriter(std::FILE* f, bool flush_each) : file(f), flush_each_write(flush_each) {}

void ByteWriter::write(const char* text, std::size_t n)
{
    while (n > 0) {
        std::size_t part = n < chunk ? n : chunk;
        std::memcpy(room(part), text, part);
        next += part;
        text += part;
        n -= part;
    }
    if (flush_each_write)
        flush();
}

void ByteWriter::drain()
{
    std::size_t used = static_cast<std::size_t>(next - buffer.data());
    if (file == nullptr)
        collected.insert(collected.end(), buffer.data(), next);
    else if (std::fwrite(buffer.data(), 1, used, file) != used)
        broken = true;
    drained += used;
    next = buffer.data();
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
