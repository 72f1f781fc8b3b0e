// The byte reader and writer behind which all file and memory I/O sits, and
// the cursors through which the event loop reads and writes.
//
// The loop keeps its read and write positions in cursors of its own (local
// variables), so that no byte it writes can be taken by the compiler for a
// change of them; a cursor goes back to its reader or writer only when the
// bytes at hand run out, by value, and comes back by value.
#ifndef VARNOOK_BYTES_H
#define VARNOOK_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// For the functions that take the event loop's cursors: inlined whole, so
// that no call ever receives a cursor's address and the cursors can stay in
// registers.
#if defined(__GNUC__)
#define VARNOOK_INLINE inline __attribute__((always_inline))
#else
#define VARNOOK_INLINE inline
#endif

namespace varnook {

// Result of reading past the end of the input.
constexpr int end_of_input = -1;

class ByteReader;
class ByteWriter;

// A read cursor: the next byte, the end of the bytes at hand, and what to
// add to an address among them for its input position (one value rather
// than where they begin and at which position, as the event loop keeps it
// in a register).
struct Input {
    const std::uint8_t* at;
    const std::uint8_t* end;
    std::uint64_t origin;
    ByteReader* reader;

    VARNOOK_INLINE int get();
    // True when the next n bytes are at hand; false, with the end met, when
    // the input ends before them.
    VARNOOK_INLINE bool ensure(std::size_t n);
    // True when the input holds the next n bytes: at hand, or still to be
    // read from a file whose length is known. Only from a file of unknown
    // length (a pipe) are they read and held, the bytes at hand growing.
    bool has(std::uint64_t n);
    // Passes over the next n bytes, reading on without holding them; false
    // when the input ends first.
    VARNOOK_INLINE bool pass(std::uint64_t n);
    std::uint64_t tell() const { return origin + reinterpret_cast<std::uintptr_t>(at); }
    // Back to a position at most ByteReader::kept bytes behind, or forward
    // within the bytes at hand.
    void seek(std::uint64_t to) { at = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(to - origin)); }
    void skip(std::size_t n) { at += n; }  // over bytes that ensure() has found
};

// A write cursor: where the next byte goes and the end of the room for it.
struct Output {
    std::uint8_t* at;
    std::uint8_t* end;
    ByteWriter* writer;

    VARNOOK_INLINE void put(std::uint8_t byte);
    // Room for n bytes (at most ByteWriter::chunk) at `at`.
    VARNOOK_INLINE std::uint8_t* room(std::size_t n);
};

// Reads bytes from a file or from memory. A file is only ever read forward,
// so pipes work like regular files; the last `kept` bytes before the
// position stay at hand, so that moving back to the start of an event never
// goes to the file again. met_end() stays true once any read has met the
// end, whatever the position does afterwards.
class ByteReader {
public:
    // The most a cursor may move back behind the furthest byte read.
    static constexpr std::size_t kept = 512;

    // Reads the file in blocks of block_size bytes.
    explicit ByteReader(std::FILE* file, std::size_t block_size = 1 << 18);
    // The file's length in bytes, when the caller knows it (a regular
    // file): long events then pass through the bytes at hand.
    void know_length(std::uint64_t length) { known_length = length; }
    ByteReader(const std::uint8_t* data, std::size_t size);
    ByteReader(const ByteReader&) = delete;  // cursors point into it
    ByteReader& operator=(const ByteReader&) = delete;

    // The cursor at the reader's position, and the position taken back from
    // a cursor.
    Input cursor() { return Input{data + at, data + count, base - reinterpret_cast<std::uintptr_t>(data), this}; }
    void take_back(const Input& in) { at = static_cast<std::size_t>(in.at - data); }
    // The cursor with at least n bytes at hand, unless the input ends first
    // (the end is then met).
    Input refill(Input in, std::size_t n);
    // Input::has() and Input::pass() beyond the bytes at hand.
    bool holds(Input& in, std::uint64_t n);
    Input pass(Input in, std::uint64_t n, bool& whole);
    // first_high_byte() beyond the bytes at hand.
    std::uint64_t first_high_byte_ahead(Input& in, std::uint64_t n, int& byte);

    bool met_end() const { return ended; }
    // The number of bytes in the input, once its end has been met or when
    // the caller told it.
    std::uint64_t length() const { return known_length != unknown ? known_length : base + count; }
    // True when reading the file failed before its end.
    bool failed() const { return read_error; }

private:
    std::FILE* file = nullptr;  // null when reading from memory
    std::vector<std::uint8_t> storage;
    const std::uint8_t* data = nullptr;
    std::uint64_t base = 0;  // input position of data[0]
    std::size_t count = 0;   // bytes valid in data
    std::size_t at = 0;      // position - base
    static constexpr std::uint64_t unknown = ~std::uint64_t{0};
    std::uint64_t known_length = unknown;
    bool ended = false;
    bool at_file_end = false;
    bool read_error = false;
};

// Writes bytes to a file, or collects them in one block of memory when no
// file is given. Bytes gather in a fixed buffer that goes to the file when
// full; with flush_each_write every write() reaches the file at once (a
// progress line on a terminal, a message on the error stream).
class ByteWriter {
public:
    static constexpr std::size_t chunk = 1 << 16;

