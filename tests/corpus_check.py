#!/usr/bin/env python3
"""Converts every XMI file of a corpus folder and reads each output back with
three MIDI programs that are not ours: midicsv, TiMidity++ and mido (a strict
reader; run this with the Python that has it, /usr/bin/python3 on Debian).

Usage: corpus_check.py VARNOOK CORPUS_DIR [--grammar MIDI_GRAMMAR_CHECK] [--reference TSV | --record TSV]

A file holds a complete sequence when its EVNT chunk lies within the file
and ends with the end-of-track event (and padding), and SOURCES.tsv does not call it
malformed. Such a file must convert with status 0 into a format-0 file with
one track and division 97, whose note-offs each end an earlier note-on of the
same channel and key, which TiMidity++ renders without a warning and
without lost notes, and which mido opens with end-of-track last and no key
left sounding. Where the folder holds the MIDI file a song was compiled
from (same name, .mid), the output has as many note-ons and, per channel,
the same order of keys (notes that start together ordered as in the file);
the line shows its playing time as a share of the source's.
Any other file must end with status 0 or 1, with a message for status 1, and
an output of status 0 must still be read by midicsv, TiMidity++ and mido.
Every output of status 0 must pass the tests' strict reader of the MIDI file
format (--grammar). With --reference, a complete file's MIDI output,
standard output, error stream and exit status must be those recorded in the
file (as SHA-256 prefixes; --record writes that file).

Prints a line per file and "N passed, N failed"; exits 1 on any failure.
"""
import collections
import csv
import hashlib
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import midi_check  # noqa: E402
import strict_check  # noqa: E402
from midi_check import Invalid  # noqa: E402


def malformed_in_sources(folder):
    """Names that SOURCES.tsv describes as malformed."""
    path = os.path.join(folder, "SOURCES.tsv")
    if not os.path.exists(path):
        return set()
    with open(path, newline="") as f:
        return {row["file"] for row in csv.DictReader(f, delimiter="\t") if "malformed" in row.get("notes", "")}


def holds_complete_sequence(path):
    with open(path, "rb") as f:
        data = f.read()
    at = data.find(b"EVNT")
    if at < 0 or at + 8 > len(data):
        return False
    length = int.from_bytes(data[at + 4:at + 8], "big")
    events = data[at + 8:at + 8 + length]
    # The end-of-track event, then at most the padding of the chunk.
    return len(events) == length and re.search(rb"\xff\x2f\x00\x00*\Z", events) is not None


def render(path, wav):
    """Renders the file with TiMidity++; returns what is wrong, or None."""
    result = subprocess.run(["timidity", "-Ow", "-o", wav, path], capture_output=True, text=True,
                            errors="replace", timeout=300)
    text = result.stdout + result.stderr
    if result.returncode != 0 or not os.path.exists(wav):
        return f"timidity failed ({result.returncode}): {text.strip()[-200:]}"
    lost = re.search(r"Notes lost totally: (\d+)", text)
    if lost is None or lost.group(1) != "0":
        return f"timidity lost notes: {lost.group(0) if lost else 'no report'}"
    warnings = [line for line in text.splitlines() if "Warning" in line or "Error" in line]
    return f"timidity: {warnings[0]}" if warnings else None


def keys_per_channel(records, velocity_zero_ends):
    """Keys of the note-ons per channel, in order of time (then file order)."""
    ons = []
    for i, r in enumerate(records):
        if r[2] == "Note_on_c" and not (velocity_zero_ends and r[5] == "0"):
            ons.append((int(r[1]), int(r[0]), i, int(r[3]), int(r[4])))
    per_channel = collections.defaultdict(list)
    for _, _, _, channel, key in sorted(ons):
        per_channel[channel].append(key)
    return len(ons), dict(per_channel)


def compare_with_source(records, source):
    """The source MIDI file uses note-on velocity 0 as note-off, as MIDI does."""
    ours_count, ours = keys_per_channel(records, velocity_zero_ends=False)
    src_count, src = keys_per_channel(midi_check.read(source), velocity_zero_ends=True)
    if ours_count != src_count:
        raise Invalid(f"{ours_count} note-ons, the source has {src_count}")
    for channel in sorted(set(ours) | set(src)):
        if ours.get(channel) != src.get(channel):
            raise Invalid(f"channel {channel}: keys in another order than in the source")
    return f"{ours_count} note-ons as in {os.path.basename(source)}"


