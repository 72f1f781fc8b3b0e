// The conversion run: the event loop, which takes what the XMI room reads,
// makes its effects on the conversion and hands the MIDI room what to write.
#include "varnook.h"

#include "MIDI.h"
#include "loop.h"
#include "progress.h"
#include "timing.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace varnook {

// Channel 9 plays percussion, not instruments.
VARNOOK_INLINE static void use_program(Conversion& c, std::uint8_t status, std::uint8_t program)
{
    if ((status & 0xF0) == 0xC0 && (status & 0x0F) != 9)
        c.instrument[program] = 1;
}

Sized apply_effects(Conversion& c, Sized event, std::uint32_t pos)
{
    switch (event.complaint) {
    case Complaint::none:
        break;
    case Complaint::unknown_event:
        c.warn("\nUnknown event: %X at pos: %lu\n", event.named, static_cast<unsigned long>(pos));
        break;
    case Complaint::unknown_meta:
        c.warn("\nUnknown meta event: %X at pos: %lu\n", event.named, static_cast<unsigned long>(pos));
        break;
    case Complaint::out_of_range:
        c.warn("\n%s out of range at pos: %lu\n", event.range, static_cast<unsigned long>(pos));
        break;
    }
    if (event.program != no_program)
        c.instrument[event.program] = 1;
    if (event.tempo != no_tempo && !update_tempo(c, static_cast<std::uint32_t>(event.tempo), pos))
        event.action = Action::pass_over;
    return event;
}

Conversion::Conversion(ByteReader& input, ByteWriter& output, ByteWriter& warnings, Progress* running_count,
                       Limits limits, bool game_speed)
    : reader(input), writer(output), messages(warnings), progress(running_count), game_speed(game_speed),
      limits(limits)
{
}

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
    std::uint64_t taken = c.writer.size(s.out) - header_size + longest_ending * (s.queue.size() + 1);
    return taken < c.limits.track ? c.limits.track - taken : 0;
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
VARNOOK_INLINE void take_delay(Conversion& c, Loop& s, std::uint32_t pos, std::uint64_t ticks, bool game_speed)
{
    if (s.pending == 0)
        s.pending_pos = pos;
    if (game_speed)
        write_game_noteoffs(c, s, ticks);
    else
        write_noteoffs(c, s, scale(c.scaling, ticks));
}

// How take() has the event: read whole by the fast reader from bytes at
// hand, its delta time below two_byte_times and three bytes at most; or
// read on by the careful one as the take goes, the event of any length.
enum class Reading { at_hand, as_it_goes };

// Writes the event at pos that a reader described, in this order: the delta
// time, the event's bytes (the careful reader then reads what follows
// them), the pending ticks cleared, the note started, the delay taken.
// False when the note found no memory. game_speed is c.game_speed, held
// where the inline decode can fold it.
VARNOOK_INLINE bool take(Conversion& c, Loop& s, Event& e, std::uint32_t pos, Reading reading, bool game_speed)
{
    bool at_hand = reading == Reading::at_hand;  // known where it is inlined
    if (at_hand) {
        std::uint8_t* p = s.out.room(longest_event);
        p += put_short_deltatime(p, static_cast<std::uint32_t>(s.pending));
        std::memcpy(p, e.at, 4);
        s.out.at = p + e.size;
        s.in.at = e.next;
    } else {
        write_deltatime(c, s.out, s.pending, s.pending_pos);
        copy(s.in, s.out, e.size);
        read_rest(s.in, e);
    }
    s.pending = 0;
    // The event's progress line, before any warning of its note; the careful
    // reader drew it before its own warnings.
    if (at_hand)
        s.lines.line(pos);
    if (e.note_on && !s.queue.add(game_speed ? game_duration(c, e.ticks, pos) : scale_duration(c, e.ticks, pos),
                                  e.at[0], e.at[1]))
        return false;
    take_delay(c, s, pos, e.delay, game_speed);
    return true;
}

