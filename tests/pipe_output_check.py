#!/usr/bin/env python3
"""Converts a song to a FIFO and to a pipe given as /dev/fd/3: each must
receive the bytes that a regular file gets, with the same exit status and
report, and mido must open them. The song's MIDI file is larger than the
command's output buffer.

Usage: pipe_output_check.py VARNOOK
"""
import io
import os
import subprocess
import sys
import tempfile
import threading

import mido


def song(notes):
    """An XMI event stream of a note, a controller and their delays, repeated."""
    events = b"\xc0\x05\x00" + b"\x90\x3c\x40\x10\x05\xb0\x07\x64\x03" * notes + b"\xff\x2f\x00"
    return b"EVNT" + len(events).to_bytes(4, "big") + events


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    varnook = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "song.xmi"), "wb") as f:
            f.write(song(10000))
        run = lambda output: subprocess.run([varnook, "song.xmi", output], cwd=work, capture_output=True)
        regular = run("song.mid")
        with open(os.path.join(work, "song.mid"), "rb") as f:
            expected = f.read()

        os.mkfifo(os.path.join(work, "fifo.mid"))
        received = {}

        def read_fifo():
            with open(os.path.join(work, "fifo.mid"), "rb") as f:
                received["fifo"] = f.read()

        reader = threading.Thread(target=read_fifo)
        reader.start()
        fifo = run("fifo.mid")
        reader.join()
        fd3 = subprocess.run(["sh", "-c", f"'{varnook}' song.xmi /dev/fd/3 3>&1 >/dev/null"], cwd=work,
                             capture_output=True)
        received["/dev/fd/3"] = fd3.stdout

        results = {"fifo": (fifo.returncode, fifo.stdout.replace(b"fifo.mid", b"song.mid"), fifo.stderr),
                   "/dev/fd/3": (fd3.returncode, regular.stdout, fd3.stderr)}
        failed = 0
        for name, data in received.items():
            problems = []
            status, report, messages = results[name]
            if (status, messages) != (regular.returncode, regular.stderr):
                problems.append(f"status {status}, messages {messages.decode()!r}")
            if report != regular.stdout:
                problems.append("another report")
            if data != expected:
                problems.append(f"not the {len(expected)} bytes of the file")
            try:
                mido.MidiFile(file=io.BytesIO(data))
            except Exception as error:  # mido raises several kinds
                problems.append(f"mido: {error}")
            failed += bool(problems)
            print(f"{'FAIL' if problems else 'PASS'} {name}: {len(data)} bytes{': ' if problems else ''}"
                  + "; ".join(problems))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
