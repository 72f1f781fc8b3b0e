// Shared declarations of varnook: the byte reader and writer, the conversion
// state and the functions that the event loop, the timing code and the
// note-off queue offer each other.
#ifndef VARNOOK_MIDI_H
#define VARNOOK_MIDI_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

struct varnook_result;  // the C interface's result, include/varnook/varnook.h

namespace varnook {

// Result of reading past the end of the input.
constexpr int end_of_input = -1;

// Reads bytes from a file or from memory. A file is only ever read forward,
// so pipes work like regular files; the last `kept` bytes before the
// position stay at hand, so that moving back to the start of an event (at
// most 258 bytes) never goes to the file again. met_end() stays true once
// any read has met the end, whatever the position does afterwards.
class ByteReader {
public:
    // Reads the file in chunks of chunk_size bytes.
    explicit ByteReader(std::FILE* file, std::size_t chunk_size = 1 << 16);
    ByteReader(const std::uint8_t* data, std::size_t size);

    int get()
    {
        if (at < count)
            return data[at++];
        return refill_and_get();
    }
    // True when the next n bytes are in the input; false, with the end met,
    // when it ends before them.
    bool ensure(std::size_t n)
    {
        if (at <= count && n <= count - at)
            return true;
        return fill(n);
    }
    // Copies the next n bytes, which ensure(n) has found, to out; with no
    // out it only passes over them.
    void copy_to(class ByteWriter* out, std::size_t n);
    std::uint64_t tell() const { return base + at; }
    // Back to a position at most `kept` bytes behind, or forward.
    void seek(std::uint64_t to) { at = static_cast<std::size_t>(to - base); }
    void skip(std::size_t n) { at += n; }
    bool met_end() const { return ended; }
    // The number of bytes in the input, once its end has been met.
    std::uint64_t length() const { return base + count; }
    // True when reading the file failed before its end.
    bool failed() const { return read_error; }

private:
    static constexpr std::size_t kept = 512;

    int refill_and_get();
    bool fill(std::size_t n);

    std::FILE* file = nullptr;  // null when reading from memory
    std::vector<std::uint8_t> storage;
    const std::uint8_t* data = nullptr;
    std::uint64_t base = 0;  // input position of data[0]
    std::size_t count = 0;   // bytes valid in data
    std::size_t at = 0;      // position - base; beyond count after a skip
    bool ended = false;
    bool at_file_end = false;
    bool read_error = false;
};

// Writes bytes to a file, or collects them in memory when no file is given.
// Bytes gather in a fixed buffer that goes to the file when full; with
// flush_each_write every write() reaches the file at once (a progress line on
// a terminal, a message on the error stream).
class ByteWriter {
public:
    explicit ByteWriter(std::FILE* file = nullptr, bool flush_each_write = false);
    ByteWriter(const ByteWriter&) = delete;  // it points into its own buffer
    ByteWriter& operator=(const ByteWriter&) = delete;

    void put(std::uint8_t byte)
    {
        if (next == limit)
            drain();
        *next++ = byte;
    }
    void write(const char* text, std::size_t n);
    void write(const std::string& text) { write(text.data(), text.size()); }
    // Room for n bytes (at most 64 KiB) to be written in place, then
    // written(n) to count them.
    char* room(std::size_t n)
    {
        if (n > static_cast<std::size_t>(limit - next))
            drain();
        return reinterpret_cast<char*>(next);
    }
    void written(std::size_t n)
    {
        next += n;
        if (flush_each_write)
            flush();
    }

    std::uint64_t size() const { return drained + static_cast<std::uint64_t>(next - buffer.data()); }
    // Overwrites the first n bytes written so far.
    void rewrite_start(const std::uint8_t* start, std::size_t n);
    // Passes what is buffered on to the file, and the file's buffer to the system.
    void flush();
    // True once any write, seek or flush has failed.
    bool failed() const { return broken; }
    // Everything written, when collecting in memory.
    const std::vector<std::uint8_t>& contents();

private:
    void drain();  // empties the buffer into the file or the collection

