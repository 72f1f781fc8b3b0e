// The conversion run: the tag search, the output header and its track
// length, and the event loop that sizes and copies every XMI event.
#include "varnook.h"

#include "noteoff_queue.h"
#include "progress.h"
#include "queue.h"
#include "timing.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace varnook {

// MThd, length 6, format 0, one track, division 97; MTrk with a placeholder
// length, replaced at the end.
const std::uint8_t header_template[header_size] = {
    0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x61, 0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x60, 0x8B};
constexpr std::size_t track_length_at = 18;

// Finds the first "EVNT" and leaves the reader right after it. A byte that
// breaks a partial match is not tested as a new "E", so in "EEVNT" the tag
// is missed; old files were converted this way and the search keeps it.
bool find_event_data(ByteReader& reader)
{
    Input in = reader.cursor();
    bool found = false;
    for (;;) {
        int byte;
        do
            byte = in.get();
        while (byte != 'E' && byte != end_of_input);
        if (byte == end_of_input)
            break;
        if (in.get() == 'V' && in.get() == 'N' && in.get() == 'T') {
            found = true;
            break;
        }
    }
    reader.take_back(in);
    return found;
}

// Reads the data bytes of a channel event into data. A byte of 0x80 or more
// is the next status byte: the event was cut short and the next pass starts
// there.
VARNOOK_INLINE static Sized channel_data(Input& in, std::uint8_t* data, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        int byte = in.get();
        if (byte == end_of_input)
            return {Action::cut_off, 0};
        if (byte >= 0x80)
            return {Action::incomplete, 1 + i};
        data[i] = static_cast<std::uint8_t>(byte);
    }
    return {Action::copy, 1 + n};
}

// The length of a system exclusive or meta event: a variable-length quantity
// of at most four bytes. Sets `bytes` to the number of length bytes, or to 0
// when the input ends inside it and to 5 when it runs over four bytes.
VARNOOK_INLINE static std::uint32_t read_length(Input& in, std::size_t& bytes)
{
    std::uint32_t value = 0;
    for (bytes = 1; bytes <= 4; ++bytes) {
        int byte = in.get();
        if (byte == end_of_input) {
            bytes = 0;
            return 0;
        }
        value = value << 7 | (static_cast<std::uint32_t>(byte) & 0x7F);
        if (byte < 0x80)
            return value;
    }
    return value;
}

// The data length that a meta type must have, or any_length.
constexpr std::uint32_t any_length = 0xFFFFFFFF;
constexpr std::uint32_t not_listed = 0xFFFFFFFE;
static std::uint32_t meta_length(int type)
{
    switch (type) {
    case 0x00:
        return 2;
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x07:
    case 0x2F:  // ends the track whatever its length
    case 0x7F:
        return any_length;
    case 0x20:
    case 0x21:
        return 1;
    case 0x51:
        return 3;
    case 0x54:
        return 5;
    case 0x58:
        return 4;
    case 0x59:
        return 2;
    default:
        return not_listed;
    }
}

// The name of a meta event whose data holds a value that readers refuse or
// misread, or null. Its length is the one meta_length() gives.
static const char* out_of_range(int type, const std::uint8_t* data)
{
    switch (type) {
    case 0x54: {  // SMPTE offset: 0rrhhhhh (rr the frame rate), minutes, seconds, frames, 1/100 frames
        static const int frames[] = {24, 25, 30, 30};  // 29.97 drop-frame numbers 30 frames
        bool valid = (data[0] & 0x9F) <= 23 && data[1] <= 59 && data[2] <= 59 && data[3] < frames[data[0] >> 5 & 3] &&
                     data[4] <= 99;
        return valid ? nullptr : "SMPTE offset";
    }
    case 0x58:  // time signature: the denominator 2^data[1]; mido cannot decode 2^29 and some above
        return data[1] <= 28 ? nullptr : "Time signature";
    case 0x59:  // key signature: 7 flats (F9) to 7 sharps, major (0) or minor (1)
        return (data[0] <= 7 || data[0] >= 0xF9) && data[1] <= 1 ? nullptr : "Key signature";
    default:
        return nullptr;
    }
}

