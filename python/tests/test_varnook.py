"""The installed varnook package against the native library (through
tests/libvarnook.py): every corpus sequence, the errors, buffers, threads and
the command line.

Run with the package installed, from anywhere:
    python -m pytest python/tests
VARNOOK_LIBRARY (default build/libvarnook.so.1) and VARNOOK_CORPUS (default
../shared/corpus) are taken relative to the checkout."""
import array
import importlib.metadata
import io
import mmap
import os
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import mido
import pytest

import varnook

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests"))
import libvarnook  # noqa: E402

LIBRARY = libvarnook.load(str(ROOT / os.environ.get("VARNOOK_LIBRARY", "build/libvarnook.so.1")))
CORPUS = ROOT / os.environ.get("VARNOOK_CORPUS", "../shared/corpus")
FILES = sorted(path for path in CORPUS.iterdir() if path.suffix.lower() == ".xmi")
EXAMPLE = (ROOT / "examples" / "tune.xmi").read_bytes()
COLLECTION = CORPUS / "hypersonicdrivers__AIL2_14_DEMO.XMI"  # three sequences


def strerror(status):
    return LIBRARY.varnook_strerror(status).decode()


def native(data, sequence, options=None):
    """The native library's result as the package gives it, or its status."""
    status, converted = libvarnook.convert(LIBRARY, bytes(data), sequence, options)
    if status != 0:
        return status
    return varnook.Result(converted["midi"], [line for line in converted["warnings"].split("\n") if line],
                          converted["instruments"], converted["voices"])


def packaged(data, sequence):
    """The package's result, or the status of the VarnookError it raised."""
    try:
        return varnook.convert(data, sequence)
    except varnook.VarnookError as error:
        if error.status == varnook.NO_SUCH_SEQUENCE:  # the library's text, with the count
            count = varnook.count_sequences(data)
            assert str(error) == f"no sequence {sequence}: the data holds {count} sequence{'s' * (count != 1)} " \
                                 f"(0 to {count - 1})"
        else:
            assert str(error) == strerror(error.status)
        return error.status


def every_sequence():
    """(file's bytes, sequence) for every sequence of every corpus file and
    the one past its last."""
    assert len(FILES) >= 10, f"no corpus at {CORPUS}"
    for path in FILES:
        data = path.read_bytes()
        for sequence in range(LIBRARY.varnook_count_sequences(data, len(data)) + 1):
            yield path.name, data, sequence


@pytest.mark.parametrize("path", FILES, ids=lambda path: path.name)
def test_every_sequence_gives_the_native_result_or_error(path):
    data = path.read_bytes()
    count = varnook.count_sequences(data)
    assert count == LIBRARY.varnook_count_sequences(data, len(data))
    for sequence in range(count + 1):
        assert packaged(data, sequence) == native(data, sequence), sequence
    assert isinstance(packaged(data, count), int)  # the one past the last fails


# A song for the MT-32: a reset sent to it, an MT-32 bass, pan and a hi-hat.
MT32_EVENTS = bytes([0xF0, 0x07, 0x41, 0x10, 0x16, 0x12, 0x7F, 0x01, 0xF7, 0xC1, 0x40, 0xB1, 0x0A, 0x20,
                     0x91, 0x28, 0x40, 0x10, 0x99, 0x2C, 0x50, 0x08, 0xFF, 0x2F, 0x00])
MT32_SONG = b"EVNT" + len(MT32_EVENTS).to_bytes(4, "big") + MT32_EVENTS


@pytest.mark.parametrize("options", [{"game_speed": True}, {"mt32_to_gm": True},
                                     {"game_speed": True, "mt32_to_gm": True}], ids=str)
