import sys
from typing import Optional, Tuple, Union

if sys.version_info >= (3, 12):
    from collections.abc import Buffer
else:
    import array
    import mmap
    Buffer = Union[bytes, bytearray, memoryview, mmap.mmap, array.array[int]]

version: str
NO_EVENT_DATA: int
NO_SUCH_SEQUENCE: int
NO_MEMORY: int
INVALID_ARGUMENT: int
OPL_UNREADABLE: int
OPL_TOO_LONG: int
OPL_MAX_SECONDS: int
OPL_FILL_MISSING: int
GAME_SPEED: int
MT32_TO_GM: int
GENERAL_MIDI: int
PERHAPS_MT32: int
FOR_MT32: int

def convert(xmi: Buffer, sequence: int, options: int) -> Union[int, Tuple[bytes, str, int, int]]: ...
def target(midi: Buffer) -> int: ...
def count_sequences(xmi: Buffer) -> int: ...
def strerror(status: int) -> str: ...
class Player:
    frames: int
    missing: str
    warnings: str
    def render(self, frames: int) -> bytes: ...
    def render_all(self) -> bytes: ...

def open_opl(midi: Buffer, bank: Optional[Buffer], rate: int, loops: int,
             max_seconds: int, options: int) -> Union[Player, Tuple[int, str]]: ...
