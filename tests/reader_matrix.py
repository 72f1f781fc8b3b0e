#!/usr/bin/env python3
"""Converts a seeded set of hostile XMI files made from a corpus and opens
every output with three MIDI readers that are not ours: mido (run this with
the Python that has it, /usr/bin/python3 on Debian), midicsv and npm's
midi-file (the parser under @tonejs/midi, from web/node_modules), and with
the tests' strict reader of the MIDI file format (--grammar).

Usage: reader_matrix.py VARNOOK CORPUS_DIR NODE_MODULES [--seed N] [--count N] [--grammar MIDI_GRAMMAR_CHECK]

Each input is a corpus file with one to three damages: bytes changed, an
F0, F7 or FF event of a random type, length and content inserted, a channel
event inserted (every channel status in turn, its data bytes now and then
0x80 or more), or the file cut short. varnook must convert it (status 0) or
refuse it with a message (status 1); every output must be opened by every
reader. midi-file's call stack on an event of hundreds of kilobytes is a
limit of that reader, not a refusal of the file: counted apart. The seed is
printed, so that a failure can be made again with --seed.

Prints the counts per reader and exits 1 on any refusal.
"""
import argparse
import json
import os
import random
import subprocess
import sys
import tempfile

import mido

# Meta types with a layout of their own, and a few others.
META_TYPES = [0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x09, 0x20, 0x21, 0x2F, 0x51, 0x54, 0x58, 0x59,
              0x7F, 0x0A, 0x60]


def quantity(n):
    """n as a variable-length quantity."""
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


def random_content(rng, n):
    """Data bytes: plain, at the edges of the ranges readers check, or any."""
    kind = rng.randrange(3)
    if kind == 0:
        return bytes(rng.randrange(0x80) for _ in range(n))
    if kind == 1:
        return bytes(rng.choice([0x00, 0x07, 0x08, 0x17, 0x18, 0x1C, 0x1D, 0x3B, 0x3C, 0x63, 0x64, 0x7F, 0x80,
                                 0xF7, 0xF9, 0xF8, 0xFF]) for _ in range(n))
    return bytes(rng.randrange(256) for _ in range(n))


def inserted_event(rng):
    """An F0, F7 or FF event of random type, length and content, after a delay."""
    status = rng.choice([0xF0, 0xF7, 0xFF, 0xFF])
    head = bytes([status]) + (bytes([rng.choice(META_TYPES + [rng.randrange(0x80)])]) if status == 0xFF else b"")
    roll = rng.random()
    n = rng.randrange(6) if roll < 0.6 else rng.randrange(300) if roll < 0.98 else rng.randrange(150_000, 600_000)
    data = random_content(rng, n)
    if status == 0xF0 and n and rng.random() < 0.5:
        data = data[:-1] + b"\xF7"
    return bytes([rng.randrange(0x80)]) + head + quantity(n) + data


def channel_event(rng, status):
    n = 1 if status >> 4 in (0xC, 0xD) else 2
    data = bytes(rng.randrange(0x80) if rng.random() < 0.9 else rng.randrange(0x80, 0x100) for _ in range(n))
    duration = bytes([rng.randrange(1, 0x80)]) if status >> 4 == 0x9 else b""
    return bytes([rng.randrange(0x80)]) + bytes([status]) + data + duration


def damaged(rng, data, number):
    """data with one to three damages; the channel statuses go round with number."""
    start = data.find(b"EVNT")
    start = start + 8 if 0 <= start <= len(data) - 8 else 0
    for _ in range(rng.randint(1, 3)):
        kind = rng.randrange(4)
        at = rng.randrange(start, len(data) + 1)
        if kind == 0 and data:
            data = bytearray(data)
            for _ in range(rng.randint(1, 8)):
                data[rng.randrange(start, len(data)) if start < len(data) else 0] = rng.randrange(256)
            data = bytes(data)
        elif kind == 1:
            data = data[:at] + inserted_event(rng) + data[at:]
        elif kind == 2:
            data = data[:at] + channel_event(rng, 0x80 + number % 112) + data[at:]
        else:
            data = data[:at]
    return data


