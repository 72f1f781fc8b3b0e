"""varnook: converts XMI music sequences (the extended MIDI of old PC games)
held in memory into Standard MIDI Files, with the same conversion core, and
so the same bytes, as the varnook command and library."""
import array
import mmap
import operator
import sys
from dataclasses import dataclass
from typing import List, Optional, Tuple, Union

from . import _varnook

__all__ = ["Result", "VarnookError", "Sound", "convert", "count_sequences", "target", "render_opl", "__version__"]
__version__: str = _varnook.version

# The library's statuses, as VarnookError.status gives them.
NO_EVENT_DATA: int = _varnook.NO_EVENT_DATA
NO_SUCH_SEQUENCE: int = _varnook.NO_SUCH_SEQUENCE
NO_MEMORY: int = _varnook.NO_MEMORY
INVALID_ARGUMENT: int = _varnook.INVALID_ARGUMENT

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


def _contiguous(data: Buffer) -> Buffer:
    """The data as a buffer the library can read in place. A file's name or a
    file object is no data: the file's bytes are."""
    try:
        view = memoryview(data)
    except TypeError:
        raise TypeError(f"varnook: the XMI data must be bytes or another buffer, not {type(data).__name__} "
                        "(read the file first: open(name, 'rb').read())") from None
    return view if view.c_contiguous else view.tobytes()


def convert(data: Buffer, sequence: int = 0, *, game_speed: bool = False, mt32_to_gm: bool = False) -> Result:
    """Converts sequence `sequence` (from 0) of the XMI bytes. Raises
    VarnookError when the data holds no event data or no such sequence, and
    TypeError when the data is no buffer or the sequence no int.

    game_speed: division 90 in place of the command's 97, so that the song
    lasts as long as the game played it (one XMI tick = 1/120 s); the track
    is the same. mt32_to_gm: program changes, rhythm keys (channel 10) and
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
    return _varnook.target(_contiguous(midi))


@dataclass(frozen=True)
class Sound:
    """A song played through the emulated OPL3: 16-bit stereo PCM (left and
    right interleaved, little-endian on the usual machines), its rate, and
    the (bank, patch) pairs the song asked for that its bank lacks (drums in
    bank 127 by key), which played from bank 0 or the default bank."""
    pcm: bytes
    rate: int
    missing: List[Tuple[int, int]]

    @property
    def frames(self) -> int:
        return len(self.pcm) // 4

    def __repr__(self) -> str:
        return (f"<varnook.Sound: {self.frames / self.rate:.2f} s at {self.rate} Hz, "
                f"{len(self.missing)} timbres missing>")


def render_opl(midi: Buffer, bank: Optional[Buffer] = None, rate: int = 44100, loops: int = 0) -> Sound:
    """Plays a MIDI file (such as convert's) through an emulated OPL3 (the FM
    chip of AdLib and Sound Blaster cards) with an instrument bank: a game's
    .AD or .OPL timbre library, or None for the default GENMIDI bank. A loop
    for ever plays `loops` more times, then fades out over 8 seconds; any
    other song ends 3 seconds after its last event. Raises ValueError with
    the reason when the MIDI file or the bank cannot be used."""
    rate, loops = operator.index(rate), operator.index(loops)
    if loops < 0:
        raise ValueError("varnook: loops must be a whole number from 0")
    pcm, missing = _varnook.render_opl(_contiguous(midi), None if bank is None else _contiguous(bank), rate, loops)
    pairs = [tuple(int(n) for n in pair.split(":")) for pair in missing.split()]
    return Sound(pcm, rate, [(bank_number, patch) for bank_number, patch in pairs])