    static constexpr std::size_t chunk = 1 << 16;
    std::FILE* file;
    bool flush_each_write;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(chunk);
    std::uint8_t* next = buffer.data();  // where the next byte goes
    std::uint8_t* limit = next + chunk;
    std::vector<std::uint8_t> collected;  // memory output, drained so far
    std::uint64_t drained = 0;
    bool broken = false;
};

// The running count of processed bytes: "%06lu Bytes processed\r" per
// event. Every line goes to the writer, or on a terminal, where each line
// overwrites the one before, only the latest one, a few times a second and
// whenever show() asks for it.
class Progress {
public:
    Progress(ByteWriter& out, bool terminal) : out(out), terminal(terminal) {}
    void line(std::uint32_t n)
    {
        if (!terminal) {
            write(n);
            return;
        }
        latest = n;
        pending = true;
        if (++since_check == check_every)
            draw_if_due();
    }
    // Draws the latest line now, on a terminal; before a warning and before
    // the report.
    void show();

private:
    void write(std::uint32_t n);
    void draw_if_due();
    void format_high(std::uint32_t high);

    static constexpr unsigned check_every = 1024;  // lines between looks at the clock
    ByteWriter& out;
    bool terminal;
    bool pending = false;
    std::uint32_t latest = 0;
    unsigned since_check = 0;
    std::int64_t drawn_at = 0;  // steady clock, in microseconds
    // All but the last four digits change seldom: their text is kept.
    std::uint32_t high = 0xFFFFFFFF;
    char high_text[8] = {};
    std::size_t high_digits = 0;
};

// One pending note-off.
struct entry {
    std::int8_t channel;
    std::int8_t note;
    std::uint32_t notelength;  // output ticks from the start of the current delay
};

// The notes sounding, in the order their note-offs are due: by the time left,
// and among equal times each new note in front of the others, except right
// after a first note of the queue with that time. Adding a note and taking
// one off cost O(log n); a delay costs nothing per sounding note.
class NoteoffQueue {
public:
    // Adds a note-off due notelength ticks after the start of the current
    // delay; false, with nothing changed, when there is no memory for it.
    bool add(std::int8_t channel, std::int8_t note, std::uint32_t notelength);
    // Moves the note-offs due within the next `ticks` into `due`, in queue
    // order, each with its time from the start of the delay; the remaining
    // ones are then measured from the end of it.
    void take_due(std::uint32_t ticks, std::vector<entry>& due)
    {
        due.clear();
        if (first_end - clock <= ticks)
            take_groups(ticks, due);
        clock += ticks;
    }
    // Moves every note-off into `due`, in queue order.
    void take_all(std::vector<entry>& due);
    std::size_t size() const { return list.size() + many.size(); }

private:
    // How far from the front of a long list a new note may go.
    static constexpr std::size_t reach = 32;

    struct Record {
        std::uint64_t end;  // on the running clock
        // From the top bit down: when it was added, whether it was added
        // while the first note of the queue had the same end, the channel
        // and the note.
        std::uint64_t tag;
        bool after_first() const { return tag >> 12 & 1; }
        // Field by field: an entry built apart and copied whole would wait
        // for its parts to be stored.
        void put_in(entry& e, std::uint64_t clock) const
        {
            e.channel = static_cast<std::int8_t>(tag >> 8 & 0x0F);
            e.note = static_cast<std::int8_t>(tag & 0xFF);
            e.notelength = static_cast<std::uint32_t>(end - clock);
        }
        // std::push_heap keeps the largest on top; the earliest must be.
        bool operator<(const Record& other) const
        {
            return end != other.end ? end > other.end : tag > other.tag;
        }
    };
    void take_groups(std::uint32_t ticks, std::vector<entry>& due);
    std::size_t list_position(std::uint64_t end) const;
    static void place(std::vector<entry>& due, std::size_t group, const Record& r, std::uint64_t clock);

