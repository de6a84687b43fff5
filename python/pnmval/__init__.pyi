import enum
import os
from typing import IO, Iterable, Iterator, NamedTuple, Optional, Union

from typing_extensions import Buffer as _Buffer  # only for type checkers

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
_Source = Union[str, os.PathLike[str], os.PathLike[bytes], _Buffer, IO[bytes]]

RULES: tuple[str, str, str]
library_version: str

class Error(enum.IntEnum):
    OK = 0
    OPEN = 1
    READ = 2
    LINE_TOO_LONG = 3
    FIELD_MISSING = 4
    MAGIC_NUMBER = 5
    INVALID_FIELD = 6
    MAX_VALUE_BOUND = 7
    SHORT_RASTER = 8
    SAMPLE_OVER_MAX = 9
    PBM_DIGIT = 10
    INVALID_SAMPLE = 11
    ARGUMENT = 12
    NO_MEMORY = 13
    @property
    def kind(self) -> str: ...

class Result(NamedTuple):
    valid: bool
    error: Error
    message: str
    line: Optional[int]
    format: Optional[int]
    width: Optional[int]
    height: Optional[int]
    max_value: Optional[int]
    values_expected: int
    values_read: int
    system_error: int
    def __bool__(self) -> bool: ...
    @property
    def message_bytes(self) -> bytes: ...

def check(source: _Source, rules: str = "standard") -> Result: ...
def check_path(path: _Path, rules: str = "standard") -> Result: ...
def check_many(paths: Iterable[_Path], jobs: Optional[int] = None, rules: str = "standard") -> Iterator[Result]: ...
