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
GAME_SPEED: int
MT32_TO_GM: int
GENERAL_MIDI: int
PERHAPS_MT32: int
FOR_MT32: int

def convert(xmi: Buffer, sequence: int, options: int) -> Union[int, Tuple[bytes, str, int, int]]: ...
def target(midi: Buffer) -> int: ...
def count_sequences(xmi: Buffer) -> int: ...
def strerror(status: int) -> str: ...
def render_opl(midi: Union[bytes, bytearray, memoryview], bank: Optional[Union[bytes, bytearray, memoryview]],
               rate: int, loops: int) -> Tuple[bytes, str]: ...
