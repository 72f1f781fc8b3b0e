#!/usr/bin/env python3
"""Interrupts the command with SIGINT, SIGTERM and SIGHUP once it has begun
to write its output, while it waits for more of a song from a pipe: the
output must be gone, the error stream must say so and the exit status must
be 128 + the signal's number.

Usage: interrupt_check.py VARNOOK
"""
import os
import signal
import subprocess
import sys
import tempfile
import time


def song(notes):
    """An XMI event stream of a note, a controller and their delays, repeated."""
    events = b"\xc0\x05\x00" + b"\x90\x3c\x40\x10\x05\xb0\x07\x64\x03" * notes + b"\xff\x2f\x00"
    return b"EVNT" + len(events).to_bytes(4, "big") + events


def interrupted(varnook, work, number):
    """The exit status, the error stream and whether the output is left."""
    output = os.path.join(work, "out.mid")
    command = subprocess.Popen([varnook, "/dev/stdin", "out.mid"], cwd=work, stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    data = song(400000)
    command.stdin.write(data[: len(data) // 2])  # the rest never comes
    command.stdin.flush()
    deadline = time.monotonic() + 60
    while not (os.path.exists(output) and os.path.getsize(output) > 0):
        if time.monotonic() > deadline or command.poll() is not None:
            command.kill()
            raise RuntimeError("no output written")
        time.sleep(0.01)
    command.send_signal(number)
    errors = command.stderr.read().decode()
    status = command.wait()
    command.stdin.close()
    return status, errors, os.path.exists(output)


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    failed = 0
    with tempfile.TemporaryDirectory() as work:
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            status, errors, left = interrupted(os.path.abspath(sys.argv[1]), work, number)
            expected = (128 + number, "\nInterrupted: out.mid removed\n", False)
            verdict = "PASS" if (status, errors, left) == expected else "FAIL"
            failed += verdict == "FAIL"
            print(f"{verdict} {number.name}: status {status}, {errors.strip()!r}, output left: {left}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
