#!/usr/bin/env python3
"""Converts XMI files with varnook and opens every output with mido, a strict
MIDI reader that is not ours (Debian: python3-mido; run this with the
Python that has it, /usr/bin/python3 on Debian), and with the tests' own
strict reader of the MIDI file format.

Usage: strict_check.py VARNOOK XMI_FILE... [--prefixes] [--grammar MIDI_GRAMMAR_CHECK]
  --prefixes  also convert every truncation of each file (its first n bytes,
              for every n); those that varnook refuses (status 1) are skipped.
  --grammar   the strict reader's program (tests/midi_grammar_check), which
              must accept every output.

Each output must open in mido as one track of format 0 with exactly one
end-of-track event, which is its last, and leave no key sounding at its end
(a note-on of velocity 0 ends a note, as MIDI has it). mido also judges the
content of events (system exclusive data, key signatures, SMPTE offsets,
time signatures): it must take every one. Prints a line per file and exits 1
on any failure.
"""
import collections
import os
import subprocess
import sys
import tempfile

import mido

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from midi_check import Invalid  # noqa: E402


# Set by --grammar: the strict reader of the MIDI file format.
grammar = None

def check_form(path):
    """The strict reader of the MIDI file format accepts the file."""
    if grammar is None:
        return
    result = subprocess.run([grammar, path], capture_output=True, text=True)
    if result.returncode != 0:
        raise Invalid(f"not a valid MIDI file: {result.stdout.strip() or result.stderr.strip()}")


def check_midi(path):
    """Opens the file with mido and checks it; returns the number of note-ons."""
    check_form(path)
    try:
        midi = mido.MidiFile(path)
    except Exception as problem:  # mido raises several kinds on a malformed file
        raise Invalid(f"mido refuses it: {type(problem).__name__}: {problem}")
    if midi.type != 0 or len(midi.tracks) != 1:
        raise Invalid(f"type {midi.type} with {len(midi.tracks)} tracks, not one track of format 0")
    track = midi.tracks[0]
    ends = [i for i, message in enumerate(track) if message.type == "end_of_track"]
    if ends != [len(track) - 1]:
        raise Invalid(f"end-of-track events at {ends} of {len(track)} messages")
    sounding = collections.Counter()
    ons = 0
    for message in track:
        if message.type == "note_on" and message.velocity > 0:
            sounding[message.channel, message.note] += 1
            ons += 1
        elif message.type in ("note_on", "note_off") and sounding[message.channel, message.note] > 0:
            sounding[message.channel, message.note] -= 1
    left = sorted(key for key, count in sounding.items() if count > 0)
    if left:
        raise Invalid(f"keys left sounding at the end (channel, key): {left[:5]}")
    return ons


def convert(varnook, data, work):
    """Converts the bytes; returns the output's path, or None when refused."""
    xmi, mid = os.path.join(work, "in.xmi"), os.path.join(work, "out.mid")
    with open(xmi, "wb") as f:
        f.write(data)
    if os.path.exists(mid):
        os.remove(mid)
    result = subprocess.run([varnook, xmi, mid], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
    if result.returncode == 1 and result.stderr:
        return None
    if result.returncode != 0:
        raise Invalid(f"status {result.returncode}: {result.stderr.decode(errors='replace').strip()}")
    return mid


def check_file(varnook, path, prefixes, work):
    with open(path, "rb") as f:
        data = f.read()
    mid = convert(varnook, data, work)
    if mid is None:
        raise Invalid("refused")
    ons = check_midi(mid)
    if not prefixes:
        return f"{ons} note-ons"
    opened = 0
    for n in range(len(data)):
        mid = convert(varnook, data[:n], work)
        if mid is None:
            continue
        try:
            check_midi(mid)
            opened += 1
        except Invalid as problem:
            raise Invalid(f"first {n} bytes: {problem}")
    return f"{ons} note-ons; {opened} of {len(data)} truncations converted and opened"


def main():
    global grammar
    args = [a for a in sys.argv[1:] if a != "--prefixes"]
    if "--grammar" in args:
        at = args.index("--grammar")
        grammar = os.path.abspath(args[at + 1])
        del args[at:at + 2]
    if len(args) < 2:
        print(__doc__.strip().splitlines()[5], file=sys.stderr)
        return 2
    varnook = os.path.abspath(args[0])
    failed = 0
    with tempfile.TemporaryDirectory() as work:
        for path in args[1:]:
            try:
                print(f"PASS {path}: {check_file(varnook, path, '--prefixes' in sys.argv, work)}")
            except (Invalid, subprocess.TimeoutExpired) as problem:
                print(f"FAIL {path}: {problem}")
                failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
