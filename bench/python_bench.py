#!/usr/bin/env python3
"""Times the Python package against the native library in memory.

Usage: python_bench.py BUILD_DIR PYTHON [--rounds N] [--work DIR]

BUILD_DIR is the native build (bench/make_xmi, bench/convert_in_memory),
PYTHON an interpreter with the varnook package installed (a virtual
environment's bin/python). Without --work, the generated file goes into a
temporary folder, removed at the end; with it, an existing bench-64.xmi there
(bench.py's) is used. On the 64 MB file of bench.py (seed 1), medians of N
rounds, alternating, each in a fresh process with the file already read:
- the native library: one varnook_convert call (convert_in_memory);
- the package: the first and the second varnook.convert call in one process,
  the second on memory the first gave back.
"""
import argparse
import json
import os
import statistics
import subprocess

from bench_files import work_folder, xmi_64

# Two calls, timed around varnook.convert alone.
PACKAGE_CALLS = """
import json, sys, time, varnook
data = open(sys.argv[1], "rb").read()
seconds = []
for call in range(2):
    start = time.perf_counter()
    midi = varnook.convert(data).midi
    seconds.append(time.perf_counter() - start)
print(json.dumps({"first": seconds[0], "second": seconds[1], "size": len(midi)}))
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("python")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--work", default=None)
    args = parser.parse_args()
    with work_folder(args.work) as work:
        run(args, work)


def run(args, work):
    big = xmi_64(args.build, work)
    size_mb = os.path.getsize(big) / 1e6

    times = {"library": [], "first": [], "second": []}
    for _ in range(args.rounds):
        native = subprocess.run([os.path.join(args.build, "bench", "convert_in_memory"), big],
                                capture_output=True, text=True, check=True).stdout.split()
        times["library"].append(float(native[0]))
        package = json.loads(subprocess.run([args.python, "-c", PACKAGE_CALLS, big],
                                            capture_output=True, text=True, check=True).stdout)
        if package["size"] != int(native[1]):
            raise SystemExit(f"sizes differ: package {package['size']}, library {native[1]}")
        times["first"].append(package["first"])
        times["second"].append(package["second"])
    m = {name: statistics.median(values) for name, values in times.items()}

    print(f"{args.rounds} rounds, alternating; {size_mb:.1f} MB of XMI ({big}) into {int(native[1]) / 1e6:.1f} MB of MIDI")
    for name, label in (("library", "native library in memory"), ("first", "Python package, first call"),
                        ("second", "Python package, second call")):
        print(f"  {label:28}: {m[name]:6.3f} s ({size_mb / m[name]:6.1f} MB/s)")
    print(f"  Python call / native library, time: first call {m['first'] / m['library']:.2f}, "
          f"second call {m['second'] / m['library']:.2f}")


if __name__ == "__main__":
    main()
