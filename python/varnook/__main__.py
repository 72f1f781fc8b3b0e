"""python3 -m varnook SONG.xmi [OUT.mid] [--sequence N | --all] [--game-speed] [--mt32-to-gm]
                  [--wav [--bank FILE [--fill-missing]] [--loops N] [--speed game|97]]

Converts one sequence of an XMI file (the first unless told) into a Standard
MIDI File, or with --all every sequence of a collection: SONG.mid, SONG-1.mid,
SONG-2.mid and so on, named as the web page names them. With --wav it also
plays each through an emulated OPL3 (the FM chip of AdLib and Sound Blaster
cards) into a WAV file beside its MIDI file (SONG.wav), with the game's
timbre library (--bank FILE.AD or FILE.OPL) or the default GENMIDI bank; a
loop for ever plays N more times (--loops, 1 unless told) and fades out.
The WAV plays at the game's speed whatever the MIDI file's division, unless
--speed 97 asks for the MIDI file's speed at division 97.
Prints the name of each file written, the warnings on the error stream, and
exits 1 with the library's message when it cannot convert.

Without options the files are the varnook command's bytes, at division 97,
which plays songs 97/90 times (7.8 %) faster than the games did;
--game-speed writes division 90, the games' speed, every event on the
tick nearest its true time."""
import argparse
import array
import os
import sys
import wave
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


# A WAV file counts its bytes in 32 bits.
WAV_MOST_BYTES = 2 ** 32 - 1 - 36


def write_wav(path: Path, sound: "varnook.SoundStream") -> None:
    """16-bit stereo PCM in a WAV file (whose samples are little-endian),
    written a piece at a time; a file not written whole is removed."""
    if sound.frames * 4 > WAV_MOST_BYTES:
        raise ValueError(f"the song lasts {sound.frames // sound.rate // 60} min, "
                         f"longer than a WAV file holds (4 GiB)")
    try:
        with wave.open(str(path), "wb") as out:
            out.setnchannels(2)
            out.setsampwidth(2)
            out.setframerate(sound.rate)
            out.setnframes(sound.frames)
            for pcm in sound:
                if sys.byteorder == "big":
                    samples = array.array("h", pcm)
                    samples.byteswap()
                    pcm = samples.tobytes()
                out.writeframesraw(pcm)
    except BaseException:
        path.unlink(missing_ok=True)
        raise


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
    parser.add_argument("--wav", action="store_true", help="also write SONG.wav, played through an emulated OPL3")
    parser.add_argument("--bank", type=Path, metavar="FILE", help="the game's timbre library (.AD, .OPL) for --wav")
    parser.add_argument("--fill-missing", action="store_true",
                        help="for --wav with --bank: timbres the bank lacks play from its bank 0 or the default bank "
                             "(the game left them silent)")
    parser.add_argument("--speed", choices=["game", "97"], default="game",
                        help="for --wav: the game's speed (default), or division 97's, 7.8 %% faster")
    parser.add_argument("--loops", type=int, default=1, metavar="N",
                        help="for --wav: a loop for ever plays N more times, then fades out (default 1)")
    args = parser.parse_args(argv)
    if args.sequence < 0:
        parser.error("--sequence must be a whole number from 0")
    if args.loops < 0:
        parser.error("--loops must be a whole number from 0")
    given = argv if argv is not None else sys.argv
    if (args.bank is not None or args.fill_missing or "--loops" in given or "--speed" in given) and not args.wav:
        parser.error("--bank, --fill-missing, --loops and --speed go with --wav")
    bank = None
    if args.bank is not None:
        try:
            bank = args.bank.read_bytes()
        except OSError as error:
            print(f"varnook: {args.bank}: {error.strerror or error}", file=sys.stderr)
            return 1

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
            if args.wav:
                wav = out.with_suffix(".wav")
                try:
                    # A WAV sounds as the game played, whatever division the MIDI file has.
                    wav_game_speed = args.speed == "game"
                    midi = result.midi if wav_game_speed == args.game_speed else varnook.convert(
                        data, sequence, game_speed=wav_game_speed, mt32_to_gm=args.mt32_to_gm).midi
                    sound = varnook.render_opl_chunks(midi, bank, loops=args.loops, fill_missing=args.fill_missing)
                except ValueError as error:
                    name = args.bank if str(error).startswith("bank") else out
                    print(f"varnook: {name}: {error}", file=sys.stderr)
                    return 1
                except varnook.VarnookError as error:
                    print(f"varnook: {out}: {error}", file=sys.stderr)
                    return 1
                for warning in sound.warnings:
                    print(f"varnook: {wav}: {warning}", file=sys.stderr)
                try:
                    write_wav(wav, sound)
                except ValueError as error:
                    print(f"varnook: {wav}: {error}", file=sys.stderr)
                    return 1
                if sound.missing:
                    pairs = " ".join(f"{b}:{p}" for b, p in sound.missing)
                    filled = ("played from bank 0 or the default bank" if args.fill_missing
                              else "silent, as in the game (--fill-missing plays them from bank 0 or the default bank)")
                    print(f"varnook: {args.bank}: no timbre for (bank:patch) {pairs}; {filled}", file=sys.stderr)
                print(wav)
    except varnook.VarnookError as error:
        print(f"varnook: {args.xmi}: {error}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"varnook: {error.filename}: {error.strerror or error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
