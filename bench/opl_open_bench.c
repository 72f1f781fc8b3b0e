/* How long the FM sound takes to open songs whose loops unroll into many
 * tempo changes (controllers 116/117 nested around tempo events), from
 * 4,000 to 480,000 changes: the time per change should barely grow.
 * Usage: opl_open_bench [--rounds N] */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "varnook/varnook.h"

/* A format 0 file: an outer loop of `outer` passes around an inner one of
 * 127 around 30 tempo changes and a note; 30 * 127 * outer changes. */
static size_t song(unsigned char *out, unsigned outer) {
    static const unsigned char head[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
    size_t n = sizeof head + 4;
    memcpy(out, head, sizeof head);
    const unsigned char loops[] = {0, 0xB0, 116, (unsigned char)outer, 0, 0xB0, 116, 127};
    memcpy(out + n, loops, sizeof loops);
    n += sizeof loops;
    for (int i = 0; i < 30; ++i) {
        const unsigned char tempo[] = {1, 0xFF, 0x51, 3, 0x07, 0xA1, (unsigned char)(0x20 + i)};
        memcpy(out + n, tempo, sizeof tempo);
        n += sizeof tempo;
    }
    const unsigned char tail[] = {1, 0x90, 60, 64, 1, 0x80, 60, 0, 0, 0xB0, 117, 127, 0, 0xB0, 117, 127, 0, 0xFF, 0x2F, 0};
    memcpy(out + n, tail, sizeof tail);
    n += sizeof tail;
    size_t track = n - sizeof head - 4;
    for (int i = 0; i < 4; ++i) out[sizeof head + i] = (unsigned char)(track >> (24 - 8 * i));
    return n;
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char **argv) {
    int rounds = 3;
    if (argc == 3 && !strcmp(argv[1], "--rounds")) rounds = atoi(argv[2]);
    static const unsigned outers[] = {1, 10, 126};
    double per_change[3];
    for (int k = 0; k < 3; ++k) {
        unsigned char midi[512];
        size_t size = song(midi, outers[k]);
        double best = 1e9;
        for (int r = 0; r < rounds; ++r) {
            varnook_opl *player;
            char error[200];
            double t = now();
            int status = varnook_opl_open(midi, size, NULL, 0, 44100, 0, &player, error, sizeof error);
            t = now() - t;
            if (status != VARNOOK_OK) {
                fprintf(stderr, "opl_open_bench: %s\n", error);
                return 1;
            }
            varnook_opl_close(player);
            if (t < best) best = t;
        }
        unsigned long changes = 30ul * 127 * outers[k];
        per_change[k] = best / (double)changes;
        printf("%7lu tempo changes: opened in %8.1f ms, %6.0f ns a change\n", changes, best * 1e3,
               per_change[k] * 1e9);
    }
    printf("time a change, largest against smallest: %.2f\n", per_change[2] / per_change[0]);
    return 0;
}
