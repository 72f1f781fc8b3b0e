/* Converts an XMI file in memory through the library, for the benchmark:
 * prints the seconds the varnook_convert call took and the MIDI file's size.
 * Usage: convert_in_memory <xmi-file> */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <varnook/varnook.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fputs("Usage: convert_in_memory <xmi-file>\n", stderr);
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (f == NULL || fseek(f, 0, SEEK_END) != 0) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    long size = ftell(f);
    unsigned char *xmi = malloc(size > 0 ? (size_t)size : 1);
    rewind(f);
    if (size < 0 || xmi == NULL || fread(xmi, 1, (size_t)size, f) != (size_t)size) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    fclose(f);

    struct timespec start, end;
    varnook_result result;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int status = varnook_convert(xmi, (size_t)size, 0, &result);
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (status != VARNOOK_OK) {
        fprintf(stderr, "%s: %s\n", argv[1], varnook_strerror(status));
        return 1;
    }
    printf("%.6f %lu\n", (double)(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9,
           (unsigned long)result.midi_size);
    varnook_result_free(&result);
    free(xmi);
    return 0;
}