def test_options_give_the_native_result(options):
    flags = (libvarnook.GAME_SPEED if options.get("game_speed") else 0) | \
            (libvarnook.MT32_TO_GM if options.get("mt32_to_gm") else 0)
    for _, data, sequence in list(every_sequence()) + [("mt32", MT32_SONG, 0)]:
        try:
            result = varnook.convert(data, sequence, **options)
        except varnook.VarnookError as error:
            result = error.status
        assert result == native(data, sequence, flags), sequence
    mapped = varnook.convert(MT32_SONG, **options).midi
    assert mapped != varnook.convert(MT32_SONG).midi
    assert mido.MidiFile(file=io.BytesIO(mapped)).ticks_per_beat == (90 if options.get("game_speed") else 97)


def test_target_tells_a_song_for_the_mt32():
    assert varnook.target(varnook.convert(MT32_SONG).midi) == varnook.FOR_MT32
    assert varnook.target(varnook.convert(EXAMPLE).midi) == LIBRARY.varnook_target(native(EXAMPLE, 0).midi,
                                                                                   len(native(EXAMPLE, 0).midi))
    assert varnook.target(b"") == varnook.GENERAL_MIDI
    assert (varnook.GENERAL_MIDI, varnook.PERHAPS_MT32, varnook.FOR_MT32) == (0, 1, 2)


def test_the_corpus_holds_warnings_and_a_collection():
    """The comparison above covers warnings, figures and several sequences."""
    results = [packaged(data, sequence) for _, data, sequence in every_sequence()]
    assert any(isinstance(result, varnook.Result) and result.warnings for result in results)
    assert varnook.count_sequences(COLLECTION.read_bytes()) == 3


@pytest.mark.parametrize("data, sequence", [(EXAMPLE, 0), (COLLECTION.read_bytes(), 2)])
def test_a_result_opens_in_mido(data, sequence):
    result = varnook.convert(data, sequence)
    midi = mido.MidiFile(file=io.BytesIO(result.midi))
    assert (midi.type, len(midi.tracks), midi.ticks_per_beat) == (0, 1, 97)
    assert any(message.type == "note_on" for message in midi.tracks[0])
    assert midi.tracks[0][-1].type == "end_of_track"


@pytest.mark.parametrize("data, sequence, status, message", [
    (b"", 0, varnook.NO_EVENT_DATA, None),
    (b"MThd\0\0\0\6\0\0\0\1\0\x60", 0, varnook.NO_EVENT_DATA, None),
    (EXAMPLE, 1, varnook.NO_SUCH_SEQUENCE, "no sequence 1: the data holds 1 sequence (0 to 0)"),
    (EXAMPLE, 2**64, varnook.NO_SUCH_SEQUENCE,  # past what size_t holds
     "no sequence 18446744073709551616: the data holds 1 sequence (0 to 0)"),
    (COLLECTION.read_bytes(), 3, varnook.NO_SUCH_SEQUENCE, "no sequence 3: the data holds 3 sequences (0 to 2)"),
    (b"", 5, varnook.NO_EVENT_DATA, None),
])
def test_bad_input_raises_the_librarys_error(data, sequence, status, message):
    with pytest.raises(varnook.VarnookError) as raised:
        varnook.convert(data, sequence)
    assert raised.value.status == status
    assert str(raised.value) == (message or strerror(status))


def test_what_is_no_data_raises_type_error(tmp_path):
    """A file's name, the file itself or nothing: the bytes are what converts."""
    (tmp_path / "song.xmi").write_bytes(EXAMPLE)
    with open(tmp_path / "song.xmi", "rb") as file:
        for data in (str(tmp_path / "song.xmi"), tmp_path / "song.xmi", file, None, 42):
            with pytest.raises(TypeError, match="must be bytes or another buffer, not"):
                varnook.convert(data)
            with pytest.raises(TypeError, match="must be bytes or another buffer, not"):
                varnook.count_sequences(data)


@pytest.mark.parametrize("sequence, error", [(-1, ValueError), (0.0, TypeError), ("0", TypeError),
                                             (True, TypeError), (False, TypeError)])