    // Music keeps few notes sounding: then a short list, the first due at
    // its back, is the fastest. It may grow long while new notes go near
    // the front of the queue (notes that end sooner, or together); a note
    // that goes deeper into a long list sends all to a heap until it empties.
    std::vector<Record> list;
    std::vector<Record> many;
    std::uint64_t clock = 0;  // output ticks since the first event
    std::uint64_t added = 0;
    static constexpr std::uint64_t none = ~std::uint64_t{0};
    std::uint64_t first_end = none;  // end of the first record
};

// The state of one conversion.
struct Conversion {
    Conversion(ByteReader& input, ByteWriter& output, ByteWriter& warnings,
               Progress* running_count = nullptr)
        : in(input), out(output), messages(warnings), progress(running_count) {}

    // Formats like printf and writes it to messages, after the latest
    // progress line.
    void warn(const char* format, ...) __attribute__((format(printf, 2, 3)));

    ByteReader& in;
    ByteWriter& out;
    ByteWriter& messages;  // warnings and errors
    Progress* progress;    // none when the caller wants no progress lines

    std::uint32_t pos = 0;      // input position of the current event
    std::uint8_t event = 0;     // status byte of the current event
    std::uint8_t note = 0;      // note number of the last note-on
    std::uint32_t delta = 0;    // scaled delay after the current event
    // Output ticks since the last event written: the delta time of the next
    // one. Delays of events that are left out add up here.
    std::uint64_t pending = 0;
    std::uint32_t pending_pos = 0;  // input position of the event whose delay began it
    std::uint32_t notelen = 0;  // scaled duration of the current note-on
    std::uint32_t tempo = 0;    // microseconds per quarter note
    float faktor = 1.0f;        // output ticks per input tick
    std::uint8_t instrument[128] = {};

    NoteoffQueue queue;       // pending note-offs
    std::vector<entry> due;   // those that the current delay ends
    std::size_t voices = 0;   // most notes that sounded at once
    // Most records the queue may hold; a test lowers it to reach the
    // out-of-memory path without exhausting memory.
    std::size_t queue_limit = std::numeric_limits<std::size_t>::max();
};

// timing.cpp
std::uint32_t scale(float faktor, std::uint32_t n);
void update_tempo(Conversion& c);
void read_deltatime(Conversion& c);
bool read_notelength(Conversion& c);  // false: no memory for the note-off
void write_long_deltatime(Conversion& c, std::uint64_t t);
// Writes t as a variable-length quantity; most delta times take one byte.
inline void write_deltatime(Conversion& c, std::uint64_t t)
{
    if (t < 0x80)
        c.out.put(static_cast<std::uint8_t>(t));
    else
        write_long_deltatime(c, t);
}
// Writes the time that has passed since the last event written, in front of
// the next one.
inline void write_pending(Conversion& c)
{
    write_deltatime(c, c.pending);
    c.pending = 0;
}

// noteoff_queue.cpp
int enqueue(Conversion& c);  // 0, or -1 when no memory was available
void write_time(Conversion& c);
void write_noteoff(ByteWriter& out, std::int8_t ch, std::int8_t n);
void end_notes(Conversion& c);

// varnook.cpp
constexpr std::size_t header_size = 22;  // the track data follows it
extern const std::uint8_t header_template[header_size];

bool find_event_data(ByteReader& in);

// What a pass does with the event at c.pos.
enum class Action {
    copy,        // written as the input has it
    end_track,   // end-of-track: written as FF 2F 00, and the track ends
    pass_over,   // no event of a MIDI file (a port event, an unknown status): left out
    not_event,   // a byte below 0x80 where an event belongs: read as a delay
    incomplete,  // cut short by the next status byte: left out, no delay after it
    cut_off,     // cut off by the end of the input
};
struct Sized {
    Action action;
    std::size_t size;  // bytes from c.pos; where the next pass starts for incomplete
};
Sized size_event(Conversion& c);

enum class Outcome { completed, out_of_memory };
// Converts the event data that follows the tag (the reader stands right
// after it); writes the output, the progress lines and the warnings.
Outcome convert(Conversion& c);
std::size_t count_instruments(const Conversion& c);

// library.cpp: varnook_convert with a limit on sounding notes, which a test
// lowers to reach the out-of-memory path.
int convert_sequence(const unsigned char* xmi, std::size_t xmi_size, std::size_t sequence,
                     ::varnook_result* result, std::size_t queue_limit);

}  // namespace varnook

#endif
