from typing import Tuple, Union

version: str
NO_EVENT_DATA: int
NO_SUCH_SEQUENCE: int
NO_MEMORY: int
INVALID_ARGUMENT: int

def convert(xmi: Union[bytes, bytearray, memoryview], sequence: int) -> Union[int, Tuple[bytes, str, int, int]]: ...
def count_sequences(xmi: Union[bytes, bytearray, memoryview]) -> int: ...
def strerror(status: int) -> str: ...
