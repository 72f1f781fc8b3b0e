#!/usr/bin/env python3
"""What the native shared library gives for XMI files, as JSON on standard
output, for the WebAssembly build to be compared with.

Usage: native.py LIBVARNOOK_SO [--options N] FILE...

For each file: its number of sequences and, for every sequence from 0 to one
past the last, the status and its text and, when converted, the MIDI file
(base64), the warnings text, the figures and the file's target. With
--options, converted with varnook_convert_with and those options.
"""
import base64
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
import libvarnook  # noqa: E402


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip().splitlines()[3], file=sys.stderr)
        return 2
    lib = libvarnook.load(sys.argv[1])
    paths, options = sys.argv[2:], None
    if paths[:1] == ["--options"]:
        options, paths = int(paths[1]), paths[2:]
    files = []
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        count = lib.varnook_count_sequences(data, len(data))
        conversions = []
        for n in range(count + 1):
            status, converted = libvarnook.convert(lib, data, n, options)
            conversion = {"status": status, "text": lib.varnook_strerror(status).decode()}
            if converted is not None:
                midi = converted["midi"]
                conversion.update(converted, midi=base64.b64encode(midi).decode(),
                                  target=lib.varnook_target(midi, len(midi)))
            conversions.append(conversion)
        files.append({"path": path, "count": count, "conversions": conversions})
    json.dump({"version": lib.varnook_version().decode(), "files": files}, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
