// The C interface: the same conversion as the command, from memory to
// memory, with nothing printed and nothing shared between calls.
#include "library.h"

#include "mt32.h"
#include "options.h"

#include "varnook.h"
#include "varnook/varnook.h"
#include "varnook_version.h"

#include <cstdlib>
#include <new>

namespace varnook {

// Returns a status and fills *result only on VARNOOK_OK, with the released MIDI bytes and a
// zero-terminated warnings text that varnook_result_free frees with std::free; once result is
// non-null, every failure leaves it zeroed.
int convert_sequence(const unsigned char* xmi, std::size_t xmi_size, std::size_t sequence,
                     varnook_result* result, Limits limits, bool game_speed)
{
    if (result == nullptr)
        return VARNOOK_INVALID_ARGUMENT;
    *result = varnook_result{};
    // A null pointer is refused only when it claims bytes; with a size of 0 the reader is handed
    // an empty input.
    if (xmi == nullptr && xmi_size > 0)
        return VARNOOK_INVALID_ARGUMENT;
    try {
        ByteReader in(xmi, xmi_size);
        // Sequences count from 0: find_event_data runs sequence + 1 times, so sequence 2 passes
        // two event blocks and stops at the third. Failing on the first call means the data has
        // none at all, and failing later means too few.
        for (std::size_t n = 0; n <= sequence; ++n)
            if (!find_event_data(in))
                return n == 0 ? VARNOOK_NO_EVENT_DATA : VARNOOK_NO_SUCH_SEQUENCE;
        // Room for what ordinary music makes of the input, so that the
        // output seldom grows; it is handed over as it is.
        ByteWriter midi(xmi_size < (std::size_t{1} << 28) ? 2 * xmi_size : xmi_size);
        ByteWriter warnings;
        // No Progress is passed, so the library prints no progress lines.
        Report report = convert(in, midi, warnings, nullptr, limits, game_speed);
        // Only running out of memory is an error here; every other outcome still returns
        // VARNOOK_OK with the MIDI written so far and its warnings.
        if (report.outcome == Outcome::out_of_memory)
            return VARNOOK_NO_MEMORY;
        // Written after the last warning so that the released text reads as a C string.
        warnings.write("", 1);  // the terminating zero

        std::size_t midi_size = static_cast<std::size_t>(midi.size());
        auto* midi_bytes = midi.release();
        auto* text = reinterpret_cast<char*>(warnings.release());
        // If either release gives null, both blocks are freed (std::free ignores null) and *result
        // stays zeroed.
        if (midi_bytes == nullptr || text == nullptr) {
            std::free(midi_bytes);
            std::free(text);
            return VARNOOK_NO_MEMORY;
        }
        *result = varnook_result{midi_bytes, midi_size, text, static_cast<unsigned long>(report.instruments),
                                 static_cast<unsigned long>(report.voices)};
        return VARNOOK_OK;
    } catch (const std::bad_alloc&) {
        return VARNOOK_NO_MEMORY;
    }
}

}  // namespace varnook

extern "C" {

int varnook_convert(const unsigned char* xmi, size_t xmi_size, size_t sequence, varnook_result* result)
{
    return varnook::convert_sequence(xmi, xmi_size, sequence, result, varnook::Limits{});
}

int varnook_convert_with(const unsigned char* xmi, size_t xmi_size, size_t sequence, unsigned options,
                         varnook_result* result)
{
    // Any bit outside the two known options is refused before converting, with *result zeroed just
    // as convert_sequence leaves it.
    if ((options & ~unsigned{VARNOOK_GAME_SPEED | VARNOOK_MT32_TO_GM}) != 0) {
        if (result != nullptr)
            *result = varnook_result{};
        return VARNOOK_INVALID_ARGUMENT;
    }
    int status = varnook::convert_sequence(xmi, xmi_size, sequence, result, varnook::Limits{},
                                           (options & VARNOOK_GAME_SPEED) != 0);
    // apply_options gets the finished MIDI bytes only after success, when result holds them.
    if (status == VARNOOK_OK)
        varnook::apply_options(result->midi, result->midi_size, options);
    return status;
}

int varnook_target(const unsigned char* midi, size_t midi_size)
{
    // A null pointer counts as General MIDI whatever the size.
    if (midi == nullptr)
        return VARNOOK_GENERAL_MIDI;
    return static_cast<int>(varnook::recognise_mt32(midi, midi_size));
}

size_t varnook_count_sequences(const unsigned char* xmi, size_t xmi_size)
{
    if (xmi == nullptr)
        return 0;
    varnook::ByteReader in(xmi, xmi_size);
    return varnook::count_event_data(in);
}

void varnook_result_free(varnook_result* result)
{
    if (result == nullptr)
        return;
    // Zeroing the result afterwards makes a second call on it free nothing.
    std::free(result->midi);
    std::free(result->warnings);
    *result = varnook_result{};
}

const char* varnook_strerror(int status)
{
    // The messages are string literals, which the caller must not free.
    switch (status) {
    case VARNOOK_OK:
        return "converted";
    case VARNOOK_NO_EVENT_DATA:
        return "no XMI event data (tag \"EVNT\") found";
    case VARNOOK_NO_SUCH_SEQUENCE:
        return "no sequence with that number: the data holds fewer sequences";
    case VARNOOK_NO_MEMORY:
        return "no memory";
    case VARNOOK_INVALID_ARGUMENT:
        return "a null pointer where data is needed";
    case VARNOOK_OPL_UNREADABLE:
        return "the MIDI file or the instrument bank cannot be used";
    case VARNOOK_OPL_TOO_LONG:
        return "the song would play longer than the limit";
    default:
        return "unknown status";
    }
}

const char* varnook_version(void)
{
    return VARNOOK_VERSION;
}

}  // extern "C"
