// The byte reader and writer: refilling the reader's window and draining
// the writer's buffer, the slow paths behind the cursors.
#include "bytes.h"

#include "memory.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>

namespace varnook {

ByteReader::ByteReader(std::FILE* f, std::size_t block_size)
    : file(f), storage(kept + block_size + kept), data(storage.data())
{
}

ByteReader::ByteReader(const std::uint8_t* bytes, std::size_t size) : data(bytes), count(size) {}

// Reads on until n bytes from the cursor are at hand or the file ends. Only
// the last `kept` bytes before the position stay; a position beyond the
// bytes at hand (after a skip) is reached by reading, never by seeking.
Input ByteReader::refill(Input in, std::size_t n)
{
    take_back(in);
    auto at_hand = [&] { return at <= count && n <= count - at; };
    while (file != nullptr && !at_file_end && !at_hand()) {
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
    if (!at_hand())
        ended = true;
    return cursor();
}

bool ByteReader::holds(Input& in, std::uint64_t n)
{
    if (file != nullptr && known_length != unknown)
        return in.tell() + n <= known_length;
    in = refill(in, static_cast<std::size_t>(n));
    return static_cast<std::uint64_t>(in.end - in.at) >= n;
}

Input ByteReader::pass(Input in, std::uint64_t n, bool& whole)
{
    for (;;) {
        std::uint64_t at_hand = static_cast<std::uint64_t>(in.end - in.at);
        if (n <= at_hand) {
            in.at += n;
            whole = true;
            return in;
        }
        in.at = in.end;
        n -= at_hand;
        in = refill(in, 1);
        if (in.at == in.end) {
            whole = false;
            return in;
        }
    }
}

// The first byte of 0x80 or more in [p, end), or end.
static const std::uint8_t* find_high_byte(const std::uint8_t* p, const std::uint8_t* end)
{
    while (p != end && *p < 0x80)
        ++p;
    return p;
}

std::uint64_t first_high_byte(Input& in, std::uint64_t n, int& byte)
{
    std::uint64_t at_hand = static_cast<std::uint64_t>(in.end - in.at);
    const std::uint8_t* end = in.at + (n < at_hand ? n : at_hand);
    const std::uint8_t* high = find_high_byte(in.at, end);
    if (high != end) {
        byte = *high;
        return static_cast<std::uint64_t>(high - in.at);
    }
    if (n <= at_hand)
        return n;
    return at_hand + in.reader->first_high_byte_ahead(in, n - at_hand, byte);
}

// The n bytes after those at hand: only a file of known length has any, as
// has() holds those of any other input. They are read from where the file
// stands and the file is set back there, the bytes at hand untouched.
std::uint64_t ByteReader::first_high_byte_ahead(Input& in, std::uint64_t n, int& byte)
{
    std::fpos_t back;
    if (file == nullptr || at_file_end || std::fgetpos(file, &back) != 0) {
        // No way back: the bytes are held after all.
        std::uint64_t at_hand = static_cast<std::uint64_t>(in.end - in.at);
        in = refill(in, static_cast<std::size_t>(at_hand + n));
        const std::uint8_t* end = in.at + std::min<std::uint64_t>(at_hand + n, static_cast<std::uint64_t>(in.end - in.at));
        const std::uint8_t* high = find_high_byte(in.at + at_hand, end);
        if (high == end)
            return n;
        byte = *high;
        return static_cast<std::uint64_t>(high - in.at) - at_hand;
    }
    std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min<std::uint64_t>(n, 1 << 16)));
    std::uint64_t seen = 0, found = n;
    while (seen < n) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n - seen, block.size()));
        std::size_t got = std::fread(block.data(), 1, want, file);
        const std::uint8_t* high = find_high_byte(block.data(), block.data() + got);
        if (high != block.data() + got) {
            byte = *high;
            found = seen + static_cast<std::uint64_t>(high - block.data());
            break;
        }
        seen += got;
        if (got < want)
            break;  // the file shrank: copy_long() writes zeros for the rest
    }
    if (std::fsetpos(file, &back) != 0)
        read_error = true;
    return found;
}

