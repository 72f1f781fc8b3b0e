// The library's C interface for Python: buffers in, bytes and numbers out,
// with the interpreter's lock released while the core works. varnook's
// errors come back as statuses, for the package to raise.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "memory.h"
#include "varnook/varnook.h"

namespace {

// The MIDI file as bytes. For a large file the copy costs more than the
// conversion where each 4 KiB page costs a fault, so the bytes get huge
// pages where the system gives them, and the copy runs without the lock.
PyObject* midi_bytes(const varnook_result& result)
{
    PyObject* midi = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(result.midi_size));
    if (midi == nullptr)
        return nullptr;
    char* to = PyBytes_AS_STRING(midi);
    varnook::advise_huge_pages(to, result.midi_size);
    // The lock is released for the copy only because `to` belongs to a bytes object that has just
    // been made and that no other thread can reach yet.
    Py_BEGIN_ALLOW_THREADS
    std::memcpy(to, result.midi, result.midi_size);
    Py_END_ALLOW_THREADS
    return midi;
}

// The sequence as the library's size_t; one too large for it is past the
// last sequence of any buffer, as SIZE_MAX is.
bool sequence_number(PyObject* number, std::size_t& sequence)
{
    // PyLong_AsSize_t returns (size_t)-1 both for an error and for a real value of that size, so
    // PyErr_Occurred tells them apart. A negative number also raises OverflowError there, so -1
    // becomes SIZE_MAX as well, and the library then reports a sequence past the last.
    sequence = PyLong_AsSize_t(number);
    if (sequence == static_cast<std::size_t>(-1) && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError))
            return false;
        PyErr_Clear();
        sequence = SIZE_MAX;
    }
    return true;
}

// convert(buffer, sequence, options) -> (midi, warnings, instruments,
// voices), or the status as an int when the library fails.
PyObject* convert(PyObject*, PyObject* args)
{
    Py_buffer xmi;
    PyObject* number;
    unsigned int options;
    // The "y*" buffer is held from here on, so every later return must release it, including the
    // one after a bad sequence. "O!" with PyLong_Type accepts only an int for the sequence.
    if (!PyArg_ParseTuple(args, "y*O!I", &xmi, &PyLong_Type, &number, &options))
        return nullptr;
    std::size_t sequence;
    if (!sequence_number(number, sequence)) {
        PyBuffer_Release(&xmi);
        return nullptr;
    }
    varnook_result result;
    int status;
    // The buffer stays held while the lock is released, so its memory cannot move or be freed
    // during the conversion.
    Py_BEGIN_ALLOW_THREADS
    status = varnook_convert_with(static_cast<const unsigned char*>(xmi.buf), static_cast<std::size_t>(xmi.len),
                                  sequence, options, &result);
    Py_END_ALLOW_THREADS
    PyBuffer_Release(&xmi);
    // On failure the header says the result is zeroed, so nothing needs freeing here; the package
    // turns the int into an exception.
    if (status != VARNOOK_OK)
        return PyLong_FromLong(status);
    PyObject* midi = midi_bytes(result);
    // "N" hands midi's reference to the tuple, and Py_BuildValue drops it if the build fails. "s"
    // copies the warnings into a str, which is why the result can be freed only after this line.
    PyObject* converted =
        midi == nullptr ? nullptr : Py_BuildValue("(Nskk)", midi, result.warnings, result.instruments, result.voices);
    varnook_result_free(&result);
    return converted;
}

PyObject* count_sequences(PyObject*, PyObject* args)
{
    Py_buffer xmi;
    if (!PyArg_ParseTuple(args, "y*", &xmi))
        return nullptr;
    std::size_t count;
    Py_BEGIN_ALLOW_THREADS
    count = varnook_count_sequences(static_cast<const unsigned char*>(xmi.buf), static_cast<std::size_t>(xmi.len));
    Py_END_ALLOW_THREADS
    PyBuffer_Release(&xmi);
    // The count comes straight from varnook_count_sequences; an empty buffer is passed through as
    // it is.
    return PyLong_FromSize_t(count);
}

PyObject* target(PyObject*, PyObject* args)
{
    Py_buffer midi;
    if (!PyArg_ParseTuple(args, "y*", &midi))
        return nullptr;
    int found = varnook_target(static_cast<const unsigned char*>(midi.buf), static_cast<std::size_t>(midi.len));
    PyBuffer_Release(&midi);
    return PyLong_FromLong(found);
}

