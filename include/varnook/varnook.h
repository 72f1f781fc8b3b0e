/* varnook: converts one sequence of an XMI file (the extended MIDI of old PC
 * games) held in memory into a Standard MIDI File of format 0, exactly as the
 * varnook command does. Usable from C and C++. See varnook(3). */
#ifndef VARNOOK_VARNOOK_H
#define VARNOOK_VARNOOK_H

#include <stddef.h>

/* On Windows a program using varnook.dll imports the functions; one linked
 * with the static library defines VARNOOK_STATIC (CMake's
 * varnook::varnook_static does). */
#if defined(_WIN32) && !defined(VARNOOK_STATIC)
#define VARNOOK_API __declspec(dllimport)
#elif defined(__GNUC__) && !defined(_WIN32)
#define VARNOOK_API __attribute__((visibility("default")))
#else
#define VARNOOK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
    VARNOOK_OK = 0,
    VARNOOK_NO_EVENT_DATA = -1,    /* no "EVNT" tag in the data */
    VARNOOK_NO_SUCH_SEQUENCE = -2, /* sequence index past the last one */
    VARNOOK_NO_MEMORY = -3,
    VARNOOK_INVALID_ARGUMENT = -4  /* a null pointer where data is needed */
};

typedef struct varnook_result {
    unsigned char *midi;       /* the Standard MIDI File, exactly the bytes the command writes */
    size_t midi_size;
    char *warnings;            /* the warning lines the command prints on its error stream;
                                  NUL-terminated, "" when none */
    unsigned long instruments; /* the report's figures */
    unsigned long voices;
} varnook_result;

/* Converts sequence `sequence` (from 0) of the XMI data: the event data after
 * the (sequence+1)-th "EVNT" tag. On VARNOOK_OK the result holds the MIDI
 * file and the warnings, to be freed with varnook_result_free (a song too long
 * for one MIDI track is cut, with a warning that says where, and is still
 * VARNOOK_OK: the file is valid); on any other
 * status it is zeroed. xmi may be NULL when xmi_size is 0. */
VARNOOK_API int varnook_convert(const unsigned char *xmi, size_t xmi_size, size_t sequence,
                                varnook_result *result);
/* Options of varnook_convert_with, or-ed together. */
enum {
    VARNOOK_GAME_SPEED = 1, /* division 90 in place of 97: one XMI tick lasts 1/120 s, as the games
                               played the song; each event, note-offs too, lies on the MIDI tick
                               nearest its true time, where 97 rounds each delay on its own */
    VARNOOK_MT32_TO_GM = 2  /* program changes (but on channel 10), channel 10's keys and pan
                               (controller 10, mirrored) rewritten from the Roland MT-32's presets,
                               rhythm keys and pan to General MIDI's; nothing else changes */
};
/* varnook_convert with options; with 0 it is varnook_convert. Unknown
 * option bits give VARNOOK_INVALID_ARGUMENT. */
VARNOOK_API int varnook_convert_with(const unsigned char *xmi, size_t xmi_size, size_t sequence,
                                     unsigned options, varnook_result *result);

/* What varnook_target says of a MIDI file. */
enum {
    VARNOOK_GENERAL_MIDI = 0, /* no sign of the MT-32 */
    VARNOOK_PERHAPS_MT32 = 1, /* notes on channels 2-10 only, channel 1 silent: the MT-32's
                                 layout, but General MIDI songs use it too */
    VARNOOK_FOR_MT32 = 2      /* sends Roland system exclusive messages to the MT-32 */
};
/* Which instruments the MIDI file (such as varnook_convert's) was written
 * for; 0 for NULL. */
VARNOOK_API int varnook_target(const unsigned char *midi, size_t midi_size);
/* The number of sequences (of "EVNT" tags) in the data. */
VARNOOK_API size_t varnook_count_sequences(const unsigned char *xmi, size_t xmi_size);
/* Frees and zeroes; safe on NULL, a zeroed or a freed result. */
VARNOOK_API void varnook_result_free(varnook_result *result);
/* A non-empty text for every int. */
VARNOOK_API const char *varnook_strerror(int status);
/* The library's version, such as "1.0". */
VARNOOK_API const char *varnook_version(void);

