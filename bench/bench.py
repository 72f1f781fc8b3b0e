#!/usr/bin/env python3
"""Times varnook on generated XMI files.

Usage: bench.py BUILD_DIR [--rounds N] [--work DIR] [--sounding N] [--against OTHER_BUILD_DIR]

With BUILD_DIR/bench/make_xmi (seed 1) it generates 1, 4, 16 and 64 MB files,
three worst cases for the note-off queue (--sounding notes at once, by
default 1,000,000, with increasing, decreasing and equal durations) and an ordinary file of the
same size as those. Each figure is the median of N rounds, the commands
compared alternating round by round:
- worst case: each worst-case file against the ordinary file of its size;
- terminal: the 4 MB file with standard output on a pseudo-terminal against
  standard output to /dev/null;
- throughput: the 64 MB file with standard output to /dev/null and to a file
  (every progress line written), against cp of the same file, and whether its
  MIDI file and standard output are still those recorded below;
- the library called in memory on the 64 MB file (BUILD_DIR/bench/
  convert_in_memory): the varnook_convert call's time and the process's
  peak resident memory, against the input and output sizes;
- instructions per event on the 1 MB file, counted by valgrind's callgrind
  (events: progress lines less the last one);
- with --against, the same command of another build (another version,
  built side by side) against this one, alternating: the 64 MB file and the
  worst cases, and the instructions per event of both;
- peak resident memory for 1, 16 and 64 MB, for the worst case, and for
  three files of one 60 MB event each: system exclusive (copied), status F4
  and a meta event of type 0x90 (both passed over).
"""
import argparse
import hashlib
import os
import re
import statistics
import subprocess
import tempfile
import time


def timed(command, stdout=subprocess.DEVNULL):
    start = time.perf_counter()
    subprocess.run(command, stdout=stdout, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def timed_on_terminal(command):
    """Standard output and the error stream on a pseudo-terminal, read as a
    terminal window would read it."""
    master, slave = os.openpty()
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=slave, stderr=slave)
    os.close(slave)
    while True:
        try:
            if not os.read(master, 1 << 16):
                break
        except OSError:  # the terminal closes when the program ends
            break
    process.wait()
    elapsed = time.perf_counter() - start
    os.close(master)
    return elapsed


def peak_rss_kb(command):
    """Peak resident memory of one run, from GNU time: a small program in
    between, so that the figure is varnook's own and not a copy of Python's."""
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, check=True)
    return int(out.stderr.strip().splitlines()[-1])


# The 64 MB file's MIDI file and standard output (file names replaced by IN
# and OUT) as the converter wrote them before its event loop was rebuilt for
# speed, with the banner pointing to "the README": the loop must not change
# a byte.
RECORDED_64MB = ("6d10ad3309dce229bc6c344c6c11e106f7e1f7c9cb0b9a972cd2a38fd3f19a22",
                 "72e53ccb299d004cbb0f70675f190b5ebbe7c02965ea84cbc2619c1245029701")


def unchanged(varnook, xmi, mid):
    """True when the output and standard output hash to the recorded ones."""
    run = subprocess.run([varnook, xmi, mid], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True)
    stdout = run.stdout.replace(xmi.encode(), b"IN").replace(mid.encode(), b"OUT")
    with open(mid, "rb") as f:
        midi = f.read()
    return (hashlib.sha256(midi).hexdigest(), hashlib.sha256(stdout).hexdigest()) == RECORDED_64MB


def instructions_per_event(varnook, xmi, mid):
    """Instructions of one run counted by callgrind, over the events converted."""
    run = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", varnook, xmi, mid],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=True)
    collected = int(re.search(r"Collected : (\d+)", run.stderr).group(1))
    events = run.stdout.count("Bytes processed") - 1
    return collected / events, events


def long_event_xmi(path, head, size):
    """An XMI file whose event data holds one event of `size` data bytes
    after `head` (status, and type for a meta event), then end-of-track."""
    length = [size & 0x7F]
    size_left = size >> 7
    while size_left:
        length.insert(0, 0x80 | (size_left & 0x7F))
        size_left >>= 7
    with open(path, "wb") as f:
        events_size = len(head) + len(length) + size + 4
        f.write(b"EVNT" + events_size.to_bytes(4, "big") + bytes(head + length))
        block = b"\x41" * (1 << 20)
        for start in range(0, size, len(block)):
            f.write(block[:min(len(block), size - start)])
        f.write(bytes([0x00, 0xFF, 0x2F, 0x00]))


