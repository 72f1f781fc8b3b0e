#!/usr/bin/env python3
"""Times varnook against cp on generated XMI files.

Usage: bench.py BUILD_DIR [--rounds N] [--work DIR]

Generates 1, 16 and 64 MB files with BUILD_DIR/bench/make_xmi (seed 1),
then converts the 64 MB file with BUILD_DIR/varnook and copies it with cp,
alternating, N rounds each, in two settings: standard output to /dev/null,
and standard output to a file (every progress line written). Prints the
median times, the throughput of input in MB/s, the ratio varnook/cp, and
varnook's peak resident memory for the 1 MB and the 64 MB file.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time


def timed(command, stdout):
    start = time.perf_counter()
    subprocess.run(command, stdout=stdout, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def peak_rss_kb(command):
    """Peak resident memory of one run, from GNU time: a small program in
    between, so that the figure is varnook's own and not a copy of Python's."""
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, check=True)
    return int(out.stderr.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--work", default=None)
    args = parser.parse_args()
    varnook = os.path.join(args.build, "varnook")
    make_xmi = os.path.join(args.build, "bench", "make_xmi")

    work = args.work or tempfile.mkdtemp(prefix="varnook-bench-")
    os.makedirs(work, exist_ok=True)
    files = {}
    for mb in (1, 16, 64):
        files[mb] = os.path.join(work, f"bench-{mb}.xmi")
        if not os.path.exists(files[mb]):
            subprocess.run([make_xmi, str(mb), "1", files[mb]], check=True)
    big = files[64]
    size_mb = os.path.getsize(big) / 1e6
    out_mid = os.path.join(work, "out.mid")
    copy = os.path.join(work, "copy.xmi")
    progress = os.path.join(work, "progress.txt")

    print(f"input: {big} ({size_mb:.1f} MB), {args.rounds} rounds each, alternating")
    for setting in ("/dev/null", "file"):
        times = {"varnook": [], "cp": []}
        for _ in range(args.rounds):
            with open(progress if setting == "file" else os.devnull, "wb") as sink:
                times["varnook"].append(timed([varnook, big, out_mid], sink))
            times["cp"].append(timed(["cp", big, copy], subprocess.DEVNULL))
        v = statistics.median(times["varnook"])
        c = statistics.median(times["cp"])
        print(f"stdout to {setting:9}: varnook {v:6.3f} s ({size_mb / v:6.1f} MB/s)  "
              f"cp {c:6.3f} s ({size_mb / c:7.1f} MB/s)  ratio varnook/cp {v / c:6.1f}")
    written = os.path.getsize(progress) / 1e6
    print(f"progress text written in the file setting: {written:.1f} MB")
    for mb in (1, 64):
        print(f"peak resident memory, {mb:2} MB input: {peak_rss_kb([varnook, files[mb], out_mid])} KB")
    print(f"(files kept in {work})")


if __name__ == "__main__":
    main()