def test_a_sequence_that_is_no_whole_number_from_0_is_refused(sequence, error):
    with pytest.raises(error):
        varnook.convert(EXAMPLE, sequence)


def test_a_result_shows_its_sizes_and_figures_not_its_bytes():
    result = varnook.convert(EXAMPLE)
    assert repr(result) == f"<varnook.Result: {len(result.midi)} bytes of MIDI, 0 warnings, 2 instruments, 2 voices>"
    assert str(result) == repr(result)


def test_any_buffer_converts_as_bytes(tmp_path):
    expected = varnook.convert(EXAMPLE)
    path = tmp_path / "tune.xmi"
    path.write_bytes(EXAMPLE)
    with open(path, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        spread = bytes(byte for pair in zip(EXAMPLE, b"\xff" * len(EXAMPLE)) for byte in pair)
        for data in (bytearray(EXAMPLE), memoryview(EXAMPLE), array.array("B", EXAMPLE), mapped,
                     memoryview(spread)[::2],  # not contiguous
                     memoryview(b"xx" + EXAMPLE)[2:]):
            assert varnook.convert(data) == expected, type(data)
            assert varnook.count_sequences(data) == 1


def test_four_threads_convert_the_corpus_at_once():
    jobs = list(every_sequence()) * 4
    expected = [native(data, sequence) for _, data, sequence in jobs]
    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda job: packaged(job[1], job[2]), jobs))
    assert results == expected


def test_the_version_is_the_librarys():
    assert varnook.__version__ == LIBRARY.varnook_version().decode()
    assert importlib.metadata.version("varnook") == varnook.__version__


def run(cwd, *args):
    return subprocess.run([sys.executable, "-m", "varnook", *map(str, args)], cwd=cwd, capture_output=True, text=True)


def test_all_writes_every_sequence_of_a_collection(tmp_path):
    (tmp_path / "demo.xmi").symlink_to(COLLECTION)
    done = run(tmp_path, "demo.xmi", "--all")
    assert (done.returncode, done.stdout.split()) == (0, ["demo.mid", "demo-1.mid", "demo-2.mid"]), done.stderr
    data = COLLECTION.read_bytes()
    for sequence, name in enumerate(["demo.mid", "demo-1.mid", "demo-2.mid"]):
        assert (tmp_path / name).read_bytes() == native(data, sequence).midi
    assert sorted(path.name for path in tmp_path.iterdir()) == ["demo-1.mid", "demo-2.mid", "demo.mid", "demo.xmi"]


@pytest.mark.parametrize("args, written, sequence", [
    (["song.xmi"], "song.mid", 0),
    (["song.xmi", "out/x.mid"], "out/x.mid", 0),
    (["song.xmi", "--sequence", "2"], "song-2.mid", 2),
    (["song.xmi", "x.mid", "--sequence", "1"], "x.mid", 1),
    (["song.xmi", "x.mid", "--all"], "x-2.mid", 2),
])
def test_output_names(tmp_path, args, written, sequence):
    (tmp_path / "song.xmi").symlink_to(COLLECTION)
    (tmp_path / "out").mkdir()
    done = run(tmp_path, *args)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split()[-1] == written
    assert (tmp_path / written).read_bytes() == native(COLLECTION.read_bytes(), sequence).midi


@pytest.mark.parametrize("flags, options", [
    (["--game-speed"], libvarnook.GAME_SPEED),
    (["--mt32-to-gm"], libvarnook.MT32_TO_GM),
    (["--mt32-to-gm", "--game-speed", "--all"], libvarnook.GAME_SPEED | libvarnook.MT32_TO_GM),
])
def test_the_options_on_the_command_line(tmp_path, flags, options):
    (tmp_path / "song.xmi").write_bytes(MT32_SONG)
    done = run(tmp_path, "song.xmi", *flags)
    assert (done.returncode, done.stdout.split()) == (0, ["song.mid"]), done.stderr
    assert (tmp_path / "song.mid").read_bytes() == native(MT32_SONG, 0, options).midi