def medians(rounds, runs):
    """Runs each (name, function) once per round, alternating; medians by name."""
    times = {name: [] for name, _ in runs}
    for _ in range(rounds):
        for name, run in runs:
            times[name].append(run())
    return {name: statistics.median(values) for name, values in times.items()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--work", default=None)
    parser.add_argument("--sounding", type=int, default=1000000)
    parser.add_argument("--against", default=None)
    args = parser.parse_args()
    varnook = os.path.join(args.build, "varnook")
    make_xmi = os.path.join(args.build, "bench", "make_xmi")

    work = args.work or tempfile.mkdtemp(prefix="varnook-bench-")
    os.makedirs(work, exist_ok=True)

    def generate(name, arguments):
        path = os.path.join(work, name)
        if not os.path.exists(path):
            subprocess.run([make_xmi] + arguments + [path], check=True)
        return path

    files = {mb: generate(f"bench-{mb}.xmi", [str(mb), "1"]) for mb in (1, 4, 16, 64)}
    worst = {order: generate(f"sounding-{args.sounding}-{order}.xmi", ["--sounding", str(args.sounding), order])
             for order in ("increasing", "decreasing", "equal")}
    worst_size = os.path.getsize(worst["equal"])
    ordinary = generate(f"ordinary-{worst_size}.xmi", [f"{worst_size}b", "1"])
    out_mid = os.path.join(work, "out.mid")
    convert = lambda path, stdout=subprocess.DEVNULL: lambda: timed([varnook, path, out_mid], stdout)  # noqa: E731
    print(f"{args.rounds} rounds each, alternating; files in {work}")

    print(f"worst case, {args.sounding:,} notes sounding at once ({worst_size / 1e6:.1f} MB), "
          f"against an ordinary file of the same size:")
    m = medians(args.rounds, [("ordinary", convert(ordinary))] + [(o, convert(p)) for o, p in worst.items()])
    for order in worst:
        print(f"  {order:10}: {m[order]:6.3f} s, ordinary {m['ordinary']:6.3f} s, "
              f"ratio {m[order] / m['ordinary']:5.2f}")

    four = files[4]
    m = medians(args.rounds, [("null", convert(four)), ("terminal", lambda: timed_on_terminal([varnook, four, out_mid]))])
    print(f"terminal, {os.path.getsize(four) / 1e6:.1f} MB: {m['terminal']:6.3f} s on a pseudo-terminal, "
          f"{m['null']:6.3f} s to /dev/null, ratio {m['terminal'] / m['null']:5.2f}")

    big = files[64]
    size_mb = os.path.getsize(big) / 1e6
    copy = os.path.join(work, "copy.xmi")
    progress = os.path.join(work, "progress.txt")
    for setting in ("/dev/null", "file"):
        def to_setting():
            with open(progress if setting == "file" else os.devnull, "wb") as sink:
                return timed([varnook, big, out_mid], sink)
        m = medians(args.rounds, [("varnook", to_setting), ("cp", lambda: timed(["cp", big, copy]))])
        v, c = m["varnook"], m["cp"]
        print(f"throughput, {size_mb:.1f} MB, stdout to {setting:9}: varnook {v:6.3f} s ({size_mb / v:6.1f} MB/s)  "
              f"cp {c:6.3f} s ({size_mb / c:7.1f} MB/s)  ratio varnook/cp {v / c:5.1f}")
    print(f"progress text written in the file setting: {os.path.getsize(progress) / 1e6:.1f} MB")
    print(f"64 MB output and standard output as recorded: {'yes' if unchanged(varnook, big, out_mid) else 'NO'}")

    in_memory = os.path.join(args.build, "bench", "convert_in_memory")
    def library():
        out = subprocess.run([in_memory, big], stdout=subprocess.PIPE, text=True, check=True).stdout.split()
        return float(out[0])
    m = medians(args.rounds, [("library", library), ("command", convert(big))])
    midi_size = os.path.getsize(out_mid)
    rss_kb = peak_rss_kb([in_memory, big])
    print(f"library in memory, {size_mb:.1f} MB: varnook_convert {m['library']:6.3f} s "
          f"({size_mb / m['library']:6.1f} MB/s), command {m['command']:6.3f} s ({size_mb / m['command']:6.1f} MB/s), "
          f"ratio command/library {m['command'] / m['library']:5.2f}; peak resident memory {rss_kb} KB = input + output "
          f"+ {(rss_kb * 1024 - os.path.getsize(big) - midi_size) / 1e6:.1f} MB")
    per_event, events = instructions_per_event(varnook, files[1], out_mid)
    print(f"instructions per event, 1 MB file ({events:,} events): {per_event:.0f}")
    if args.against:
        other = os.path.join(args.against, "varnook")
        other_mid = os.path.join(work, "other.mid")
        for name, path in [("64 MB", big)] + [(f"worst case {o}", p) for o, p in worst.items()]:
            m = medians(args.rounds, [("this", convert(path)),
                                      ("other", lambda path=path: timed([other, path, other_mid]))])
            print(f"against {args.against}, {name}: this {m['this']:6.3f} s, other {m['other']:6.3f} s, "
                  f"ratio this/other {m['this'] / m['other']:5.2f}")
        other_per_event, _ = instructions_per_event(other, files[1], other_mid)
        print(f"instructions per event, 1 MB file: this {per_event:.0f}, other {other_per_event:.0f}")
    rss = {mb: peak_rss_kb([varnook, files[mb], out_mid]) for mb in (1, 16, 64)}
    print("peak resident memory: " + ", ".join(f"{mb} MB input {kb} KB" for mb, kb in rss.items()) +
          f"; worst case {peak_rss_kb([varnook, worst['decreasing'], out_mid])} KB")
    long_events = {}
    for name, head in (("system exclusive", [0xF0]), ("status F4", [0xF4, 0x01]), ("meta 0x90", [0xFF, 0x90])):
        path = os.path.join(work, "long-" + name.replace(" ", "-") + ".xmi")
        if not os.path.exists(path):
            long_event_xmi(path, head, 60_000_000)
        long_events[name] = peak_rss_kb([varnook, path, out_mid])
    print("peak resident memory, one 60 MB event: " +
          ", ".join(f"{name} {kb} KB" for name, kb in long_events.items()))


if __name__ == "__main__":
    main()