def playing_time_share(output, source):
    """The output's playing time over the source's, as mido computes them."""
    ours, theirs = strict_check.mido.MidiFile(output).length, strict_check.mido.MidiFile(source).length
    return f"playing time {ours:.2f} s, {ours / theirs:.3f} of the source's" if theirs else "no playing time"


def fingerprint(result, path, out):
    """Exit status and hashes of the output, standard output (with the file
    names replaced) and error stream."""
    digest = lambda data: hashlib.sha256(data).hexdigest()[:16]  # noqa: E731
    midi = open(out, "rb").read() if os.path.exists(out) else b""
    stdout = result.stdout.replace(path.encode(), b"IN").replace(out.encode(), b"OUT")
    return [str(result.returncode), digest(midi), digest(stdout), digest(result.stderr)]


def check_file(varnook, path, complete, work, reference, record):
    out = os.path.join(work, "out.mid")
    if os.path.exists(out):
        os.remove(out)
    result = subprocess.run([varnook, path, out], capture_output=True, timeout=60)
    status, err = result.returncode, result.stderr.decode(errors="replace").strip()
    name = os.path.basename(path)
    if complete:
        record[name] = fingerprint(result, path, out)
        if reference is not None and reference.get(name) != record[name]:
            raise Invalid(f"output, standard output, error stream or status differ from the reference "
                          f"{reference.get(name)}: {record[name]}")
    if complete and status != 0:
        raise Invalid(f"status {status} for a complete sequence: {err}")
    if status not in (0, 1):
        raise Invalid(f"status {status} (a crash?): {err}")
    if status == 1:
        if not err:
            raise Invalid("status 1 without a message")
        return f"refused (status 1): {err.splitlines()[-1]}"

    records = midi_check.read(out)
    midi_check.check_header(out, records)
    if complete:
        midi_check.check_complete_track(records)
        sounding = midi_check.unpaired_note_ons(records)
    problem = render(out, os.path.join(work, "out.wav"))
    if problem and (complete or "failed" in problem):
        raise Invalid(problem)
    if not complete:
        strict_check.check_midi(out)
        return "damaged: converted, valid, read by midicsv and timidity; opened by mido"
    strict_check.check_midi(out)
    detail = f"{sounding} notes left sounding, opened by mido"
    stem = os.path.splitext(path)[0]
    for source in (stem + ".mid", stem + ".MID"):
        if os.path.exists(source):
            detail = (compare_with_source(records, source) + ", " + playing_time_share(out, source) + ", " +
                      detail)
            break
    return detail


def option(args, name):
    """Removes --name VALUE from args; returns VALUE or None."""
    if name not in args:
        return None
    at = args.index(name)
    value = args[at + 1]
    del args[at:at + 2]
    return value


def main():
    args = sys.argv[1:]
    grammar = option(args, "--grammar")
    reference_path = option(args, "--reference")
    record_path = option(args, "--record")
    if len(args) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    if grammar:
        strict_check.grammar = os.path.abspath(grammar)
    reference = None
    if reference_path:
        with open(reference_path) as f:
            reference = {line.split("\t")[0]: line.split("\t")[1:] for line in f.read().splitlines()}
    record = {}
    varnook, folder = os.path.abspath(args[0]), args[1]
    malformed = malformed_in_sources(folder)
    names = sorted(n for n in os.listdir(folder) if n.lower().endswith(".xmi"))
    passed = failed = 0
    with tempfile.TemporaryDirectory() as work:
        for name in names:
            path = os.path.join(folder, name)
            complete = name not in malformed and holds_complete_sequence(path)
            kind = "complete" if complete else "damaged "
            try:
                detail = check_file(varnook, path, complete, work, reference, record)
                print(f"PASS {kind} {name}: {detail}")
                passed += 1
            except (Invalid, subprocess.TimeoutExpired) as problem:
                print(f"FAIL {kind} {name}: {problem}")
                failed += 1
    if reference is not None:
        missing = sorted(set(reference) - set(record))
        if missing:
            print(f"FAIL complete files of the reference not checked: {missing}")
            failed += 1
    if record_path:
        with open(record_path, "w") as f:
            f.writelines("\t".join([name] + fields) + "\n" for name, fields in sorted(record.items()))
    print(f"{passed} passed, {failed} failed")
    return 1 if failed or not names else 0


if __name__ == "__main__":
    sys.exit(main())
