"""varnook: converts XMI music sequences (the extended MIDI of old PC games)
held in memory into Standard MIDI Files, with the same conversion core, and
so the same bytes, as the varnook command and library."""
import array
import mmap
import operator
import sys
from dataclasses import dataclass, field
from typing import Iterator, List, Optional, Tuple, Union

from . import _varnook

__all__ = ["Result", "VarnookError", "Sound", "SoundStream", "convert", "count_sequences", "target", "render_opl",
           "render_opl_chunks", "__version__"]
__version__: str = _varnook.version

# The library's statuses, as VarnookError.status gives them.
NO_EVENT_DATA: int = _varnook.NO_EVENT_DATA
NO_SUCH_SEQUENCE: int = _varnook.NO_SUCH_SEQUENCE
NO_MEMORY: int = _varnook.NO_MEMORY
INVALID_ARGUMENT: int = _varnook.INVALID_ARGUMENT
OPL_TOO_LONG: int = _varnook.OPL_TOO_LONG  # the song plays longer than max_seconds, or than a Sound holds

# The longest song the FM sound opens unless told (a day), and the most PCM
# one Sound holds (2 GiB, 3 h 22 min at 44,100 Hz): longer songs stream with
# render_opl_chunks.
MAX_SECONDS: int = _varnook.OPL_MAX_SECONDS
MAX_SOUND_BYTES: int = 2 ** 31

# What target() says of a MIDI file.
GENERAL_MIDI: int = _varnook.GENERAL_MIDI  # no sign of the MT-32
PERHAPS_MT32: int = _varnook.PERHAPS_MT32  # notes on channels 2-10 only, channel 1 silent: a hint
FOR_MT32: int = _varnook.FOR_MT32  # sends Roland system exclusive messages to the MT-32

if sys.version_info >= (3, 12):
    from collections.abc import Buffer  # any object with the buffer protocol
else:
    Buffer = Union[bytes, bytearray, memoryview, mmap.mmap, "array.array[int]"]


class VarnookError(Exception):
    """A conversion the library refused: `status` is its code, the message its text."""

    def __init__(self, status: int, message: Optional[str] = None) -> None:
        super().__init__(message or _varnook.strerror(status))
        self.status = status


@dataclass(frozen=True)
class Result:
    """One converted sequence: the MIDI file, the warnings the command would
    print for it (one line each), and the command's report figures."""
    midi: bytes
    warnings: List[str]
    instruments: int
    voices: int

    def __repr__(self) -> str:
        return (f"<varnook.Result: {len(self.midi)} bytes of MIDI, {len(self.warnings)} warnings, "
                f"{self.instruments} instruments, {self.voices} voices>")


def _contiguous(data: Buffer, what: str = "the XMI data") -> Buffer:
    """The data as a buffer the library can read in place. A file's name or a
    file object is no data: the file's bytes are."""
    try:
        view = memoryview(data)
    except TypeError:
        raise TypeError(f"varnook: {what} must be bytes or another buffer, not {type(data).__name__} "
                        "(read the file first: open(name, 'rb').read())") from None
    return view if view.c_contiguous else view.tobytes()


def convert(data: Buffer, sequence: int = 0, *, game_speed: bool = False, mt32_to_gm: bool = False) -> Result:
    """Converts sequence `sequence` (from 0) of the XMI bytes. Raises
    VarnookError when the data holds no event data or no such sequence, and
    TypeError when the data is no buffer or the sequence no int.

    game_speed: division 90 in place of the command's 97, so that the song
    lasts as long as the game played it (one XMI tick = 1/120 s), every
    event on the MIDI tick nearest its true time. mt32_to_gm: program changes, rhythm keys (channel 10) and
    pan of a song for the Roland MT-32 rewritten for General MIDI players."""
    if isinstance(sequence, bool):  # an int to Python, but never a sequence number
        raise TypeError("varnook: the sequence must be an int, not bool")
    sequence = operator.index(sequence)
    if sequence < 0:
        raise ValueError("varnook: the sequence must be a whole number from 0")
    data = _contiguous(data)
    options = (_varnook.GAME_SPEED if game_speed else 0) | (_varnook.MT32_TO_GM if mt32_to_gm else 0)
    converted = _varnook.convert(data, sequence, options)
    if converted == NO_SUCH_SEQUENCE:
        count = _varnook.count_sequences(data)
        raise VarnookError(converted, f"no sequence {sequence}: the data holds {count} "
                                      f"sequence{'' if count == 1 else 's'} (0 to {count - 1})")
    if isinstance(converted, int):
        raise VarnookError(converted)
    midi, warnings, instruments, voices = converted
    return Result(midi, [line for line in warnings.split("\n") if line], instruments, voices)


def count_sequences(data: Buffer) -> int:
    """The number of sequences (event data tags) in the XMI bytes."""
    return _varnook.count_sequences(_contiguous(data))


def target(midi: Buffer) -> int:
    """Which instruments a MIDI file (such as Result.midi) was written for:
    GENERAL_MIDI, PERHAPS_MT32 or FOR_MT32."""
    return _varnook.target(_contiguous(midi, "the MIDI data"))