PyObject* strerror(PyObject*, PyObject* args)
{
    int status;
    if (!PyArg_ParseTuple(args, "i", &status))
        return nullptr;
    return PyUnicode_FromString(varnook_strerror(status));
}

// An unsigned int from a Python int, never wrapped: OverflowError when it
// does not fit.
bool unsigned_int(PyObject* number, unsigned& value)
{
    // Negative numbers, and values above ULONG_MAX, already fail here with OverflowError. The
    // UINT_MAX check below catches the rest where unsigned long is wider than unsigned. For
    // example, 2**32 fails with 64-bit longs.
    unsigned long wide = PyLong_AsUnsignedLong(number);
    if (wide == static_cast<unsigned long>(-1) && PyErr_Occurred())
        return false;
    if (wide > UINT_MAX) {
        PyErr_SetString(PyExc_OverflowError, "varnook: a number too large for the library");
        return false;
    }
    value = static_cast<unsigned>(wide);
    return true;
}

// A player of the FM sound. One thread renders at a time: the lock is
// released while it renders, so a second caller is refused, not raced.
struct Player {
    // player is owned by this object and closed in player_dealloc. busy is set by take and cleared
    // by the caller after the library call returns.
    PyObject_HEAD
    varnook_opl* player;
    bool busy;
};

void player_dealloc(PyObject* self)
{
    varnook_opl_close(reinterpret_cast<Player*>(self)->player);
    Py_TYPE(self)->tp_free(self);
}

// The check and the set both run while the interpreter lock is held, so two threads cannot both
// see busy as false. Each successful take must be matched by clearing busy on every path.
bool take(Player* p)
{
    if (p->busy) {
        PyErr_SetString(PyExc_RuntimeError, "varnook: the player is rendering in another thread");
        return false;
    }
    p->busy = true;
    return true;
}

// render(frames) -> the next frames (fewer only at the end) as bytes.
PyObject* player_render(PyObject* self, PyObject* args)
{
    auto* p = reinterpret_cast<Player*>(self);
    Py_ssize_t frames;
    if (!PyArg_ParseTuple(args, "n", &frames))
        return nullptr;
    // Each frame is two 16-bit values, 4 bytes, so frames * 4 must fit Py_ssize_t. For example,
    // 44100 frames need 176400 bytes.
    if (frames < 0 || static_cast<unsigned long long>(frames) > (PY_SSIZE_T_MAX / 4)) {
        PyErr_SetString(PyExc_ValueError, "varnook: frames out of range");
        return nullptr;
    }
    PyObject* pcm = PyBytes_FromStringAndSize(nullptr, frames * 4);
    // The buffer is allocated before take, so a failed allocation never leaves busy set; if take
    // fails, the unused buffer is dropped.
    if (pcm == nullptr || !take(p)) {
        Py_XDECREF(pcm);
        return nullptr;
    }
    std::size_t done;
    Py_BEGIN_ALLOW_THREADS
    done = varnook_opl_render(p->player, reinterpret_cast<short*>(PyBytes_AS_STRING(pcm)),
                              static_cast<std::size_t>(frames));
    Py_END_ALLOW_THREADS
    p->busy = false;
    // Fewer frames only at the song's end: the bytes shrink to done * 4. If _PyBytes_Resize fails,
    // it frees the object and sets pcm to NULL, so returning nullptr leaks nothing.
    if (done < static_cast<std::size_t>(frames) && _PyBytes_Resize(&pcm, static_cast<Py_ssize_t>(done * 4)) < 0)
        return nullptr;
    return pcm;
}

