#!/usr/bin/env python3
"""Game speed through the shared library (ctypes), on a folder of XMI files:
every sequence converted with VARNOOK_GAME_SPEED has the bytes that
varnook_convert gives, and the first sequence the bytes the command writes,
but for the division, 90 in place of 97; and the menu song at game speed
lasts, as mido measures it, what the MIDI file it was compiled from lasts.

Usage: game_speed_check.py LIBVARNOOK_SO VARNOOK CORPUS_DIR

Prints a line per file and exits 1 on any difference.
"""
import io
import os
import subprocess
import sys
import tempfile

import mido

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import libvarnook  # noqa: E402

DIVISION_AT = slice(12, 14)
COMMAND_DIVISION, GAME_DIVISION = b"\x00\x61", b"\x00\x5a"


def differs_beyond_division(plain, game):
    """What is wrong with game as plain at game speed, or None."""
    if plain[DIVISION_AT] != COMMAND_DIVISION or game[DIVISION_AT] != GAME_DIVISION:
        return f"divisions {plain[DIVISION_AT].hex()} and {game[DIVISION_AT].hex()}"
    if plain[:12] + plain[14:] != game[:12] + game[14:]:
        return "bytes other than the division differ"
    return None


def seconds(midi):
    return mido.MidiFile(file=io.BytesIO(midi)).length


def main():
    lib_path, command, corpus = sys.argv[1:4]
    lib = libvarnook.load(lib_path)
    failures = 0
    names = sorted(n for n in os.listdir(corpus) if n.lower().endswith(".xmi"))
    with tempfile.TemporaryDirectory() as work:
        for name in names:
            data = open(os.path.join(corpus, name), "rb").read()
            out = os.path.join(work, "out.mid")
            subprocess.run([command, os.path.join(corpus, name), out], capture_output=True)
            problems = []
            count = lib.varnook_count_sequences(data, len(data))
            for sequence in range(count):
                status, plain = libvarnook.convert(lib, data, sequence)
                game_status, game = libvarnook.convert(lib, data, sequence, libvarnook.GAME_SPEED)
                if status != game_status:
                    problems.append(f"sequence {sequence}: status {game_status}, not {status}")
                    continue
                if status != 0:
                    continue
                problem = differs_beyond_division(plain["midi"], game["midi"])
                if problem is None and plain["warnings"] != game["warnings"]:
                    problem = "other warnings"
                if problem is None and sequence == 0 and os.path.exists(out):
                    problem = differs_beyond_division(open(out, "rb").read(), game["midi"])
                    problem = problem and f"against the command: {problem}"
                if problem:
                    problems.append(f"sequence {sequence}: {problem}")
            if os.path.exists(out):
                os.remove(out)
            failures += bool(problems)
            print(f"{name}: {count} sequences, {'; '.join(problems) or 'as the command but the division'}")

    # The menu song was compiled from this MIDI file: at the game's speed
    # they last alike.
    data = open(os.path.join(corpus, "ail2sandbox__menu.xmi"), "rb").read()
    lengths = [seconds(libvarnook.convert(lib, data, 0, options)[1]["midi"]) for options in (None, libvarnook.GAME_SPEED)]
    source = mido.MidiFile(os.path.join(corpus, "ail2sandbox__menu.mid")).length
    print(f"ail2sandbox__menu: {lengths[0]:.2f} s at division 97, {lengths[1]:.2f} s at 90, source {source:.2f} s")
    if abs(lengths[1] - source) > 0.01:
        print("ail2sandbox__menu: game speed does not last as its source")
        failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