def read_mido(path):
    try:
        mido.MidiFile(path)
        return None
    except Exception as problem:  # mido raises several kinds
        return f"{type(problem).__name__}: {problem}"


def read_midicsv(path):
    result = subprocess.run(["midicsv", path], capture_output=True, text=True, errors="replace")
    if result.returncode != 0 or result.stderr.strip():
        return f"status {result.returncode}: {result.stderr.strip()[:200]}"
    return None


def main():
    parser = argparse.ArgumentParser(usage=__doc__.strip().splitlines()[6][7:])
    parser.add_argument("varnook")
    parser.add_argument("corpus")
    parser.add_argument("node_modules")
    parser.add_argument("--seed", type=int, default=30)
    parser.add_argument("--count", type=int, default=3000)
    parser.add_argument("--grammar")
    args = parser.parse_args()
    print(f"seed {args.seed}, {args.count} inputs")
    rng = random.Random(args.seed)
    corpus = []
    for name in sorted(os.listdir(args.corpus)):
        if name.lower().endswith(".xmi"):
            with open(os.path.join(args.corpus, name), "rb") as f:
                corpus.append((name, f.read()))

    refusals = {"mido": [], "midicsv": [], "midi-file": [], "strict reader": []}
    stack_limit = []
    converted = refused = 0
    failures = []
    with tempfile.TemporaryDirectory() as work:
        xmi = os.path.join(work, "in.xmi")
        outputs = os.path.join(work, "out")
        os.mkdir(outputs)
        origin = {}
        for number in range(args.count):
            name, data = rng.choice(corpus)
            with open(xmi, "wb") as f:
                f.write(damaged(rng, data, number))
            mid = os.path.join(outputs, f"{number:05d}.mid")
            result = subprocess.run([args.varnook, xmi, mid], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                    timeout=60)
            if result.returncode == 1 and result.stderr:
                refused += 1
                if os.path.exists(mid):
                    os.remove(mid)
                continue
            if result.returncode != 0:
                failures.append(f"input {number} ({name}): status {result.returncode}")
                continue
            converted += 1
            origin[os.path.basename(mid)] = f"input {number} ({name})"
            for reader, read in (("mido", read_mido), ("midicsv", read_midicsv)):
                problem = read(mid)
                if problem:
                    refusals[reader].append(f"{origin[os.path.basename(mid)]}: {problem}")

        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "midi_file_read.mjs")
        lines = subprocess.run(["node", script, args.node_modules, outputs], capture_output=True, text=True,
                               check=True).stdout.splitlines()
        if len(lines) != converted:
            failures.append(f"midi-file read {len(lines)} of {converted} outputs")
        for line in lines:
            r = json.loads(line)
            if r["error"]:
                (stack_limit if r["stack"] else refusals["midi-file"]).append(f"{origin[r['name']]}: {r['error']}")
        if args.grammar:
            names = sorted(os.listdir(outputs))
            for at in range(0, len(names), 500):
                result = subprocess.run([args.grammar] + [os.path.join(outputs, n) for n in names[at:at + 500]],
                                        capture_output=True, text=True)
                for line in result.stdout.splitlines():
                    path, _, problem = line.partition(": ")
                    refusals["strict reader"].append(f"{origin[os.path.basename(path)]}: {problem}")

    print(f"converted {converted}, refused by varnook with a message {refused}")
    for reader, found in refusals.items():
        if reader == "strict reader" and not args.grammar:
            continue
        extra = f", {len(stack_limit)} beyond its call stack (a limit of the reader)" if reader == "midi-file" else ""
        print(f"{reader}: opened {converted - len(found) - (len(stack_limit) if reader == 'midi-file' else 0)}, "
              f"refused {len(found)}{extra}")
        for problem in found[:10]:
            print(f"  {problem}")
    for problem in failures:
        print(f"FAIL {problem}")
    return 1 if failures or any(refusals.values()) else 0


if __name__ == "__main__":
    sys.exit(main())
