"""varnook: converts XMI music sequences (the extended MIDI of old PC games)
held in memory into Standard MIDI Files, with the same conversion core, and
so the same bytes, as the varnook command and library."""
import operator
from dataclasses import dataclass
from typing import List, Union

from . import _varnook

__all__ = ["Result", "VarnookError", "convert", "count_sequences", "target", "__version__"]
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


def convert(data: Buffer, sequence: int = 0, *, game_speed: bool = False, mt32_to_gm: bool = False) -> Result:
    """Converts sequence `sequence` (from 0) of the XMI bytes. Raises
    VarnookError when the data holds no event data or no such sequence.

    game_speed: division 90 in place of the command's 97, so that the song
    lasts as long as the game played it (one XMI tick = 1/120 s); the track
    is the same. mt32_to_gm: program changes, rhythm keys (channel 10) and
    pan of a song for the Roland MT-32 rewritten for General MIDI players."""
    sequence = operator.index(sequence)
    if sequence < 0:
        raise ValueError("varnook: the sequence must be a whole number from 0")
    options = (_varnook.GAME_SPEED if game_speed else 0) | (_varnook.MT32_TO_GM if mt32_to_gm else 0)
    converted = _varnook.convert(_contiguous(data), sequence, options)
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