// Channel 9 plays percussion, not instruments.
VARNOOK_INLINE static void use_program(Conversion& c, std::uint8_t status, std::uint8_t program)
{
    if ((status & 0xF0) == 0xC0 && (status & 0x0F) != 9)
        c.instrument[program] = 1;
}

Sized size_event(Conversion& c, Input& in, std::uint8_t status, std::uint32_t pos)
{
    if (status < 0x80) {  // a delay where an event belongs: the loop reads it as one
        c.warn("\nUnknown event: %X at pos: %lu\n", status, static_cast<unsigned long>(pos));
        return {Action::not_event, 0};
    }
    const Shape& shape = channel_shapes[status >> 4];
    if (shape.data != 0) {
        std::uint8_t data[2];
        Sized sized = channel_data(in, data, shape.data);
        if (sized.action == Action::copy)
            use_program(c, status, data[0]);
        return sized;
    }

    // System exclusive (F0, F7): a length and the data. Everything else from
    // F1 on is sized like a meta event: a type, a length and the data.
    bool system_exclusive = status == 0xF0 || status == 0xF7;
    int type = system_exclusive ? 0 : in.get();
    if (type == end_of_input)
        return {Action::cut_off, 0};
    std::size_t head = system_exclusive ? 1 : 2;
    std::size_t length_bytes = 0;
    std::uint32_t length = read_length(in, length_bytes);
    if (length_bytes == 0)
        return {Action::cut_off, 0};
    if (length_bytes > 4)  // no reader could size it: what follows is read anew
        return {Action::incomplete, head + 4};
    std::size_t size = head + length_bytes + length;
    if (system_exclusive) {
        // Data bytes are below 0x80; an F7 may end the message. The end of
        // the input within the data is found when the event is copied.
        int high = 0;
        std::uint64_t at = in.has(length) ? first_high_byte(in, length, high) : length;
        if (at != length && !(at + 1 == length && high == 0xF7)) {
            c.warn("\nSystem exclusive data out of range at pos: %lu\n", static_cast<unsigned long>(pos));
            return {Action::pass_over, size};
        }
        return {Action::copy, size};
    }
    if (status != 0xFF) {  // F1 to FE are no events of a MIDI file
        c.warn("\nUnknown event: %X at pos: %lu\n", status, static_cast<unsigned long>(pos));
        return {Action::pass_over, size};
    }

    std::uint32_t expected = type < 0x80 ? meta_length(type) : any_length;
    if (type >= 0x80 || (expected != not_listed && expected != any_length && expected != length)) {
        // A damaged meta event: copied, it would mislead every reader.
        c.warn("\nUnknown meta event: %X at pos: %lu\n", type, static_cast<unsigned long>(pos));
        return {Action::pass_over, size};
    }
    switch (type) {
    case 0x21:  // port: not part of a format-0 file
        return {Action::pass_over, size};
    case 0x2F:
        return {Action::end_track, size};
    case 0x51:
        if (!in.ensure(3))
            return {Action::cut_off, 0};
        return {update_tempo(c, in.at, pos) ? Action::copy : Action::pass_over, size};
    case 0x54:
    case 0x58:
    case 0x59:
        if (!in.ensure(length))
            return {Action::cut_off, 0};
        if (const char* name = out_of_range(type, in.at)) {
            c.warn("\n%s out of range at pos: %lu\n", name, static_cast<unsigned long>(pos));
            return {Action::pass_over, size};
        }
        return {Action::copy, size};
    default:
        if (expected == not_listed)
            c.warn("\nUnknown meta event: %X at pos: %lu\n", type, static_cast<unsigned long>(pos));
        return {Action::copy, size};
    }
}

Conversion::Conversion(ByteReader& input, ByteWriter& output, ByteWriter& warnings, Progress* running_count,
                       Limits limits)
    : reader(input), writer(output), messages(warnings), progress(running_count), queue(new NoteoffQueue),
      track_limit(limits.track)
{
    queue->limit = limits.queue;
}

Conversion::~Conversion() = default;

