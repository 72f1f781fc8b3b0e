#!/usr/bin/env python3
"""Opens the songs that the conversion cut at a lowered room for the track
(written by track_cut_outputs) with mido and with the tests' strict reader
of the MIDI file format: each must be a valid file whatever event the room
ran out at.

Usage: track_cut_check.py TRACK_CUT_OUTPUTS MIDI_GRAMMAR_CHECK
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import strict_check  # noqa: E402
from midi_check import Invalid  # noqa: E402


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    strict_check.grammar = os.path.abspath(sys.argv[2])
    failed = 0
    with tempfile.TemporaryDirectory() as work:
        print(subprocess.run([sys.argv[1], work], check=True, capture_output=True, text=True).stdout)
        names = sorted(os.listdir(work))
        if len(names) < 4:
            print(f"FAIL only {names} written")
            return 1
        for name in names:
            try:
                print(f"PASS {name}: {strict_check.check_midi(os.path.join(work, name))} note-ons")
            except Invalid as problem:
                print(f"FAIL {name}: {problem}")
                failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
