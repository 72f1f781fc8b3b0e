// The XMI room's reading off the loop's fast path: the tag search and the
// size of any event.
#include "XMI.h"

namespace varnook {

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

std::size_t count_event_data(ByteReader& reader)
{
    std::size_t count = 0;
    while (find_event_data(reader))
        ++count;
    return count;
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

Sized size_event(Input& in, std::uint8_t status)
{
    if (status < 0x80) {  // a delay where an event belongs: the loop reads it as one
        return {Action::not_event, 0, Complaint::unknown_event, status};
    }
    const Shape& shape = channel_shapes[status >> 4];
    if (shape.size != 0) {
        std::uint8_t data[2];
        Sized sized = channel_data(in, data, shape.size - 1u);
        // Channel 9 plays percussion, not instruments.
        if (sized.action == Action::copy && (status & 0xF0) == 0xC0 && (status & 0x0F) != 9)
            sized.program = data[0];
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
            return {Action::pass_over, size, Complaint::out_of_range, 0, "System exclusive data"};
        }
        return {Action::copy, size};
    }
    if (status != 0xFF) {  // F1 to FE are no events of a MIDI file
        return {Action::pass_over, size, Complaint::unknown_event, status};
    }

    std::uint32_t expected = type < 0x80 ? meta_length(type) : any_length;
    if (type >= 0x80 || (expected != not_listed && expected != any_length && expected != length)) {
        // A damaged meta event: copied, it would mislead every reader.
        return {Action::pass_over, size, Complaint::unknown_meta, type};
    }
    switch (type) {
    case 0x21:  // port: not part of a format-0 file
        return {Action::pass_over, size};
    case 0x2F:
        return {Action::end_track, size};
    case 0x51:
        if (!in.ensure(3))
            return {Action::cut_off, 0};
        return {Action::copy, size, Complaint::none, 0, nullptr, no_program,
                std::int64_t{in.at[0]} << 16 | std::int64_t{in.at[1]} << 8 | in.at[2]};
    case 0x54:
    case 0x58:
    case 0x59:
        if (!in.ensure(length))
            return {Action::cut_off, 0};
        if (const char* name = out_of_range(type, in.at))
            return {Action::pass_over, size, Complaint::out_of_range, 0, name};
        return {Action::copy, size};
    default:
        if (expected == not_listed)
            return {Action::copy, size, Complaint::unknown_meta, type};
        return {Action::copy, size};
    }
}

}  // namespace varnook