void Conversion::warn(const char* format, ...)
{
    if (progress != nullptr)
        progress->show();
    char text[512];
    std::va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n > 0)
        messages.write(text, static_cast<std::size_t>(n) < sizeof text ? n : sizeof text - 1);
}

namespace {

// What the event loop changes from one event to the next: a local variable
// of convert(), which hands it to the inline decode and to the general pass,
// each a function of its own. Read and written in place, it costs fewer
// instructions than two dozen values held in registers, most of them
// spilled.
struct Loop {
    Input in;
    Output out;
    NoteoffQueue::List list;
    Progress::Lines lines;
    Scaling scaling;
    // Output ticks since the last event written: the delta time of the next
    // one. Delays of events that are left out add up here.
    std::uint64_t pending;
    std::uint32_t pending_pos;  // input position of the event whose delay began it
    std::size_t voices;
    enum class Stop { no, end_of_track, end_of_input, out_of_memory, track_full } stop;
    std::uint64_t last;  // what the last progress line shows, once stopped

    // The longest channel event the inline decode takes, with the next
    // status byte, must be at hand.
    static constexpr std::ptrdiff_t window = 24;
};

// A delta time of up to four bytes, then a channel event.
constexpr std::size_t longest_event = 8;

// The longest delta time, and a note-off or the end-of-track event after it.
constexpr std::uint64_t longest_deltatime = 4;
constexpr std::uint64_t longest_ending = longest_deltatime + 3;

// Bytes of track left for events once every note sounding has room for its
// note-off and the end-of-track event for itself, so that the track can
// always be ended within the length a track can state.
std::uint64_t track_room(const Conversion& c, const Loop& s)
{
    std::uint64_t taken = c.writer.size(s.out) - header_size + longest_ending * (c.queue->sounding(s.list) + 1);
    return taken < c.track_limit ? c.track_limit - taken : 0;
}

// The bytes of input within which the inline decode may start events: while
// the longest of them is at hand, and while the track has room for what
// they can bring. Each takes at least two input bytes, and at most a delta
// time of two bytes, three bytes and, for a note-on, its ending.
std::ptrdiff_t inline_span(const Conversion& c, const Loop& s)
{
    constexpr std::uint64_t most_room = 2 + 3 + longest_ending, least_input = 2;
    std::ptrdiff_t at_hand = (s.in.end - s.in.at) - Loop::window;
    std::uint64_t events = track_room(c, s) / most_room;
    if (at_hand < 0 || events == 0)
        return -1;
    return static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(at_hand),
                                                              (events - 1) * least_input));
}

// The delay of `ticks` input ticks after the event at pos: the note-offs
// within it, and the time left for the next event.
VARNOOK_INLINE void take_delay(Conversion& c, Loop& s, std::uint32_t pos, std::uint64_t ticks)
{
    if (s.pending == 0)
        s.pending_pos = pos;
    s.pending = write_noteoffs(c, s.list, s.out, s.pending, s.pending_pos, scale(s.scaling, ticks));
}

// A channel event as the inline decode reads it.
struct Event {
    const std::uint8_t* at;
    std::size_t data;  // data bytes
    bool note_on;
    std::uint32_t ticks;  // the duration of a note-on
    const std::uint8_t* delay;
    std::size_t delay_bytes;
    std::uint32_t delay_ticks;
};

// Reads the event at p, which has Loop::window bytes at hand: false for
// anything but a channel event with all its data bytes, a duration of at
// most four bytes and a delay of at most seven.
VARNOOK_INLINE bool read_event(const std::uint8_t* p, Event& e)
{
    e.at = p;
    const Shape& shape = channel_shapes[p[0] >> 4];
    e.data = shape.data;
    // A data byte of 0x80 or more cuts the event short.
    if (e.data == 0 || (load_le64(p) & shape.high) != 0)
        return false;
    e.note_on = (p[0] & 0xF0) == 0x90;
    std::size_t duration = 0;
    e.ticks = 0;
    if (e.note_on && !short_notelength(p + 3, duration, e.ticks))
        return false;
    e.delay = p + 1 + e.data + duration;
    return short_delay(e.delay, e.delay_bytes, e.delay_ticks);
}

