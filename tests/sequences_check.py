#!/usr/bin/env python3
"""Converts every sequence of every XMI file of a folder through the shared
library (ctypes) and checks it against the command: sequence n must give the
bytes that the command writes for the file cut right before the n-th tag,
that is for the file's bytes from that tag on.

Usage: sequences_check.py LIBVARNOOK_SO VARNOOK CORPUS_DIR

Prints a line per file and exits 1 on any difference.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import libvarnook  # noqa: E402


def tag_positions(data):
    """Where each tag starts, found as the command finds its tag: a byte that
    breaks a partial match is not tested as a new E, and each search starts
    right after the tag found before."""
    positions, at = [], 0
    while True:
        while at < len(data) and data[at] != ord("E"):
            at += 1
        if at >= len(data):
            return positions
        start, at = at, at + 1
        matched = True
        for letter in b"VNT":
            if at >= len(data) or data[at] != letter:
                matched = False
                at += 1
                break
            at += 1
        if matched:
            positions.append(start)


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[4], file=sys.stderr)
        return 2
    lib = libvarnook.load(sys.argv[1])
    varnook, folder = os.path.abspath(sys.argv[2]), sys.argv[3]
    failed = checked = 0
    with tempfile.TemporaryDirectory() as work:
        for name in sorted(n for n in os.listdir(folder) if n.lower().endswith(".xmi")):
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
            tags = tag_positions(data)
            problems = []
            if lib.varnook_count_sequences(data, len(data)) != len(tags):
                problems.append("another number of sequences")
            for n, at in enumerate(tags):
                status, converted = libvarnook.convert(lib, data, n)
                ours = converted["midi"] if converted is not None else None
                cut, mid = os.path.join(work, "cut.xmi"), os.path.join(work, "cut.mid")
                with open(cut, "wb") as f:
                    f.write(data[at:])
                subprocess.run([varnook, cut, mid], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
                with open(mid, "rb") as f:
                    if f.read() != ours:
                        problems.append(f"sequence {n} (status {status}) differs from the command's output")
                checked += 1
            print(f"{'FAIL' if problems else 'PASS'} {name}: {len(tags)} sequences" +
                  (": " + "; ".join(problems) if problems else ""))
            failed += bool(problems)
    print(f"{checked} sequences checked, {failed} files failed")
    return 1 if failed or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
