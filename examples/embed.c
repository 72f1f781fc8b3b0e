/* Reads an XMI file on standard input and writes its first sequence as a
 * Standard MIDI File on standard output, with varnook's library. */
#include <stdio.h>
#include <varnook/varnook.h>

int main(void)
{
    static unsigned char xmi[16 << 20];
    size_t size = fread(xmi, 1, sizeof xmi, stdin);
    varnook_result result;
    int status = feof(stdin) ? varnook_convert(xmi, size, 0, &result) : VARNOOK_INVALID_ARGUMENT;
    if (status != VARNOOK_OK) {
        fprintf(stderr, "embed: %s\n", feof(stdin) ? varnook_strerror(status) : "input over 16 MB");
        return 1;
    }
    fputs(result.warnings, stderr);
    status = fwrite(result.midi, 1, result.midi_size, stdout) == result.midi_size ? 0 : 1;
    varnook_result_free(&result);
    return status;
}