// A channel event that read_event() has read whole: what the general pass
// does with it, with fewer checks. False when its note found no memory.
VARNOOK_INLINE bool take_event(Conversion& c, Loop& s, const Event& e)
{
    use_program(c, e.at[0], e.at[1]);
    std::uint32_t pos = static_cast<std::uint32_t>(s.in.tell());
    s.lines.line(pos);
    std::uint8_t* p = s.out.room(longest_event);
    p += put_short_deltatime(p, static_cast<std::uint32_t>(s.pending));
    std::memcpy(p, e.at, 4);
    s.out.at = p + 1 + e.data;
    s.pending = 0;
    s.in.at = e.delay + e.delay_bytes;
    if (e.note_on &&
        !start_note(*c.queue, s.list, s.voices, e.at[0], e.at[1], scale_duration(c, s.scaling, e.ticks, pos)))
        return false;
    take_delay(c, s, pos, e.delay_ticks);
    return true;
}

// Ends the track before the event at pos, which would take it past the
// length a track can state: the song up to there is a valid MIDI file.
void cut_track(Conversion& c, Loop& s, std::uint32_t pos)
{
    c.warn("\nTrack too long for a MIDI file, song cut at pos: %lu\n", static_cast<unsigned long>(pos));
    s.out = end_track(c, s.list, s.out, s.pending, s.pending_pos);
    s.pending = 0;
    s.stop = Loop::Stop::track_full;
    s.last = pos;
}

// Any event, however long or damaged, at the end of the bytes at hand or at
// the end of the input.
__attribute__((noinline)) void general_event(Conversion& c, Loop& s)
{
    std::uint64_t at = s.in.tell();
    std::uint32_t pos = static_cast<std::uint32_t>(at);
    int status = s.in.get();
    s.lines.line(pos);
    if (status == end_of_input) {
        s.stop = Loop::Stop::end_of_input;
        s.last = at;
        return;
    }

    Sized event = size_event(c, s.in, static_cast<std::uint8_t>(status), pos);
    s.scaling = c.scaling;  // a tempo event sets it
    s.in.seek(at);
    if (event.action == Action::incomplete) {
        c.warn("\nIncomplete event: %X at pos: %lu\n", status, static_cast<unsigned long>(pos));
        s.in.skip(event.size);
        return;
    }
    // Half an event is no MIDI event: none of it is written. An event passed
    // over is read through, not held, to find its end.
    bool whole = event.action == Action::pass_over ? s.in.pass(event.size)
                                                   : event.action != Action::cut_off && s.in.has(event.size);
    if (!whole) {
        c.warn("\nEvent cut off by the end of input at pos: %lu\n", static_cast<unsigned long>(pos));
        s.stop = Loop::Stop::end_of_input;
        s.last = c.reader.length();
        return;
    }
    if (event.action == Action::copy) {
        bool note_on = (status & 0xF0) == 0x90;
        if (longest_deltatime + event.size + (note_on ? longest_ending : 0) > track_room(c, s)) {
            cut_track(c, s, pos);
            return;
        }
        write_deltatime(c, s.out, s.pending, s.pending_pos);
        s.pending = 0;
        std::uint8_t key = s.in.at[1];
        copy(s.in, s.out, event.size);
        if (note_on && !start_note(*c.queue, s.list, s.voices, static_cast<std::uint8_t>(status), key,
                                   scale_duration(c, s.scaling, read_notelength(s.in), pos))) {
            s.stop = Loop::Stop::out_of_memory;
            return;
        }
    } else if (event.action == Action::end_track) {
        s.out = end_track(c, s.list, s.out, s.pending, s.pending_pos);
        s.pending = 0;
        s.in.pass(event.size);
        s.stop = Loop::Stop::end_of_track;
    }  // passed over already; not an event: its byte begins the delay

    // After end-of-track the delay is still read, for the progress count,
    // but nothing may follow the event in the track.
    bool ended = false;
    std::uint64_t ticks = read_deltatime(s.in, ended);
    if (s.stop == Loop::Stop::no)
        take_delay(c, s, pos, ticks);
    if (ended && s.stop == Loop::Stop::no)
        s.stop = Loop::Stop::end_of_input;
    if (s.stop != Loop::Stop::no)
        s.last = s.in.tell() + 1;  // the delay reader stands one byte before what ended it
}