def test_warnings_go_to_the_error_stream(tmp_path):
    damaged = next(result for result in (packaged(path.read_bytes(), 0) for path in FILES)
                   if isinstance(result, varnook.Result) and result.warnings)
    path = next(path for path in FILES if packaged(path.read_bytes(), 0) == damaged)
    done = run(tmp_path, path, tmp_path / "out.mid")
    assert done.returncode == 0
    assert done.stderr.splitlines() == damaged.warnings
    assert (tmp_path / "out.mid").read_bytes() == damaged.midi


@pytest.mark.parametrize("args, message", [
    (["not.xmi"], strerror(varnook.NO_EVENT_DATA)),
    (["not.xmi", "--all"], strerror(varnook.NO_EVENT_DATA)),
    (["song.xmi", "--sequence", "3"], "song.xmi: no sequence 3: the data holds 3 sequences (0 to 2)"),
    (["song.xmi", "song.xmi"], "Output file is the input file, not overwriting it: song.xmi"),
    (["song.mid", "--all"], "Output file is the input file, not overwriting it: song.mid"),
    (["missing.xmi"], "missing.xmi: No such file or directory"),
])
def test_errors_exit_1_with_the_message_and_write_nothing(tmp_path, args, message):
    (tmp_path / "song.xmi").symlink_to(COLLECTION)
    (tmp_path / "song.mid").symlink_to(COLLECTION)
    (tmp_path / "not.xmi").write_bytes(b"MThd, not XMI")
    before = sorted(tmp_path.iterdir())
    done = run(tmp_path, *args)
    assert (done.returncode, done.stdout) == (1, "")
    assert message in done.stderr
    assert sorted(tmp_path.iterdir()) == before
    assert (tmp_path / "song.xmi").read_bytes() == COLLECTION.read_bytes()


# The FM sound: the example through the emulated OPL3.

def test_render_opl_plays_the_example_with_the_default_bank():
    midi = varnook.convert(EXAMPLE).midi
    sound = varnook.render_opl(midi, rate=22050)
    assert sound.rate == 22050 and sound.missing == []
    samples = array.array("h", sound.pcm)
    assert len(samples) == 2 * sound.frames and sound.frames > 22050  # longer than a second
    assert max(abs(s) for s in samples) > 300  # well above silence
    assert varnook.render_opl(midi, rate=22050) == sound  # the same every time
    assert repr(sound) == f"<varnook.Sound: {sound.frames / 22050:.2f} s at 22050 Hz, 0 timbres missing>"


@pytest.mark.parametrize("bank, message", [
    (b"", "bank: no end to the timbre list (FF FF)"),
    (bytes([0, 0, 99, 0, 0, 0, 0xFF, 0xFF]), "bank: a timbre's offset is past the end of the file"),
])
def test_render_opl_refuses_a_bank_that_is_none(bank, message):
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        varnook.render_opl(varnook.convert(EXAMPLE).midi, bank)