// Ends the track before the event at pos, which would take it past the
// length a track can state: the song up to there is a valid MIDI file.
void cut_track(Conversion& c, Loop& s, std::uint32_t pos)
{
    c.warn("\nTrack too long for a MIDI file, song cut at pos: %lu\n", static_cast<unsigned long>(pos));
    end_track(c, s);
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

    Sized event = apply_effects(c, size_event(s.in, static_cast<std::uint8_t>(status)), pos);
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
    bool ended = false;
    if (event.action == Action::copy) {
        bool note_on = (status & 0xF0) == 0x90;
        if (longest_deltatime + event.size + (note_on ? longest_ending : 0) > track_room(c, s)) {
            cut_track(c, s, pos);
            return;
        }
        // The take reads on, which may move the bytes at hand: the note is
        // kept aside.
        std::uint8_t head[2] = {static_cast<std::uint8_t>(status), s.in.at[1]};
        Event e{head, event.size, note_on, 0, 0, nullptr, false};
        if (!take(c, s, e, pos, Reading::as_it_goes, c.game_speed)) {
            s.stop = Loop::Stop::out_of_memory;
            return;
        }
        ended = e.ended;
    } else {
        if (event.action == Action::end_track) {
            end_track(c, s);
            s.in.pass(event.size);
            s.stop = Loop::Stop::end_of_track;
        }  // passed over already; not an event: its byte begins the delay
        // After end-of-track the delay is still read, for the progress
        // count, but nothing may follow the event in the track.
        std::uint64_t ticks = read_deltatime(s.in, ended);
        if (s.stop == Loop::Stop::no)
            take_delay(c, s, pos, ticks, c.game_speed);
    }
    if (ended && s.stop == Loop::Stop::no)
        s.stop = Loop::Stop::end_of_input;
    if (s.stop != Loop::Stop::no)
        s.last = s.in.tell() + 1;  // the delay reader stands one byte before what ended it
}

// Channel events, decoded inline as long as they come, up to `last`: taken
// as the general pass takes them, with fewer checks. One copy for each
// speed, so that the commonest path tests it no more.
template <bool game_speed>
void inline_run(Conversion& c, Loop& s, const std::uint8_t* last)
{
    Event e{};  // a note's duration is read only for a note-on, which GCC cannot see
    // The time before an event takes two bytes at most.
    while (s.in.at <= last && s.pending < two_byte_times && read_event(s.in.at, e)) {
        use_program(c, e.at[0], e.at[1]);
        std::uint32_t pos = static_cast<std::uint32_t>(s.in.tell());
        if (!take(c, s, e, pos, Reading::at_hand, game_speed)) {
            s.stop = Loop::Stop::out_of_memory;
            return;
        }
    }
}

__attribute__((noinline)) void inline_events(Conversion& c, Loop& s)
{
    std::ptrdiff_t span = inline_span(c, s);
    if (span < 0)
        return;
    if (c.game_speed)
        inline_run<true>(c, s, s.in.at + span);
    else
        inline_run<false>(c, s, s.in.at + span);
}

// The header, with a placeholder for the track's length, and the loop's
// state taken from the conversion.
Loop start(Conversion& c)
{
    Loop s{c.reader.cursor(), c.writer.cursor(), NoteoffQueue(c.limits.queue), Progress::start(c.progress), 0, 0,
           Loop::Stop::no, 0};
    write_header(s.out);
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

// The last progress line, the end of a track that the input left open, and
// the state handed back.
Outcome finish(Conversion& c, Loop& s)
{
    c.reader.take_back(s.in);
    c.voices = s.queue.most_sounding();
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
        end_track(c, s);
    }
    c.writer.take_back(s.out);
    write_track_length(c.writer);
    return s.stop == Loop::Stop::track_full ? Outcome::track_full : Outcome::completed;
}

// Channel events with their data, duration and delay at hand are decoded
// inline; anything else takes the general pass and comes back.
Outcome convert_events(Conversion& c)
{
    Loop s = start(c);
    while (s.stop == Loop::Stop::no) {
        inline_events(c, s);
        if (s.stop == Loop::Stop::no)
            general_event(c, s);
    }
    return finish(c, s);
}

}  // namespace

std::size_t count_instruments(const Conversion& c)
{
    std::size_t instruments = 0;
    for (std::uint8_t used : c.instrument)
        instruments += used;
    return instruments;
}

Report convert(ByteReader& input, ByteWriter& midi, ByteWriter& messages, Progress* progress, Limits limits,
               bool game_speed)
{
    Conversion c(input, midi, messages, progress, limits, game_speed);
    Outcome outcome = Outcome::out_of_memory;
    try {
        outcome = convert_events(c);
    } catch (const std::bad_alloc&) {  // a long event from a pipe, which is held whole
        c.warn("\nno memory for queue-entry available!\n");
    }
    return Report{outcome, count_instruments(c), c.voices};
}

}  // namespace varnook
