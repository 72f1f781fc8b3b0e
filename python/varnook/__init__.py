"""varnook: converts XMI music sequences (the extended MIDI of old PC games)
held in memory into Standard MIDI Files, with the same conversion core, and
so the same bytes, as the varnook command and library."""
import operator
from dataclasses import dataclass
from typing import List, Optional, Tuple, Union

from . import _varnook

__all__ = ["Result", "VarnookError", "Sound", "convert", "count_sequences", "render_opl", "__version__"]
__version__: str = _varnook.version

# The library's statuses, as VarnookError.status gives them.
NO_EVENT_DATA: int = _varnook.NO_EVENT_DATA
NO_SUCH_SEQUENCE: int = _varnook.NO_SUCH_SEQUENCE
NO_MEMORY: int = _varnook.NO_MEMORY
INVALID_ARGUMENT: int = _varnook.INVALID_ARGUMENT

Buffer = Union[bytes, bytearray, memoryview]  # or any object with the buffer protocol


class VarnookError(Exception):
    """A conversion the library refused: `status` is its code, the message its text."""

    def __init__(self, status: int) -> None:
        super().__init__(_varnook.strerror(status))
        self.status = status


@dataclass(frozen=True)
class Result:
    """One converted sequence: the MIDI file, the warnings the command would
    print for it (one line each), and the command's report figures."""
    midi: bytes
    warnings: List[str]
    instruments: int
    voices: int


def _contiguous(data: Buffer) -> Buffer:
    """The data as a buffer the library can read in place; anything that is
    no buffer at all is the library's invalid argument."""
    try:
        view = memoryview(data)
    except TypeError as error:
        raise VarnookError(INVALID_ARGUMENT) from error
    return view if view.c_contiguous else view.tobytes()


def convert(data: Buffer, sequence: int = 0) -> Result:
    """Converts sequence `sequence` (from 0) of the XMI bytes. Raises
    VarnookError when the data holds no event data or no such sequence."""
    sequence = operator.index(sequence)
    if sequence < 0:
        raise ValueError("varnook: the sequence must be a whole number from 0")
    converted = _varnook.convert(_contiguous(data), sequence)
    if isinstance(converted, int):
        raise VarnookError(converted)
    midi, warnings, instruments, voices = converted
    return Result(midi, [line for line in warnings.split("\n") if line], instruments, voices)


def count_sequences(data: Buffer) -> int:
    """The number of sequences (event data tags) in the XMI bytes."""
    return _varnook.count_sequences(_contiguous(data))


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
