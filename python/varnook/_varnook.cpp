// The library's C interface for Python: buffers in, bytes and numbers out,
// with the interpreter's lock released while the core works. varnook's
// errors come back as statuses, for the package to raise.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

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
    Py_BEGIN_ALLOW_THREADS
    std::memcpy(to, result.midi, result.midi_size);
    Py_END_ALLOW_THREADS
    return midi;
}

// The sequence as the library's size_t; one too large for it is past the
// last sequence of any buffer, as SIZE_MAX is.
bool sequence_number(PyObject* number, std::size_t& sequence)
{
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
    if (!PyArg_ParseTuple(args, "y*O!I", &xmi, &PyLong_Type, &number, &options))
        return nullptr;
    std::size_t sequence;
    if (!sequence_number(number, sequence)) {
        PyBuffer_Release(&xmi);
        return nullptr;
    }
    varnook_result result;
    int status;
    Py_BEGIN_ALLOW_THREADS
    status = varnook_convert_with(static_cast<const unsigned char*>(xmi.buf), static_cast<std::size_t>(xmi.len),
                                  sequence, options, &result);
    Py_END_ALLOW_THREADS
    PyBuffer_Release(&xmi);
    if (status != VARNOOK_OK)
        return PyLong_FromLong(status);
    PyObject* midi = midi_bytes(result);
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

// render_opl(midi, bank or None, rate, loops) -> (pcm, missing); ValueError
// with the player's message when the MIDI file or the bank cannot be used.
PyObject* render_opl(PyObject*, PyObject* args)
{
    Py_buffer midi, bank = {};
    PyObject* bank_object;
    unsigned rate, loops;
    if (!PyArg_ParseTuple(args, "y*OII", &midi, &bank_object, &rate, &loops))
        return nullptr;
    if (bank_object != Py_None && PyObject_GetBuffer(bank_object, &bank, PyBUF_SIMPLE) < 0) {
        PyBuffer_Release(&midi);
        return nullptr;
    }
    varnook_opl* player = nullptr;
    char error[256] = "";
    int status;
    Py_BEGIN_ALLOW_THREADS
    status = varnook_opl_open(static_cast<const unsigned char*>(midi.buf), static_cast<std::size_t>(midi.len),
                              bank.buf ? static_cast<const unsigned char*>(bank.buf) : nullptr,
                              static_cast<std::size_t>(bank.len), rate, loops, &player, error, sizeof error);
    Py_END_ALLOW_THREADS
    PyBuffer_Release(&midi);
    if (bank_object != Py_None)
        PyBuffer_Release(&bank);
    if (status != VARNOOK_OK) {
        PyErr_SetString(status == VARNOOK_NO_MEMORY ? PyExc_MemoryError : PyExc_ValueError, error);
        return nullptr;
    }
    unsigned long long frames = varnook_opl_length(player);
    PyObject* pcm = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(frames * 4));
    if (pcm == nullptr) {
        varnook_opl_close(player);
        return nullptr;
    }
    short* out = reinterpret_cast<short*>(PyBytes_AS_STRING(pcm));
    Py_BEGIN_ALLOW_THREADS
    for (std::size_t done = 0, n; (n = varnook_opl_render(player, out + 2 * done, 1 << 16)) > 0;)
        done += n;
    Py_END_ALLOW_THREADS
    PyObject* result = Py_BuildValue("(Ns)", pcm, varnook_opl_missing(player));
    varnook_opl_close(player);
    return result;
}

PyMethodDef methods[] = {
    {"convert", convert, METH_VARARGS,
     "convert(buffer, sequence, options) -> (midi, warnings, instruments, voices) or status"},
    {"target", target, METH_VARARGS, "target(midi) -> int"},
    {"render_opl", render_opl, METH_VARARGS, "render_opl(midi, bank, rate, loops) -> (pcm, missing)"},
    {"count_sequences", count_sequences, METH_VARARGS, "count_sequences(buffer) -> int"},
    {"strerror", strerror, METH_VARARGS, "strerror(status) -> str"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {PyModuleDef_HEAD_INIT, "varnook._varnook", nullptr, -1, methods,
                      nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__varnook(void)
{
    PyObject* m = PyModule_Create(&module);
    if (m == nullptr)
        return nullptr;
    if (PyModule_AddStringConstant(m, "version", varnook_version()) < 0 ||
        PyModule_AddIntConstant(m, "NO_EVENT_DATA", VARNOOK_NO_EVENT_DATA) < 0 ||
        PyModule_AddIntConstant(m, "NO_SUCH_SEQUENCE", VARNOOK_NO_SUCH_SEQUENCE) < 0 ||
        PyModule_AddIntConstant(m, "NO_MEMORY", VARNOOK_NO_MEMORY) < 0 ||
        PyModule_AddIntConstant(m, "INVALID_ARGUMENT", VARNOOK_INVALID_ARGUMENT) < 0 ||
        PyModule_AddIntConstant(m, "GAME_SPEED", VARNOOK_GAME_SPEED) < 0 ||
        PyModule_AddIntConstant(m, "MT32_TO_GM", VARNOOK_MT32_TO_GM) < 0 ||
        PyModule_AddIntConstant(m, "GENERAL_MIDI", VARNOOK_GENERAL_MIDI) < 0 ||
        PyModule_AddIntConstant(m, "PERHAPS_MT32", VARNOOK_PERHAPS_MT32) < 0 ||
        PyModule_AddIntConstant(m, "FOR_MT32", VARNOOK_FOR_MT32) < 0) {
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}