void copy_long(Input& in, Output& out, std::uint64_t n)
{
    while (n > 0) {
        if (in.at == in.end) {
            in = in.reader->refill(in, 1);
            if (in.at == in.end) {
                // The file was shorter than its length said (it shrank while
                // being read): zeros keep the event whole and the track valid.
                for (; n > 0; --n)
                    out.put(0);
                return;
            }
        }
        std::size_t at_hand = static_cast<std::size_t>(in.end - in.at);
        std::size_t part = n < at_hand ? static_cast<std::size_t>(n) : at_hand;
        out = out.writer->write(out, in.at, part);
        in.at += part;
        n -= part;
    }
}

ByteWriter::ByteWriter(std::FILE* f, bool flush_each)
    : file(f), flush_each_write(flush_each), buffer(chunk), first(buffer.data()), next(first),
      limit(first + chunk)
{
}

ByteWriter::ByteWriter(std::size_t expected)
{
    std::size_t capacity = expected > chunk ? expected : chunk;
    first = static_cast<std::uint8_t*>(std::malloc(capacity));
    if (first == nullptr)
        throw std::bad_alloc();
    advise_huge_pages(first, capacity);
    next = first;
    limit = first + capacity;
}

ByteWriter::~ByteWriter()
{
    if (file == nullptr)
        std::free(first);
}

// A file takes the buffer's bytes; memory grows the block, which a large
// block does in place on most systems.
Output ByteWriter::drain(Output out, std::size_t n)
{
    take_back(out);
    std::size_t used = static_cast<std::size_t>(next - first);
    if (file != nullptr) {
        if (std::fwrite(first, 1, used, file) != used)
            fail();
        drained += used;
        next = first;
    } else if (n > static_cast<std::size_t>(limit - next)) {
        std::size_t capacity = static_cast<std::size_t>(limit - first);
        capacity += capacity > n ? capacity : n;
        auto* grown = static_cast<std::uint8_t*>(std::realloc(first, capacity));
        if (grown == nullptr)
            throw std::bad_alloc();
        first = grown;
        next = grown + used;
        limit = grown + capacity;
        advise_huge_pages(first, capacity);
    }
    return cursor();
}

Output ByteWriter::write(Output out, const std::uint8_t* bytes, std::size_t n)
{
    while (n > 0) {
        std::size_t part = n < chunk ? n : chunk;
        std::memcpy(out.room(part), bytes, part);
        out.at += part;
        bytes += part;
        n -= part;
    }
    return out;
}

void ByteWriter::write(const char* text, std::size_t n)
{
    take_back(write(cursor(), reinterpret_cast<const std::uint8_t*>(text), n));
    if (flush_each_write)
        flush();
}

void ByteWriter::flush()
{
    if (file == nullptr)
        return;
    take_back(drain(cursor(), 0));
    if (std::fflush(file) != 0)
        fail();
}

void ByteWriter::write_to(std::FILE* to)
{
    std::size_t used = static_cast<std::size_t>(next - first);
    if (std::fwrite(first, 1, used, to) != used || std::fflush(to) != 0)
        fail();
}

void ByteWriter::fail()
{
    if (!broken)
        first_error = errno;
    broken = true;
}

std::uint8_t* ByteWriter::release()
{
    std::size_t used = static_cast<std::size_t>(next - first);
    auto* block = static_cast<std::uint8_t*>(std::realloc(first, used > 0 ? used : 1));
    if (block == nullptr)
        return nullptr;  // the writer still owns the block
    first = next = limit = nullptr;
    return block;
}

void ByteWriter::rewrite_start(const std::uint8_t* start, std::size_t n)
{
    if (file == nullptr) {
        std::size_t used = static_cast<std::size_t>(next - first);
        std::memcpy(first, start, n < used ? n : used);
        return;
    }
    flush();
    if (std::fseek(file, 0, SEEK_SET) != 0 || std::fwrite(start, 1, n, file) != n ||
        std::fflush(file) != 0)
        fail();
}

}  // namespace varnook
