/* Renders a song's first sequence through the FM sound at 44,100 Hz, in
 * pieces as a player would ask for them, and prints how many times faster
 * than real time that ran on this core; with --wav it also writes the WAV.
 * Usage: opl_bench SONG.xmi [--bank FILE] [--wav OUT.wav] [--rounds N] */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "varnook/varnook.h"

/* Reads the whole file into a new buffer the caller frees, or returns NULL when it cannot open it
   or allocate; *size is the count fread actually got, and one byte is asked for an empty file so
   that malloc(0) cannot pass for a failure. */
static unsigned char *read_file(const char *path, size_t *size) {
    FILE *f = fopen(path, "rb");
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    unsigned char *data = malloc(n > 0 ? (size_t)n : 1);
    *size = data ? fread(data, 1, (size_t)n, f) : 0;
    fclose(f);
    return data;
}

/* Four bytes, least significant first: WAV headers are little-endian. */
static void put32(FILE *f, unsigned long v) {
    for (int i = 0; i < 4; ++i) fputc((int)((v >> (8 * i)) & 0xff), f);
}

static void put16(FILE *f, unsigned v) {
    fputc((int)(v & 0xff), f);
    fputc((int)(v >> 8), f);
}

int main(int argc, char **argv) {
    const char *song = NULL, *bank_path = NULL, *wav = NULL;
    int rounds = 3;
    /* Any argument that is not an option with its value becomes the song, the last one winning;
       --rounds goes through atoi, so a non-number gives 0. */
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--bank") && i + 1 < argc) bank_path = argv[++i];
        else if (!strcmp(argv[i], "--wav") && i + 1 < argc) wav = argv[++i];
        else if (!strcmp(argv[i], "--rounds") && i + 1 < argc) rounds = atoi(argv[++i]);
        else song = argv[i];
    }
    size_t xmi_size = 0, bank_size = 0;
    unsigned char *xmi = song ? read_file(song, &xmi_size) : NULL;
    unsigned char *bank = bank_path ? read_file(bank_path, &bank_size) : NULL;
    if (!xmi || (bank_path && !bank)) {
        fprintf(stderr, "opl_bench: cannot read %s\n", !xmi ? (song ? song : "(no song given)") : bank_path);
        return 2;
    }
    varnook_result result;
    if (varnook_convert(xmi, xmi_size, 0, &result) != VARNOOK_OK) {
        fprintf(stderr, "opl_bench: %s: not convertible\n", song);
        return 1;
    }
    const unsigned rate = 44100;
    double best = 0, seconds = 0;
    /* At least one round runs when --wav is given, even with --rounds 0, so the WAV is still
       written; each round opens a new player so that it renders from the start. */
    for (int round = 0; round < rounds || (wav && round == 0); ++round) {
        char error[200];
        varnook_opl *player;
        if (varnook_opl_open(result.midi, result.midi_size, bank, bank_size, rate, 0, &player, error,
                             sizeof error) != VARNOOK_OK) {
            fprintf(stderr, "opl_bench: %s\n", error);
            return 1;
        }
        unsigned long long frames = varnook_opl_length(player);
        /* Room for the length in stereo frames, two shorts each, plus one more frame. */
        short *pcm = malloc(sizeof(short) * 2 * (frames + 1));
        clock_t start = clock();
        size_t done = 0, n;
        while ((n = varnook_opl_render(player, pcm + 2 * done, 4096)) > 0) done += n;
        double cpu = (double)(clock() - start) / CLOCKS_PER_SEC;
        seconds = (double)done / rate;
        /* Keeps the best ratio of sound seconds to CPU seconds: 120 s rendered in 0.5 s gives 240;
           a round too short for clock to measure is skipped. */
        if (cpu > 0 && (best == 0 || seconds / cpu > best)) best = seconds / cpu;
        if (wav && round == 0) {
            FILE *f = fopen(wav, "wb");
            if (!f) {
                fprintf(stderr, "opl_bench: cannot write %s\n", wav);
                return 1;
            }
            fwrite("RIFF", 1, 4, f);
            /* Four bytes a frame, two 16-bit channels; the RIFF size adds the 36 header bytes
               after it, so 44100 frames give 176436 here and 176400 for the data. */
            put32(f, 36 + done * 4);
            fwrite("WAVEfmt ", 1, 8, f);
            put32(f, 16);
            /* Format 1 (PCM), 2 channels, byte rate rate * 4, block alignment 4, 16 bits a sample. */
            put16(f, 1);
            put16(f, 2);
            put32(f, rate);
            put32(f, rate * 4);
            put16(f, 4);
            put16(f, 16);
            fwrite("data", 1, 4, f);
            put32(f, done * 4);
            /* Through unsigned short, a negative sample keeps its 16-bit pattern before put16
               splits it. */
            for (size_t i = 0; i < 2 * done; ++i) put16(f, (unsigned)(unsigned short)pcm[i]);
            fclose(f);
            /* Checked in the first round only; an empty string means every timbre was found. */
            const char *missing = varnook_opl_missing(player);
            if (*missing) fprintf(stderr, "opl_bench: timbres missing from the bank: %s\n", missing);
        }
        free(pcm);
        varnook_opl_close(player);
    }
    /* seconds comes from the last round, which rendered the same song as every other. */
    printf("%s: %.1f s of sound, %.0f times real time (best of %d)\n", song, seconds, best, rounds);
    varnook_result_free(&result);
    free(xmi);
    free(bank);
    return 0;
}
