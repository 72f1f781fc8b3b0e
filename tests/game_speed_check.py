#!/usr/bin/env python3
"""Game speed through the shared library (ctypes), on a folder of XMI files:
every sequence converted with VARNOOK_GAME_SPEED has division 90, the
messages and warnings that varnook_convert gives, and, where the conversion
had nothing to warn of, lasts (as mido measures it) the sequence's own
length at 1/120 s a tick, within one tick; the first sequence has the
command's messages; and the menu song at game speed lasts what the MIDI file
it was compiled from lasts.

Usage: game_speed_check.py LIBVARNOOK_SO VARNOOK CORPUS_DIR

Prints a line per file and exits 1 on any difference.
"""
import collections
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
DATA_BYTES = {0x8: 2, 0x9: 2, 0xA: 2, 0xB: 2, 0xC: 1, 0xD: 1, 0xE: 2}


def quantity(data, at):
    """A variable-length quantity at `at`: its value and where it ends."""
    value = 0
    while True:
        byte = data[at]
        value = value << 7 | byte & 0x7F
        at += 1
        if byte < 0x80:
            return value, at


def xmi_ticks(data, sequence):
    """The ticks of sequence n, from its event data to its end-of-track (or
    the end of the file): what its delays, bytes below 0x80, add up to."""
    at = -1
    for _ in range(sequence + 1):
        at = data.index(b"EVNT", at + 1)
    at += 8
    ticks = 0
    while at < len(data):
        status = data[at]
        at += 1
        if status < 0x80:
            ticks += status
        elif status == 0xFF:
            kind = data[at]
            length, at = quantity(data, at + 1)
            if kind == 0x2F:
                break
            at += length
        elif status in (0xF0, 0xF7):
            length, at = quantity(data, at)
            at += length
        else:
            at += DATA_BYTES[status >> 4]
            if status >> 4 == 0x9:
                _, at = quantity(data, at)  # the note's duration
    return ticks


def messages(midi):
    """The track's messages without their times, as a multiset: notes that
    end together may end in another order once times are exact."""
    track = mido.MidiFile(file=io.BytesIO(midi)).tracks[0]
    return collections.Counter(bytes(m.bin()) for m in track)


def seconds(midi):
    return mido.MidiFile(file=io.BytesIO(midi)).length


def length_and_tick(midi):
    """How long the file lasts, and one tick at its last tempo, in seconds."""
    song = mido.MidiFile(file=io.BytesIO(midi))
    tempos = [m.tempo for m in song.tracks[0] if m.type == "set_tempo"]
    return song.length, (tempos[-1] if tempos else 500000) / song.ticks_per_beat / 1e6


def differs(plain, game):
    """What is wrong with game as plain at game speed, or None."""
    if plain[DIVISION_AT] != COMMAND_DIVISION or game[DIVISION_AT] != GAME_DIVISION:
        return f"divisions {plain[DIVISION_AT].hex()} and {game[DIVISION_AT].hex()}"
    if messages(plain) != messages(game):
        return "other messages"
    return None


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
            lengths = []
            count = lib.varnook_count_sequences(data, len(data))
            for sequence in range(count):
                status, plain = libvarnook.convert(lib, data, sequence)
                game_status, game = libvarnook.convert(lib, data, sequence, libvarnook.GAME_SPEED)
                if status != game_status:
                    problems.append(f"sequence {sequence}: status {game_status}, not {status}")
                    continue
                if status != 0:
                    continue
                problem = differs(plain["midi"], game["midi"])
                if problem is None and plain["warnings"] != game["warnings"]:
                    problem = "other warnings"
                if problem is None and sequence == 0 and os.path.exists(out):
                    problem = differs(open(out, "rb").read(), game["midi"])
                    problem = problem and f"against the command: {problem}"
                if problem is None and not game["warnings"]:
                    length = xmi_ticks(data, sequence) / 120
                    measured, tick = length_and_tick(game["midi"])
                    lengths.append(f"{length:.3f} s long, {measured:.3f} s at game speed")
                    if abs(measured - length) > tick:
                        problem = f"lasts {measured:.4f} s, not {length:.4f} s within a tick ({tick * 1000:.2f} ms)"
                if problem:
                    problems.append(f"sequence {sequence}: {problem}")
            if os.path.exists(out):
                os.remove(out)
            failures += bool(problems)
            said = "; ".join(problems) or "the command's messages at the game's speed"
            if lengths and not problems:
                said += ": " + ", ".join(lengths)
            print(f"{name}: {count} sequences, {said}")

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
