/* Reads an XMI file on standard input and writes its first sequence as a
 * Standard MIDI File on standard output, with varnook's library. */
#include <stdio.h>
#include <varnook/varnook.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(void)
{
    static unsigned char xmi[16 << 20];
#ifdef _WIN32 /* binary data: no end at a 0x1A byte, no CR added before a 0x0A */
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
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