// Channel events, decoded inline as long as they come: through the helpers
// the general pass uses, with fewer checks.
__attribute__((noinline)) void inline_events(Conversion& c, Loop& s)
{
    std::ptrdiff_t span = inline_span(c, s);
    if (span < 0)
        return;
    // The time before an event takes two bytes at most.
    const std::uint8_t* last = s.in.at + span;
    Event e;
    while (s.in.at <= last && s.pending < two_byte_times && read_event(s.in.at, e)) {
        if (!take_event(c, s, e)) {
            s.stop = Loop::Stop::out_of_memory;
            return;
        }
    }
}

// The header, with a placeholder for the track's length, and the loop's
// state taken from the conversion.
Loop start(Conversion& c)
{
    Loop s{c.reader.cursor(), c.writer.cursor(), {}, Progress::start(c.progress), c.scaling, 0, 0, 0,
           Loop::Stop::no, 0};
    for (std::uint8_t byte : header_template)
        s.out.put(byte);
    s.list = c.queue->list();
    // The chunk length is passed over: the events end at end-of-track. An
    // input that ends within it holds none.
    std::uint64_t first = s.in.tell() + 4;
    if (!s.in.ensure(4)) {
        s.lines.line(static_cast<std::uint32_t>(first));
        s.stop = Loop::Stop::end_of_input;
        s.last = first;
    } else {
        s.in.skip(4);
    }
    return s;
}

// The track's length in the header, once the track has ended: the one place
// where it is known.
void write_track_length(Conversion& c)
{
    std::uint32_t size = static_cast<std::uint32_t>(c.writer.size() - header_size);
    std::uint8_t header[header_size];
    std::memcpy(header, header_template, header_size);
    for (std::size_t i = 0; i < 4; ++i)
        header[track_length_at + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    c.writer.rewrite_start(header, header_size);
}

// The last progress line, the end of a track that the input left open, and
// the state handed back.
Outcome finish(Conversion& c, Loop& s)
{
    c.reader.take_back(s.in);
    c.voices = s.voices;
    if (s.stop == Loop::Stop::out_of_memory) {
        Progress::abandon(s.lines);
        c.warn("\nno memory for queue-entry available!\n");
        c.writer.take_back(s.out);
        return Outcome::out_of_memory;
    }
    Progress::finish(s.lines, static_cast<std::uint32_t>(s.last));
    if (s.stop == Loop::Stop::end_of_input) {
        // A track must end with its end-of-track event, and no note may be
        // left sounding.
        c.warn("\nEnd of input before end-of-track at pos: %lu\n", static_cast<unsigned long>(c.reader.length()));
        s.out = end_track(c, s.list, s.out, s.pending, s.pending_pos);
    }
    c.writer.take_back(s.out);
    write_track_length(c);
    return s.stop == Loop::Stop::track_full ? Outcome::track_full : Outcome::completed;
}

}  // namespace

// Channel events with their data, duration and delay at hand are decoded
// inline; anything else takes the general pass and comes back.
Outcome convert(Conversion& c)
{
    Loop s = start(c);
    while (s.stop == Loop::Stop::no) {
        inline_events(c, s);
        if (s.stop == Loop::Stop::no)
            general_event(c, s);
    }
    return finish(c, s);
}

std::size_t count_instruments(const Conversion& c)
{
    std::size_t instruments = 0;
    for (std::uint8_t used : c.instrument)
        instruments += used;
    return instruments;
}

Report convert(ByteReader& input, ByteWriter& midi, ByteWriter& messages, Progress* progress, Limits limits)
{
    Conversion c(input, midi, messages, progress, limits);
    Outcome outcome = Outcome::out_of_memory;
    try {
        outcome = convert(c);
    } catch (const std::bad_alloc&) {  // a long event from a pipe, which is held whole
        c.warn("\nno memory for queue-entry available!\n");
    }
    return Report{outcome, count_instruments(c), c.voices};
}

}  // namespace varnook