/* ---- FM sound: a MIDI file played through an emulated OPL3 --------------
 * The Yamaha OPL3 (YMF262) that AdLib and Sound Blaster cards carried, with
 * an instrument bank: a game's timbre library (.AD, .OPL) or, with none, the
 * default GENMIDI bank. Loops play as a game plays them (controller 116
 * opens a block played its value's number of times, 0 for ever; 117 closes
 * it): a loop for ever plays `loops` more times, then fades out over 8
 * seconds; any other song ends 3 seconds after its last event. */
typedef struct varnook_opl varnook_opl;

enum {
    VARNOOK_OPL_UNREADABLE = -5, /* the MIDI file or the bank cannot be used; the
                                    error text says which and why */
    VARNOOK_OPL_TOO_LONG = -6    /* the song would play longer than the limit; the
                                    error text says how long */
};
/* The longest song varnook_opl_open opens, in seconds: a day. */
#define VARNOOK_OPL_MAX_SECONDS 86400u

/* Opens a player of the MIDI file (such as varnook_convert's) with the bank
 * (NULL for the default bank) at `rate` frames a second (8000-192000). On
 * VARNOOK_OK *player is set, to be closed with varnook_opl_close; else it is
 * NULL and, when error is not NULL, error holds a NUL-terminated message of
 * at most error_size bytes. The data need not outlive the call. */
VARNOOK_API int varnook_opl_open(const unsigned char *midi, size_t midi_size, const unsigned char *bank,
                                 size_t bank_size, unsigned rate, unsigned loops, varnook_opl **player,
                                 char *error, size_t error_size);
/* Options of varnook_opl_open_with, or-ed together. */
enum {
    VARNOOK_OPL_FILL_MISSING = 1 /* timbres a game's bank lacks play from its bank 0, then the
                                    default bank; without it they are silent, as in the game */
};
/* varnook_opl_open for songs of at most max_seconds (with their loops,
 * tail and fade) in place of VARNOOK_OPL_MAX_SECONDS, with options; a
 * longer song gives VARNOOK_OPL_TOO_LONG, unknown option bits
 * VARNOOK_INVALID_ARGUMENT. Any limit is safe: lengths are measured
 * exactly. */
VARNOOK_API int varnook_opl_open_with(const unsigned char *midi, size_t midi_size, const unsigned char *bank,
                                      size_t bank_size, unsigned rate, unsigned loops, unsigned max_seconds,
                                      unsigned options, varnook_opl **player, char *error, size_t error_size);
/* Renders the next frames as interleaved 16-bit stereo (left, right) into
 * pcm, which holds 2 * frames values: the count written, fewer than asked
 * only at the song's end, then 0. */
VARNOOK_API size_t varnook_opl_render(varnook_opl *player, short *pcm, size_t frames);
/* The song's whole length in frames. */
VARNOOK_API unsigned long long varnook_opl_length(const varnook_opl *player);
/* The timbres the song asked for that its bank lacks, as "bank:patch" pairs
 * separated by spaces ("" when none, or with the default bank); drums are in
 * bank 127 by key. Valid until the player is closed. */
VARNOOK_API const char *varnook_opl_missing(varnook_opl *player);
/* What a listener should know of the song, a line each ("" when nothing):
 * a song of more than 500,000 events, loops written out, is played up to
 * there, "song cut at 500,000 events, at m:ss". Valid until the player is
 * closed. */
VARNOOK_API const char *varnook_opl_warnings(const varnook_opl *player);
/* Frees the player; safe on NULL. */
VARNOOK_API void varnook_opl_close(varnook_opl *player);

#ifdef __cplusplus
}
#endif

#endif