def test_wav_beside_the_midi_file_with_a_bank(tmp_path):
    # A library of one timbre, program 0, which the example lacks in part.
    bank = bytes([0, 0, 8, 0, 0, 0, 0xFF, 0xFF, 14, 0, 0, 0x01, 0x8F, 0xF2, 0xF4, 0x00, 0x08, 0x01, 0x06,
                  0xF2, 0xF7, 0x00])
    (tmp_path / "tune.xmi").write_bytes(EXAMPLE)
    (tmp_path / "bank.ad").write_bytes(bank)
    run = subprocess.run([sys.executable, "-m", "varnook", str(tmp_path / "tune.xmi"), "--wav", "--bank",
                          str(tmp_path / "bank.ad"), "--loops", "0"], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == [str(tmp_path / "tune.mid"), str(tmp_path / "tune.wav")]
    import wave
    with wave.open(str(tmp_path / "tune.wav")) as wav:
        assert (wav.getnchannels(), wav.getsampwidth(), wav.getframerate()) == (2, 2, 44100)
        frames = wav.getnframes()
    midi = (tmp_path / "tune.mid").read_bytes()
    # The WAV at the game's speed, though the MIDI file is at division 97.
    game_speed = varnook.convert(EXAMPLE, game_speed=True).midi
    assert frames == varnook.render_opl(game_speed, bank, loops=0).frames != varnook.render_opl(midi, bank).frames
    assert "no timbre for" in run.stderr or varnook.render_opl(midi, bank).missing == []
    run = subprocess.run([sys.executable, "-m", "varnook", str(tmp_path / "tune.xmi"), "--wav", "--speed", "97",
                          "--loops", "0"], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    with wave.open(str(tmp_path / "tune.wav")) as wav:
        assert wav.getnframes() == varnook.render_opl(midi, loops=0).frames


def test_render_opl_chunks_streams_render_opls_pcm():
    midi = varnook.convert(EXAMPLE).midi
    sound = varnook.render_opl(midi, rate=22050, loops=1)
    stream = varnook.render_opl_chunks(midi, rate=22050, loops=1, piece=1000)
    pieces = list(stream)
    assert stream.frames == sound.frames and max(len(p) for p in pieces) == 4000
    assert b"".join(pieces) == sound.pcm
    assert (stream.missing, stream.warnings) == (sound.missing, sound.warnings) == ([], [])


def _song(*events, division=96):
    track = b"".join(events) + b"\x00\xff\x2f\x00"
    return (b"MThd" + (6).to_bytes(4, "big") + bytes([0, 0, 0, 1]) + division.to_bytes(2, "big") + b"MTrk"
            + len(track).to_bytes(4, "big") + track)


TEN_HOURS = _song(b"\x00\x90\x3c\x64", b"\x83\xa5\xf0\x00\x80\x3c\x00")  # a note held 6,912,000 ticks


@pytest.mark.parametrize("midi, whole, stream", [
    # Past a day: refused whole and streamed alike, with the length.
    (_song(b"\x00\x90\x3c\x64", b"\xff\xff\xff\x7f\x80\x3c\x00"),
     "MIDI: the song lasts 388:21:44, longer than the limit of 24:00:00", "388:21:44"),
    # Ten hours: more than a Sound holds, and streamed a piece at a time.
    (TEN_HOURS, "the song lasts 10:00:03 (6,350,929,200 bytes of PCM), more than a Sound holds", None),
])
def test_a_song_too_long_is_refused_with_its_length(midi, whole, stream):
    with pytest.raises(varnook.VarnookError, match=re.escape(whole)) as error:
        varnook.render_opl(midi)
    assert error.value.status == varnook.OPL_TOO_LONG
    if stream is not None:
        with pytest.raises(varnook.VarnookError, match=stream):
            varnook.render_opl_chunks(midi)
    else:
        song = varnook.render_opl_chunks(midi, piece=4410)
        assert song.frames == 36003 * 44100
        assert len(next(iter(song))) == 4410 * 4


@pytest.mark.parametrize("arguments, error, message", [
    ({"rate": 2 ** 32 + 44100}, ValueError, "rate must be a whole number from 8000 to 192000"),
    ({"loops": 2 ** 32}, ValueError, "loops must be a whole number from 0 to 4294967295"),
    ({"loops": -1}, ValueError, "loops must be"),
    ({"max_seconds": 0}, ValueError, "max_seconds must be"),
    ({"bank": "X.AD"}, TypeError, "the bank must be bytes or another buffer, not str"),
    ({"bank": 5}, TypeError, "the bank must be bytes or another buffer, not int"),
])
def test_render_opl_arguments_out_of_range_are_refused_not_wrapped(arguments, error, message):
    with pytest.raises(error, match=message):
        varnook.render_opl(TEN_HOURS, **arguments)
