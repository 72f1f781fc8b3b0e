from typing import Tuple, Union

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

def convert(xmi: Union[bytes, bytearray, memoryview], sequence: int,
            options: int) -> Union[int, Tuple[bytes, str, int, int]]: ...
def target(midi: Union[bytes, bytearray, memoryview]) -> int: ...
def count_sequences(xmi: Union[bytes, bytearray, memoryview]) -> int: ...
def strerror(status: int) -> str: ...
