#!/usr/bin/env python3
"""Times the WebAssembly build in Node against the native command and library.

Usage: wasm_bench.py BUILD_DIR WASM_BUILD_DIR [--rounds N] [--work DIR]

Without --work, the generated file goes into a temporary folder, removed at
the end; with it, an existing bench-64.xmi there (bench.py's) is used.

BUILD_DIR is the native build (varnook, libvarnook.so.1, bench/make_xmi),
WASM_BUILD_DIR the one of web/build.sh (package/, page/). On the 64 MB file
of bench.py (seed 1), medians of N rounds, alternating:
- the native command, standard output to /dev/null (the whole run);
- the native library in memory (one varnook_convert call, through ctypes);
- the npm package in Node: the first and the second call in one process
  (the second needs no memory growth), file reading aside.
Then the sizes of the module (inline, as the package loads it, and as a
file), its JavaScript and the page's code, raw and gzipped.
"""
import argparse
import ctypes
import gzip
import json
import os
import statistics
import subprocess
import sys
import time

from bench_files import work_folder, xmi_64

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import libvarnook  # noqa: E402
from libvarnook import Result  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("wasm_build")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--work", default=None)
    args = parser.parse_args()
    with work_folder(args.work) as work:
        run(args, work)


def run(args, work):
    here = os.path.dirname(os.path.abspath(__file__))
    big = xmi_64(args.build, work)
    with open(big, "rb") as f:
        data = f.read()
    size_mb = len(data) / 1e6

    lib = libvarnook.load(os.path.join(args.build, "libvarnook.so.1"))
    out_mid = os.path.join(work, "out.mid")
    package = os.path.join(args.wasm_build, "package")

    times = {"command": [], "library": [], "first": [], "second": []}
    midi_size = None
    for _ in range(args.rounds):
        start = time.perf_counter()
        subprocess.run([os.path.join(args.build, "varnook"), big, out_mid], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        times["command"].append(time.perf_counter() - start)

        result = Result()
        start = time.perf_counter()
        status = lib.varnook_convert(data, len(data), 0, ctypes.byref(result))
        times["library"].append(time.perf_counter() - start)
        midi_size = result.midi_size
        lib.varnook_result_free(ctypes.byref(result))
        assert status == 0, status

        run = subprocess.run(["node", os.path.join(here, "wasm_convert.mjs"), package, big],
                             capture_output=True, text=True, check=True)
        wasm = json.loads(run.stdout)
        if wasm["size"] != midi_size or os.path.getsize(out_mid) != midi_size:
            raise SystemExit(f"sizes differ: wasm {wasm['size']}, library {midi_size}, "
                             f"command {os.path.getsize(out_mid)}")
        times["first"].append(wasm["first"])
        times["second"].append(wasm["second"])
    m = {name: statistics.median(values) for name, values in times.items()}

    print(f"{args.rounds} rounds, alternating; {size_mb:.1f} MB of XMI ({big}) into {midi_size / 1e6:.1f} MB of MIDI")
    for name, label in (("command", "native command, stdout to /dev/null"), ("library", "native library in memory"),
                        ("first", "WebAssembly in Node, first call"), ("second", "WebAssembly in Node, second call")):
        print(f"  {label:36}: {m[name]:6.3f} s ({size_mb / m[name]:6.1f} MB/s)")
    print(f"  WebAssembly (second call) throughput / native command: {m['command'] / m['second']:.2f}; "
          f"/ native library: {m['library'] / m['second']:.2f}; first call / native command: "
          f"{m['command'] / m['first']:.2f}")

    def sizes(paths):
        raw = sum(os.path.getsize(p) for p in paths)
        packed = sum(len(gzip.compress(open(p, "rb").read(), 9)) for p in paths)
        return raw, packed

    page = os.path.join(args.wasm_build, "page")
    groups = [
        ("varnook.wasm.js (the module inline, gzipped, base64)", [os.path.join(package, "varnook.wasm.js")]),
        ("varnook.js (emscripten's loader)", [os.path.join(package, "varnook.js")]),
        ("index.js (the package's interface)", [os.path.join(package, "index.js")]),
        ("the page's own files: index.html, style.css, *.js",
         [os.path.join(page, n) for n in sorted(os.listdir(page)) if n.endswith((".html", ".css", ".js"))]),
    ]
    print("sizes, raw and gzipped (-9, file by file):")
    total_raw = total_packed = 0
    for label, paths in groups:
        raw, packed = sizes(paths)
        total_raw += raw
        total_packed += packed
        print(f"  {label:56}: {raw / 1024:6.1f} KB, {packed / 1024:5.1f} KB gzipped")
    print(f"  {'the page with the module, all of the above':56}: {total_raw / 1024:6.1f} KB, "
          f"{total_packed / 1024:5.1f} KB gzipped")
    raw, packed = sizes([os.path.join(package, "varnook.wasm")])
    print(f"  {'the module as a file, varnook.wasm (aside)':56}: {raw / 1024:6.1f} KB, {packed / 1024:5.1f} KB gzipped")


if __name__ == "__main__":
    main()