    explicit ByteWriter(std::FILE* file, bool flush_each_write = false);
    // In memory, with room for `expected` bytes before it first grows.
    explicit ByteWriter(std::size_t expected = chunk);
    ~ByteWriter();
    ByteWriter(const ByteWriter&) = delete;  // cursors point into it
    ByteWriter& operator=(const ByteWriter&) = delete;

    Output cursor() { return Output{next, limit, this}; }
    void take_back(const Output& out) { next = out.at; }
    // The cursor with room for n bytes (at most `chunk`).
    Output drain(Output out, std::size_t n);
    // Writes n bytes of any length from the cursor on.
    Output write(Output out, const std::uint8_t* bytes, std::size_t n);

    void write(const char* text, std::size_t n);
    void write(const std::string& text) { write(text.data(), text.size()); }
    // Room for n bytes (at most `chunk`) to be written in place, then
    // written(n) to count them.
    char* room(std::size_t n)
    {
        if (n > static_cast<std::size_t>(limit - next))
            take_back(drain(cursor(), n));
        return reinterpret_cast<char*>(next);
    }
    void written(std::size_t n)
    {
        next += n;
        if (flush_each_write)
            flush();
    }

    std::uint64_t size() const { return drained + static_cast<std::uint64_t>(next - first); }
    // The size with what a cursor has written since it was handed out.
    std::uint64_t size(const Output& out) const { return drained + static_cast<std::uint64_t>(out.at - first); }
    // Overwrites the first n bytes written so far.
    void rewrite_start(const std::uint8_t* start, std::size_t n);
    // Passes what is buffered on to the file, and the file's buffer to the system.
    void flush();
    // Writes what was collected in memory to the file, which takes it
    // whole, as a file written all along would have (failed() tells).
    void write_to(std::FILE* to);
    // True once any write, seek or flush has failed.
    bool failed() const { return broken; }
    // The system's reason for the first failure (an errno value; 0 if it
    // gave none).
    int error() const { return first_error; }
    // Everything written, when collecting in memory.
    std::vector<std::uint8_t> contents() const { return std::vector<std::uint8_t>(first, next); }
    // Hands over the block written in memory, allocated with malloc and
    // exactly size() bytes long (null when that fails); the writer is empty
    // afterwards.
    std::uint8_t* release();

private:
    std::FILE* file = nullptr;
    bool flush_each_write = false;
    std::vector<std::uint8_t> buffer;  // for a file
    std::uint8_t* first = nullptr;     // the buffer, or the memory block
    std::uint8_t* next = nullptr;      // where the next byte goes
    std::uint8_t* limit = nullptr;
    std::uint64_t drained = 0;         // bytes passed on to the file
    bool broken = false;
    int first_error = 0;

    void fail();
};

VARNOOK_INLINE int Input::get()
{
    if (at != end)
        return *at++;
    *this = reader->refill(*this, 1);
    return at != end ? *at++ : end_of_input;
}

VARNOOK_INLINE bool Input::ensure(std::size_t n)
{
    if (static_cast<std::size_t>(end - at) >= n)
        return true;
    *this = reader->refill(*this, n);
    return static_cast<std::size_t>(end - at) >= n;
}

inline bool Input::has(std::uint64_t n)
{
    return static_cast<std::uint64_t>(end - at) >= n || reader->holds(*this, n);
}

VARNOOK_INLINE bool Input::pass(std::uint64_t n)
{
    if (static_cast<std::uint64_t>(end - at) >= n) {
        at += n;
        return true;
    }
    bool whole = false;
    *this = reader->pass(*this, n, whole);
    return whole;
}

VARNOOK_INLINE void Output::put(std::uint8_t byte)
{
    if (at == end)
        *this = writer->drain(*this, 1);
    *at++ = byte;
}

VARNOOK_INLINE std::uint8_t* Output::room(std::size_t n)
{
    if (static_cast<std::size_t>(end - at) < n)
        *this = writer->drain(*this, n);
    return at;
}

// Eight bytes from p, p[0] in the lowest: one load on the machines that
// run it, whose byte order this is, and right on any other.
inline std::uint64_t load_le64(const std::uint8_t* p)
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

// The offset of the first byte of 0x80 or more among the next n bytes, which
// has(n) has found, with that byte in `byte`; n when there is none. The
// position stays: bytes of a file beyond those at hand are read ahead and
// read again when the position gets there, so that a long event is never
// held whole.
std::uint64_t first_high_byte(Input& in, std::uint64_t n, int& byte);

// Copies n bytes longer than those at hand, reading on as it writes.
void copy_long(Input& in, Output& out, std::uint64_t n);

// Copies the next n bytes of the input, which has(n) has found, to the
// output. Most events are short: copied with one fixed-size move, of which
// only their own bytes count; a long one passes through the reader's and
// the writer's buffers.
VARNOOK_INLINE void copy(Input& in, Output& out, std::size_t n)
{
    constexpr std::size_t small = 16;
    std::size_t at_hand = static_cast<std::size_t>(in.end - in.at);
    if (n <= small && at_hand >= small) {
        std::memcpy(out.room(small), in.at, small);
        out.at += n;
        in.at += n;
    } else if (n <= at_hand) {
        out = out.writer->write(out, in.at, n);
        in.at += n;
    } else {
        copy_long(in, out, n);
    }
}

}  // namespace varnook

#endif
