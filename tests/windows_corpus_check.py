#!/usr/bin/env python3
"""Runs the Windows build of the command (under Wine) and the native one on
every file of a folder and compares what they leave behind: the exit status,
the MIDI file byte for byte, and standard output and the error stream, whose
newlines Windows writes as CR LF.

Usage: windows_corpus_check.py NATIVE_BINARY WINDOWS_EXE FOLDER [--wine COMMAND]
Prints a line per file and "N same, N different"; exits 1 on a difference.
"""
import argparse
import os
import subprocess
import sys
import tempfile


def run(command, folder):
    """Runs in the folder; returns status, stdout, stderr and the MIDI file."""
    done = subprocess.run(command, cwd=folder, capture_output=True, timeout=120)
    out = os.path.join(folder, "out.mid")
    midi = open(out, "rb").read() if os.path.exists(out) else None
    return done.returncode, done.stdout, done.stderr, midi


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("native")
    parser.add_argument("windows")
    parser.add_argument("folder")
    parser.add_argument("--wine", default="wine")
    args = parser.parse_args()
    native = os.path.abspath(args.native)
    windows = os.path.abspath(args.windows)

    same = different = 0
    for name in sorted(os.listdir(args.folder)):
        xmi = os.path.abspath(os.path.join(args.folder, name))
        if not os.path.isfile(xmi):
            continue
        with tempfile.TemporaryDirectory() as linux_dir, tempfile.TemporaryDirectory() as windows_dir:
            # The same names on both sides, since the report shows them.
            expected = run([native, xmi, "out.mid"], linux_dir)
            status, out, err, midi = run([args.wine, windows, xmi, "out.mid"], windows_dir)
        got = (status, out.replace(b"\r\n", b"\n"), err.replace(b"\r\n", b"\n"), midi)
        problems = [what for what, a, b in zip(("exit status", "standard output", "error stream", "MIDI file"),
                                               expected, got) if a != b]
        if problems:
            different += 1
            print(f"{name}: differs in {', '.join(problems)}; exit status {expected[0]} on Linux, {status} on "
                  f"Windows; the end of its error stream: {err[-200:]!r}")
        else:
            same += 1
            size = "no MIDI file" if midi is None else f"{len(midi)} bytes"
            print(f"{name}: same (status {status}, {size})")
    print(f"{same} same, {different} different")
    return 1 if different or same == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