@dataclass(frozen=True)
class Sound:
    """A song played through the emulated OPL3: 16-bit stereo PCM (left and
    right interleaved, little-endian on the usual machines), its rate, the
    (bank, patch) pairs the song asked for that its bank lacks (drums in
    bank 127 by key), silent unless filled in, and what
    a listener should know (a song cut at 500,000 events says where)."""
    pcm: bytes
    rate: int
    missing: List[Tuple[int, int]]
    warnings: List[str] = field(default_factory=list)

    @property
    def frames(self) -> int:
        return len(self.pcm) // 4

    def __repr__(self) -> str:
        return (f"<varnook.Sound: {self.frames / self.rate:.2f} s at {self.rate} Hz, "
                f"{len(self.missing)} timbres missing>")


def _whole(value: int, name: str, low: int, high: int) -> int:
    """An int argument within its range, else ValueError: never wrapped."""
    if isinstance(value, bool):
        raise TypeError(f"varnook: {name} must be an int, not bool")
    value = operator.index(value)
    if not low <= value <= high:
        raise ValueError(f"varnook: {name} must be a whole number from {low} to {high}, not {value}")
    return value


def _clock(seconds: float) -> str:
    seconds = int(seconds)
    return f"{seconds // 3600}:{seconds // 60 % 60:02}:{seconds % 60:02}"


def _open_opl(midi: Buffer, bank: Optional[Buffer], rate: int, loops: int, max_seconds: int, fill_missing: bool):
    """The library's player, or the error it gives: ValueError for a MIDI
    file or bank that cannot be used, VarnookError for a song too long."""
    rate = _whole(rate, "rate", 8000, 192000)
    loops = _whole(loops, "loops", 0, 2 ** 32 - 1)
    max_seconds = _whole(max_seconds, "max_seconds", 1, 2 ** 32 - 1)
    midi = _contiguous(midi, "the MIDI data")
    bank = None if bank is None else _contiguous(bank, "the bank")
    player = _varnook.open_opl(midi, bank, rate, loops, max_seconds,
                               _varnook.OPL_FILL_MISSING if fill_missing else 0)
    if isinstance(player, tuple):
        status, message = player
        if status == OPL_TOO_LONG:
            raise VarnookError(status, message)
        raise MemoryError(message) if status == NO_MEMORY else ValueError(message)
    return player


def _pairs(missing: str) -> List[Tuple[int, int]]:
    pairs = [tuple(int(n) for n in pair.split(":")) for pair in missing.split()]
    return [(bank_number, patch) for bank_number, patch in pairs]


def _lines(text: str) -> List[str]:
    return [line for line in text.split("\n") if line]


def render_opl(midi: Buffer, bank: Optional[Buffer] = None, rate: int = 44100, loops: int = 0, *,
               max_seconds: int = MAX_SECONDS, fill_missing: bool = False) -> Sound:
    """Plays a MIDI file (such as convert's) through an emulated OPL3 (the FM
    chip of AdLib and Sound Blaster cards), at the speed the MIDI file gives:
    convert(..., game_speed=True) for the game's speed, as the games played
    it; the command's division 97 plays 7.8 % faster. The instrument bank: a game's
    .AD or .OPL timbre library, or None for the default GENMIDI bank. As in
    the game, a timbre the game's bank lacks is silent, unless fill_missing
    plays it from the bank's bank 0, then the default bank. Levels, pan,
    voices and pitch bend follow the game's driver, and the chip's DC is
    filtered out as the sound cards did. A loop
    for ever plays `loops` more times, then fades out over 8 seconds; any
    other song ends 3 seconds after its last event. Raises ValueError with
    the reason when the MIDI file or the bank cannot be used, and
    VarnookError (status OPL_TOO_LONG) when the song would play longer than
    max_seconds or than a Sound holds (MAX_SOUND_BYTES of PCM; stream
    those with render_opl_chunks)."""
    player = _open_opl(midi, bank, rate, loops, max_seconds, fill_missing)
    size = player.frames * 4
    if size > MAX_SOUND_BYTES:
        raise VarnookError(OPL_TOO_LONG, f"the song lasts {_clock(player.frames / rate)} ({size:,} bytes of PCM), "
                                         f"more than a Sound holds ({MAX_SOUND_BYTES:,} bytes); "
                                         "render_opl_chunks streams it")
    pcm = player.render_all()
    return Sound(pcm, rate, _pairs(player.missing), _lines(player.warnings))


class SoundStream:
    """A song played through the emulated OPL3 a piece at a time: iterating
    gives its PCM (as Sound.pcm, in order) as bytes of up to `piece` frames.
    `frames` is the song's whole length; `missing` is complete once every
    piece has been taken."""

    def __init__(self, player, rate: int, piece: int) -> None:
        self._player = player
        self._piece = piece
        self.rate = rate
        self.frames: int = player.frames
        self.warnings: List[str] = _lines(player.warnings)

    @property
    def missing(self) -> List[Tuple[int, int]]:
        return _pairs(self._player.missing)

    def __iter__(self) -> Iterator[bytes]:
        while True:
            pcm = self._player.render(self._piece)
            if not pcm:
                return
            yield pcm

    def __repr__(self) -> str:
        return f"<varnook.SoundStream: {self.frames / self.rate:.2f} s at {self.rate} Hz>"


def render_opl_chunks(midi: Buffer, bank: Optional[Buffer] = None, rate: int = 44100, loops: int = 0, *,
                      piece: int = 65536, max_seconds: int = MAX_SECONDS, fill_missing: bool = False) -> SoundStream:
    """render_opl for songs of any length up to max_seconds: the same PCM,
    a piece of at most `piece` frames at a time, never held whole."""
    piece = _whole(piece, "piece", 1, 2 ** 24)
    return SoundStream(_open_opl(midi, bank, rate, loops, max_seconds, fill_missing), rate, piece)