// render_all() -> the rest of the song as bytes, in a buffer of exactly
// its length, rendered in pieces that never pass its end.
PyObject* player_render_all(PyObject* self, PyObject*)
{
    auto* p = reinterpret_cast<Player*>(self);
    // The buffer is sized for the whole song even if part of it has already been rendered; the
    // loop then stops early and the bytes are shrunk below.
    unsigned long long frames = varnook_opl_length(p->player);
    if (frames > static_cast<unsigned long long>(PY_SSIZE_T_MAX / 4)) {
        PyErr_SetString(PyExc_MemoryError, "varnook: the song is longer than memory can hold");
        return nullptr;
    }
    PyObject* pcm = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(frames * 4));
    if (pcm == nullptr || !take(p)) {
        Py_XDECREF(pcm);
        return nullptr;
    }
    short* out = reinterpret_cast<short*>(PyBytes_AS_STRING(pcm));
    std::size_t done = 0;
    Py_BEGIN_ALLOW_THREADS
    for (std::size_t n = 1; n > 0 && done < frames; done += n)
        n = varnook_opl_render(p->player, out + 2 * done, std::min<std::size_t>(1 << 16, frames - done));
    Py_END_ALLOW_THREADS
    p->busy = false;
    if (done < frames && _PyBytes_Resize(&pcm, static_cast<Py_ssize_t>(done * 4)) < 0)
        return nullptr;
    return pcm;
}

PyObject* player_frames(PyObject* self, void*)
{
    return PyLong_FromUnsignedLongLong(varnook_opl_length(reinterpret_cast<Player*>(self)->player));
}

// Unlike warnings, this getter takes the busy flag, so it raises RuntimeError while another thread
// renders. varnook_opl_missing takes a non-const player.
PyObject* player_missing(PyObject* self, void*)
{
    auto* p = reinterpret_cast<Player*>(self);
    if (!take(p))
        return nullptr;
    PyObject* text = PyUnicode_FromString(varnook_opl_missing(p->player));
    p->busy = false;
    return text;
}

PyObject* player_warnings(PyObject* self, void*)
{
    return PyUnicode_FromString(varnook_opl_warnings(reinterpret_cast<Player*>(self)->player));
}

