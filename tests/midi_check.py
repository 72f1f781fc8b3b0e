#!/usr/bin/env python3
"""Reads a MIDI file written by varnook back through midicsv, a MIDI reader
that is not ours, and checks what every output must be: a format-0 file with
one track and a division of 97, whose note-offs each end an earlier note-on of
the same channel and key.

Usage: midi_check.py FILE [--sounding N]
  --sounding N  the number of notes the input leaves sounding at its end
                (they get no note-off); without it any number is accepted.
"""
import argparse
import collections
import csv
import subprocess
import sys


class Invalid(Exception):
    pass


def read(path):
    """The midicsv records of the file, as lists of stripped fields."""
    result = subprocess.run(["midicsv", path], capture_output=True, text=True, errors="replace")
    if result.returncode != 0:
        raise Invalid(f"midicsv refuses it: {result.stderr.strip() or result.stdout.strip()}")
    return [[field.strip() for field in row] for row in csv.reader(result.stdout.splitlines()) if row]


def check_header(path, records):
    """Format 0, one track, division 97, and a track length that fits the file."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 22 or int.from_bytes(data[18:22], "big") != len(data) - 22:
        raise Invalid("the track length field does not match the file size")
    if not records or records[0][2:] != ["Header", "0", "1", "97"]:
        raise Invalid(f"header is {records[0][2:] if records else None}, not format 0, one track, division 97")


def check_complete_track(records):
    kinds = [r[2] for r in records]
    if kinds.count("Start_track") != 1 or kinds[-2:] != ["End_track", "End_of_file"]:
        raise Invalid("not one complete track ending with its end-of-track event")


def notes(records):
    """(channel, key) of every note-on (status 9n, whatever its velocity: XMI
    notes of velocity 0 also get a note-off) and note-off (8n), in file order."""
    for r in records:
        if r[2] == "Note_on_c":
            yield "on", (int(r[3]), int(r[4]))
        elif r[2] == "Note_off_c":
            yield "off", (int(r[3]), int(r[4]))


def unpaired_note_ons(records):
    """Checks that each note-off ends an earlier unpaired note-on; returns how
    many note-ons are left without a note-off."""
    sounding = collections.Counter()
    for kind, key in notes(records):
        if kind == "on":
            sounding[key] += 1
        elif sounding[key] == 0:
            raise Invalid(f"note-off of channel {key[0]} key {key[1]} without a note-on")
        else:
            sounding[key] -= 1
    return sum(sounding.values())


def check(path, expected_sounding=None):
    records = read(path)
    check_header(path, records)
    check_complete_track(records)
    left = unpaired_note_ons(records)
    if expected_sounding is not None and left != expected_sounding:
        raise Invalid(f"{left} notes left sounding, expected {expected_sounding}")
    return records


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("file")
    parser.add_argument("--sounding", type=int)
    args = parser.parse_args()
    try:
        records = check(args.file, args.sounding)
    except Invalid as problem:
        print(f"{args.file}: {problem}", file=sys.stderr)
        return 1
    ons = sum(1 for kind, _ in notes(records) if kind == "on")
    print(f"{args.file}: valid, {ons} note-ons")
    return 0


if __name__ == "__main__":
    sys.exit(main())
