#!/usr/bin/env python3
"""Interrupts the command with SIGINT, SIGTERM and SIGHUP once it has begun
to write its output, while it waits for more of a song from a pipe: the
output must be gone, the error stream must say so and the exit status must
be 128 + the signal's number. Then closes the pipe that reads its progress
at once and part-way (as `| head -c N` does): the conversion must go on to
a whole output, the bytes a reader that never closed gets, with status 0.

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


def progress_closed(varnook, work, keep):
    """The exit status and the output's bytes when the progress's reader
    stops after `keep` bytes."""
    output = os.path.join(work, "closed.mid")
    command = subprocess.Popen([varnook, "song.xmi", output], cwd=work, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
    command.stdout.read(keep)
    command.stdout.close()
    status = command.wait()
    with open(output, "rb") as f:
        return status, f.read()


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
        varnook = os.path.abspath(sys.argv[1])
        with open(os.path.join(work, "song.xmi"), "wb") as f:
            f.write(song(400000))
        subprocess.run([varnook, "song.xmi", "whole.mid"], cwd=work, stdout=subprocess.DEVNULL, check=True)
        with open(os.path.join(work, "whole.mid"), "rb") as f:
            whole = f.read()
        for keep in (1, 5_000_000):
            status, written = progress_closed(varnook, work, keep)
            verdict = "PASS" if (status, written) == (0, whole) else "FAIL"
            failed += verdict == "FAIL"
            print(f"{verdict} progress closed after {keep} bytes: status {status}, "
                  f"output {'whole' if written == whole else f'{len(written)} bytes, not the {len(whole)} expected'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
