import sys
from typing import Tuple, Union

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

def convert(xmi: Buffer, sequence: int) -> Union[int, Tuple[bytes, str, int, int]]: ...
def count_sequences(xmi: Buffer) -> int: ...
def strerror(status: int) -> str: ...