PyMethodDef player_methods[] = {
    {"render", player_render, METH_VARARGS, "render(frames) -> bytes"},
    {"render_all", player_render_all, METH_NOARGS, "render_all() -> bytes"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef player_getset[] = {
    {"frames", player_frames, nullptr, "the song's length in frames", nullptr},
    {"missing", player_missing, nullptr, "the timbres asked for that the bank lacks, \"bank:patch\" ...", nullptr},
    {"warnings", player_warnings, nullptr, "what a listener should know, a line each", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The lambda builds the type once at static initialization, with every field left out set to zero.
// PyType_Ready in PyInit__varnook fills in the rest before any use.
PyTypeObject player_type = [] {
    PyTypeObject type = {PyVarObject_HEAD_INIT(nullptr, 0)};
    type.tp_name = "varnook._varnook.Player";
    type.tp_basicsize = sizeof(Player);
    type.tp_dealloc = player_dealloc;
    type.tp_flags = Py_TPFLAGS_DEFAULT;
    type.tp_doc = "a song played through the emulated OPL3, made by open_opl";
    type.tp_methods = player_methods;
    type.tp_getset = player_getset;
    return type;
}();

// open_opl(midi, bank or None, rate, loops, max_seconds, options) -> a
// Player, or (status, message) when the library refuses the song or the bank.
PyObject* open_opl(PyObject*, PyObject* args)
{
    // bank starts zeroed, so with None its buf is null and its len is 0, which the call below
    // passes on as "no bank".
    Py_buffer midi, bank = {};
    PyObject *bank_object, *rate_object, *loops_object, *limit_object;
    unsigned rate, loops, max_seconds, options;
    if (!PyArg_ParseTuple(args, "y*OO!O!O!I", &midi, &bank_object, &PyLong_Type, &rate_object, &PyLong_Type,
                          &loops_object, &PyLong_Type, &limit_object, &options))
        return nullptr;
    // The conditions short-circuit in order, and the bank's buffer is taken last. When any check
    // fails, only midi has been acquired and needs release.
    if (!unsigned_int(rate_object, rate) || !unsigned_int(loops_object, loops) ||
        !unsigned_int(limit_object, max_seconds) ||
        (bank_object != Py_None && PyObject_GetBuffer(bank_object, &bank, PyBUF_SIMPLE) < 0)) {
        PyBuffer_Release(&midi);
        return nullptr;
    }
    varnook_opl* player = nullptr;
    // The library writes its message here only on failure; an empty string otherwise.
    char error[256] = "";
    int status;
    Py_BEGIN_ALLOW_THREADS
    status = varnook_opl_open_with(static_cast<const unsigned char*>(midi.buf), static_cast<std::size_t>(midi.len),
                                   bank.buf ? static_cast<const unsigned char*>(bank.buf) : nullptr,
                                   static_cast<std::size_t>(bank.len), rate, loops, max_seconds, options, &player,
                                   error, sizeof error);
    Py_END_ALLOW_THREADS
    PyBuffer_Release(&midi);
    // The bank is released only when it was acquired, that is, when bank_object is not None.
    if (bank_object != Py_None)
        PyBuffer_Release(&bank);
    if (status != VARNOOK_OK)
        return Py_BuildValue("(is)", status, error);
    Player* made = PyObject_New(Player, &player_type);
    // If the Python object cannot be made, the player is closed here, since no dealloc will ever
    // run for it.
    if (made == nullptr) {
        varnook_opl_close(player);
        return nullptr;
    }
    made->player = player;
    // PyObject_New initialises only the object header, so both fields must be set here.
    made->busy = false;
    return reinterpret_cast<PyObject*>(made);
}

PyMethodDef methods[] = {
    {"convert", convert, METH_VARARGS,
     "convert(buffer, sequence, options) -> (midi, warnings, instruments, voices) or status"},
    {"target", target, METH_VARARGS, "target(midi) -> int"},
    {"open_opl", open_opl, METH_VARARGS,
     "open_opl(midi, bank, rate, loops, max_seconds, options) -> Player or (status, message)"},
    {"count_sequences", count_sequences, METH_VARARGS, "count_sequences(buffer) -> int"},
    {"strerror", strerror, METH_VARARGS, "strerror(status) -> str"},
    {nullptr, nullptr, 0, nullptr},
};

// An m_size of -1 means the module keeps its state in globals and supports no per-interpreter
// copies.
PyModuleDef module = {PyModuleDef_HEAD_INIT, "varnook._varnook", nullptr, -1, methods,
                      nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__varnook(void)
{
    // Player is never added to the module's namespace; instances come only from open_opl.
    if (PyType_Ready(&player_type) < 0)
        return nullptr;
    PyObject* m = PyModule_Create(&module);
    if (m == nullptr)
        return nullptr;
    // The library's status codes, options and targets are exported so the package can compare and
    // pass them by name. Failing to add any of them abandons the module.
    if (PyModule_AddStringConstant(m, "version", varnook_version()) < 0 ||
        PyModule_AddIntConstant(m, "NO_EVENT_DATA", VARNOOK_NO_EVENT_DATA) < 0 ||
        PyModule_AddIntConstant(m, "NO_SUCH_SEQUENCE", VARNOOK_NO_SUCH_SEQUENCE) < 0 ||
        PyModule_AddIntConstant(m, "NO_MEMORY", VARNOOK_NO_MEMORY) < 0 ||
        PyModule_AddIntConstant(m, "INVALID_ARGUMENT", VARNOOK_INVALID_ARGUMENT) < 0 ||
        PyModule_AddIntConstant(m, "OPL_UNREADABLE", VARNOOK_OPL_UNREADABLE) < 0 ||
        PyModule_AddIntConstant(m, "OPL_TOO_LONG", VARNOOK_OPL_TOO_LONG) < 0 ||
        PyModule_AddIntConstant(m, "OPL_MAX_SECONDS", VARNOOK_OPL_MAX_SECONDS) < 0 ||
        PyModule_AddIntConstant(m, "OPL_FILL_MISSING", VARNOOK_OPL_FILL_MISSING) < 0 ||
        PyModule_AddIntConstant(m, "GAME_SPEED", VARNOOK_GAME_SPEED) < 0 ||
        PyModule_AddIntConstant(m, "MT32_TO_GM", VARNOOK_MT32_TO_GM) < 0 ||
        PyModule_AddIntConstant(m, "GENERAL_MIDI", VARNOOK_GENERAL_MIDI) < 0 ||
        PyModule_AddIntConstant(m, "PERHAPS_MT32", VARNOOK_PERHAPS_MT32) < 0 ||
        PyModule_AddIntConstant(m, "FOR_MT32", VARNOOK_FOR_MT32) < 0) {
        // This drops the partly filled module, which frees it, along with the constants already
        // added.
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}
