"""The shared library's C interface for Python scripts, through ctypes: the
one place that mirrors include/varnook/varnook.h."""
import ctypes


class Result(ctypes.Structure):
    _fields_ = [("midi", ctypes.POINTER(ctypes.c_ubyte)), ("midi_size", ctypes.c_size_t),
                ("warnings", ctypes.c_char_p), ("instruments", ctypes.c_ulong), ("voices", ctypes.c_ulong)]


def load(path):
    """The library at path, with the types of its functions."""
    lib = ctypes.CDLL(path)
    lib.varnook_convert.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_size_t, ctypes.POINTER(Result)]
    lib.varnook_convert_with.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_size_t, ctypes.c_uint,
                                         ctypes.POINTER(Result)]
    lib.varnook_target.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
    lib.varnook_count_sequences.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
    lib.varnook_count_sequences.restype = ctypes.c_size_t
    lib.varnook_result_free.argtypes = [ctypes.POINTER(Result)]
    lib.varnook_strerror.restype = ctypes.c_char_p
    lib.varnook_version.restype = ctypes.c_char_p
    return lib


# varnook_convert_with's options.
GAME_SPEED = 1
MT32_TO_GM = 2


def convert(lib, data, sequence, options=None):
    """Sequence n of the XMI bytes through varnook_convert, or with options
    through varnook_convert_with: its status, and when that is 0 the MIDI
    file, warnings, instruments and voices; the result is freed."""
    result = Result()
    if options is None:
        status = lib.varnook_convert(data, len(data), sequence, ctypes.byref(result))
    else:
        status = lib.varnook_convert_with(data, len(data), sequence, options, ctypes.byref(result))
    converted = None
    if status == 0:
        converted = {"midi": ctypes.string_at(result.midi, result.midi_size), "warnings": result.warnings.decode(),
                     "instruments": result.instruments, "voices": result.voices}
    lib.varnook_result_free(ctypes.byref(result))
    return status, converted
