"""python3 -m varnook SONG.xmi [OUT.mid] [--sequence N | --all] [--game-speed] [--mt32-to-gm]

Converts one sequence of an XMI file (the first unless told) into a Standard
MIDI File, or with --all every sequence of a collection: SONG.mid, SONG-1.mid,
SONG-2.mid and so on, named as the web page names them. Prints the name of
each file written, the warnings on the error stream, and exits 1 with the
library's message when it cannot convert.

Without options the files are the varnook command's bytes, at division 97,
which plays songs 97/90 times (7.8 %) faster than the games did;
--game-speed writes division 90, the games' speed, with the same track."""
import argparse
import os
import sys
from pathlib import Path

import varnook


def output_name(base: Path, sequence: int) -> Path:
    """song -> song.mid for the first sequence, song-2.mid for sequence 2."""
    return Path(f"{base}-{sequence}.mid" if sequence > 0 else f"{base}.mid")


def is_same_file(a: Path, b: Path) -> bool:
    try:
        return os.path.samefile(a, b)
    except OSError:  # b not there yet
        return False


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m varnook", description=__doc__.split("\n\n")[1])
    parser.add_argument("xmi", type=Path, help="the XMI file")
    parser.add_argument("out", type=Path, nargs="?",
                        help="the MIDI file (default: SONG.mid, SONG-N.mid for sequence N); with --all, the first one")
    which = parser.add_mutually_exclusive_group()
    which.add_argument("--sequence", type=int, default=0, metavar="N", help="convert sequence N (from 0)")
    which.add_argument("--all", action="store_true", help="convert every sequence")
    parser.add_argument("--game-speed", action="store_true",
                        help="division 90, not the command's 97: the song lasts as long as the game played it")
    parser.add_argument("--mt32-to-gm", action="store_true",
                        help="programs, rhythm keys and pan of a song for the Roland MT-32 rewritten for General MIDI")
    args = parser.parse_args(argv)
    if args.sequence < 0:
        parser.error("--sequence must be a whole number from 0")

    try:
        data = args.xmi.read_bytes()
    except OSError as error:
        print(f"varnook: {args.xmi}: {error.strerror or error}", file=sys.stderr)
        return 1
    try:
        sequences = range(varnook.count_sequences(data)) if args.all else [args.sequence]
        if args.all and not sequences:
            raise varnook.VarnookError(varnook.NO_EVENT_DATA)
        base = (args.out or args.xmi).with_suffix("")
        if args.out is not None and not args.all:
            outputs = [args.out]
        else:
            outputs = [output_name(base, sequence) for sequence in sequences]
        # Checked before anything is written, so that no name destroys the input.
        for out in outputs:
            if is_same_file(args.xmi, out):
                print(f"varnook: Output file is the input file, not overwriting it: {out}", file=sys.stderr)
                return 1
        for sequence, out in zip(sequences, outputs):
            result = varnook.convert(data, sequence, game_speed=args.game_speed, mt32_to_gm=args.mt32_to_gm)
            for warning in result.warnings:
                print(f"sequence {sequence}: {warning}" if args.all else warning, file=sys.stderr)
            out.write_bytes(result.midi)
            print(out)
    except varnook.VarnookError as error:
        print(f"varnook: {args.xmi}: {error}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"varnook: {error.filename}: {error.strerror or error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
