// The MT-32 table and the pass over a finished MIDI file that reads or
// rewrites its events.
#include "mt32.h"

namespace varnook {

namespace {

// MT-32 preset (1-128, the list's numbers) -> General MIDI program (1-128):
// a bass stays a bass, strings strings, and a sound General MIDI lacks goes
// to the nearest of its family.
constexpr std::uint8_t programs_from_1[128] = {
    1,   2,   1,   5,   6,   5,   6,   4,    // Acou Piano 1-3, Elec Piano 1-4, Honkytonk
    17,  18,  19,  17,  20,  20,  21,  22,   // Elec Org 1-4, Pipe Org 1-3, Accordion
    7,   7,   7,   8,   8,   8,   9,   9,    // Harpsi 1-3, Clavi 1-3, Celesta 1-2
    63,  64,  63,  64,  39,  40,  39,  40,   // Syn Brass 1-4, Syn Bass 1-4
    89,  90,  92,  99,  98,  100, 94,  86,   // Fantasy, Harmo Pan, Chorale, Glasses, Soundtrack, Atmosphere,
                                             // Warm Bell, Funny Vox
    103, 97,  69,  76,  82,  83,  55,  81,   // Echo Bell, Ice Rain, Oboe 2001, Echo Pan, Doctor Solo,
                                             // Schooldaze, Bellsinger, Square Wave
    49,  50,  49,  46,  41,  41,  43,  43,   // Str Sect 1-3, Pizzicato, Violin 1-2, Cello 1-2
    44,  47,  47,  25,  26,  27,  28,  105,  // Contrabass, Harp 1-2, Guitar 1-2, Elec Gtr 1-2, Sitar
    33,  33,  34,  35,  37,  38,  36,  36,   // Acou Bass 1-2, Elec Bass 1-2, Slap Bass 1-2, Fretless 1-2
    74,  74,  73,  73,  75,  76,  65,  66,   // Flute 1-2, Piccolo 1-2, Recorder, Pan Pipes, Sax 1-2
    67,  68,  72,  72,  69,  70,  71,  23,   // Sax 3-4, Clarinet 1-2, Oboe, Engl Horn, Bassoon, Harmonica
    57,  57,  58,  58,  61,  61,  59,  62,   // Trumpet 1-2, Trombone 1-2, Fr Horn 1-2, Tuba, Brs Sect 1
    62,  12,  12,  12,  113, 10,  15,  14,   // Brs Sect 2, Vibe 1-2, Syn Mallet, Windbell, Glock, Tube Bell,
                                             // Xylophone
    13,  108, 21,  78,  79,  79,  77,  78,   // Marimba, Koto, Sho, Shakuhachi, Whistle 1-2, Bottleblow,
                                             // Breathpipe
    48,  118, 119, 119, 119, 117, 116, 120,  // Timpani, Melodic Tom, Deep Snare, Elec Perc 1-2, Taiko,
                                             // Taiko Rim, Cymbal
    116, 113, 56,  125, 124, 88,  99,  124,  // Castanets, Triangle, Orche Hit, Telephone, Bird Tweet,
                                             // One Note Jam, Water Bells, Jungle Tune
};

constexpr std::uint8_t first_rhythm_key = 35, last_rhythm_key = 75;

// MT-32 rhythm keys 35-75 -> General MIDI percussion keys. Most sound as
// General MIDI's; the two open hi-hats go to the open hi-hat and the
// quijada to the vibraslap, made to sound like one. Keys where the MT-32
// plays nothing (0) keep their number.
constexpr std::uint8_t rhythm_from_35[last_rhythm_key - first_rhythm_key + 1] = {
    35, 36, 37, 38, 39, 40,      // Acou BD (2), Rim Shot, Acou SD, Hand Clap, Elec SD
    41, 42, 43, 46, 45, 46, 47,  // AcouLowTom, Clsd HiHat, AcouLowTom, OpenHiHat2, AcouMidTom, OpenHiHat1,
                                 // AcouMidTom
    48, 49, 50, 51, 0,  0,  54,  // Acou HiTom, Crash Cym, Acou HiTom, Ride Cym, -, -, Tambourine
    0,  56, 0,  0,  0,           // -, Cowbell, -, -, -
    60, 61, 62, 63, 64, 65, 66,  // bongos, congas, timbales
    67, 68, 69, 70, 71, 72, 58,  // High, Low Agogo, Cabasa, Maracas, SmbaWhis S, L, Quijada
    0,  75,                      // -, Claves
};

constexpr Table program_table()
{
    Table t{};
    for (int p = 0; p < 128; ++p)
        t.to[p] = static_cast<std::uint8_t>(programs_from_1[p] - 1);
    return t;
}

constexpr Table rhythm_table()
{
    Table t{};
    for (int k = 0; k < 128; ++k) {
        bool listed = k >= first_rhythm_key && k <= last_rhythm_key && rhythm_from_35[k - first_rhythm_key] != 0;
        t.to[k] = static_cast<std::uint8_t>(listed ? rhythm_from_35[k - first_rhythm_key] : k);
    }
    return t;
}


// A variable-length quantity at p, which advances; false past the end or
// past four bytes.
bool read_number(const std::uint8_t*& p, const std::uint8_t* end, std::uint32_t& value)
{
    value = 0;
    for (int n = 0; n < 4 && p < end; ++n) {
        std::uint8_t byte = *p++;
        value = value << 7 | (byte & 0x7Fu);
        if (byte < 0x80)
            return true;
    }
    return false;
}

std::uint32_t big_endian(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Calls visit(status, data, length) for every event of every track chunk:
// the data bytes of a channel event, the message of a system exclusive
// event, the data of a meta event. Stops at the first event that does not
// fit in its chunk.
template <class Visit>
void for_each_event(std::uint8_t* midi, std::size_t size, Visit visit)
{
    std::uint8_t* at = midi;
    std::uint8_t* file_end = midi + size;
    while (file_end - at >= 8) {
        std::uint32_t length = big_endian(at + 4);
        bool track = at[0] == 'M' && at[1] == 'T' && at[2] == 'r' && at[3] == 'k';
        at += 8;
        std::uint8_t* end = static_cast<std::size_t>(file_end - at) < length ? file_end : at + length;
        const std::uint8_t* p = at;
        std::uint8_t running = 0;
        while (track && p < end) {
            std::uint32_t delta;
            if (!read_number(p, end, delta) || p == end)
                break;
            std::uint8_t status = *p >= 0x80 ? *p++ : running;
            if (status < 0x80)
                break;
            std::uint32_t data;
            if (status < 0xF0) {
                running = status;
                data = (status & 0xE0) == 0xC0 ? 1 : 2;
            } else {
                running = 0;
                if (status == 0xFF && p++ == end)
                    break;
                if (status != 0xF0 && status != 0xF7 && status != 0xFF)
                    break;
                if (!read_number(p, end, data))
                    break;
            }
            if (static_cast<std::size_t>(end - p) < data)
                break;
            std::uint8_t* bytes = midi + (p - midi);
            visit(status, bytes, data);
            p += data;
        }
        at = end;
    }
}

}  // namespace

const Table mt32_programs = program_table();
const Table mt32_rhythm_keys = rhythm_table();

Target recognise_mt32(const std::uint8_t* midi, std::size_t size)
{
    bool roland = false;
    unsigned notes_by_channel = 0;  // a bit for each channel that plays a note
    for_each_event(const_cast<std::uint8_t*>(midi), size, [&](std::uint8_t status, std::uint8_t* data, std::uint32_t n) {
        if (status == 0xF0 && n >= 3 && data[0] == 0x41 && data[2] == 0x16)
            roland = true;
        else if ((status & 0xF0) == 0x90 && data[1] != 0)
            notes_by_channel |= 1u << (status & 0x0F);
    });
    if (roland)
        return Target::mt32;
    // Channels 2-10 only, and at least one note.
    constexpr unsigned mt32_channels = 0x3FEu;
    if (notes_by_channel != 0 && (notes_by_channel & ~mt32_channels) == 0)
        return Target::perhaps_mt32;
    return Target::general_midi;
}

void map_mt32_to_gm(std::uint8_t* midi, std::size_t size)
{
    for_each_event(midi, size, [](std::uint8_t status, std::uint8_t* data, std::uint32_t n) {
        std::uint8_t kind = status & 0xF0, channel = status & 0x0F;
        if (kind >= 0xF0)
            return;
        constexpr std::uint8_t rhythm_channel = 9, pan = 10;
        if (data[0] >= 0x80 || (n > 1 && data[1] >= 0x80))  // no event a player would take
            return;
        if (kind == 0xC0 && channel != rhythm_channel)
            data[0] = mt32_programs.to[data[0]];
        else if ((kind == 0x80 || kind == 0x90 || kind == 0xA0) && channel == rhythm_channel)
            data[0] = mt32_rhythm_keys.to[data[0]];
        else if (kind == 0xB0 && data[0] == pan)
            data[1] = static_cast<std::uint8_t>(127 - data[1]);
    });
}

}  // namespace varnook
