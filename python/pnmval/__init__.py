"""Strict checks of Netpbm images (PBM, PGM, PPM; P1 to P6) by libpnmval.

    >>> import pnmval
    >>> result = pnmval.check(b"P2 2 1 255\\n0 256\\n")
    >>> bool(result), result.error.name, result.message
    (False, 'SAMPLE_OVER_MAX', 'value 256 in PPM/PGM superior to max value 255')

Functions:

check(source, rules="standard") -> Result
    Checks one image: `source` is a bytes-like object (bytes, bytearray,
    memoryview, mmap, array...: its bytes are read where they are, not
    copied), a path (str or os.PathLike), or a binary file object with a
    fileno(). A path given as bytes goes to check_path, since bytes are
    image data here.

check_path(path, rules="standard") -> Result
    Checks the file at a str, bytes or os.PathLike path.

check_many(paths, jobs=None, rules="standard") -> Iterator[Result]
    Checks many files on `jobs` threads and yields their results in the
    order of `paths`, taking paths from the iterable only a bounded number
    ahead of the results consumed.

Each check releases the GIL while the library runs, so that threads check
at once. A file that cannot be opened or read is a result (Error.OPEN,
Error.READ), never an exception; a wrong argument type raises TypeError
and an unknown rules name ValueError.

Rules (the `rules` argument):

"standard"
    Lines of at most 70 bytes, the line feed included; width, height and
    max value at least 1.
"accept-zero"
    As standard, but width, height and max value may be 0.
"long-lines"
    Lines of at most 100 bytes; the byte over the limit ends the token
    input silently, as if the file ended there.

Classes: Result (the outcome of one check, a named tuple that pickles) and
Error (an IntEnum of the library's error kinds, with their stable numbers).

Messages are the library's, bytes that are not UTF-8 (a byte of the input
that a message quotes, a file name) decoded with "surrogateescape", as
os.fsdecode decodes names: Result.message_bytes gives the library's bytes
back exactly.
"""

from __future__ import annotations

import enum
import io
import os
from collections import deque
from concurrent.futures import ThreadPoolExecutor
from typing import Iterable, Iterator, NamedTuple, Optional, Union

from . import _pnmval

__all__ = ["Error", "Result", "RULES", "check", "check_path", "check_many", "library_version"]

#: The names that the `rules` argument takes.
RULES = ("standard", "accept-zero", "long-lines")

#: The version of the libpnmval that this module carries, "MAJOR.MINOR.PATCH".
library_version: str = _pnmval.LIBRARY_VERSION


class Error(enum.IntEnum):
    """What a check found: OK, or the one failure that ended it.

    The numbers are libpnmval's pnmval_error numbers, which never change;
    the names are the C names without their PNMVAL_ERROR_ prefix, and
    `kind` gives the library's stable lowercase name ("line-too-long").
    """

    #: The image is valid.
    OK = 0
    #: "Cannot open file NAME": the file could not be opened.
    OPEN = 1
    #: "Read error: REASON": a read failed before the check could end (a
    #: directory, an I/O error); Result.system_error holds errno.
    READ = 2
    #: "Line N too long : read characters 71 superior to 70"
    LINE_TOO_LONG = 3
    #: "Value FIELD is missing": the input ends before a header field.
    FIELD_MISSING = 4
    #: "First byte equal to C and not P", "Second byte equal to C and not 1,
    #: 2, 3, 4, 5 or 6"
    MAGIC_NUMBER = 5
    #: "Invalid FIELD TOKEN": width, height or max value not a decimal
    #: number in range.
    INVALID_FIELD = 6
    #: "Max value N superior to allowed upper bound 65536"
    MAX_VALUE_BOUND = 7
    #: "Incorrect number of values: ...", "Incorrect number of bytes : ...":
    #: the raster ends early.
    SHORT_RASTER = 8
    #: "value V in PPM/PGM superior to max value M"
    SAMPLE_OVER_MAX = 9
    #: "invalid character C in PBM ASCII at line N"
    PBM_DIGIT = 10
    #: "invalid value TOKEN in PPM/PGM at line N"
    INVALID_SAMPLE = 11
    #: A bad argument reached the library (a closed descriptor).
    ARGUMENT = 12
    #: The library could not allocate its block for the thread.
    NO_MEMORY = 13

    @property
    def kind(self) -> str:
        """The library's stable lowercase name: "ok", "line-too-long", ..."""
        return _pnmval.error_name(self.value)


class Result(NamedTuple):
    """The outcome of one check; true exactly when the image is valid.

    A named tuple of the fields below, in this order; it pickles, compares
    field by field and hashes.
    """

    #: True when the image is valid.
    valid: bool
    #: Error.OK exactly when valid, else the failure that ended the check.
    error: Error
    #: The library's message, "" when valid (see the package's doc on bytes
    #: that are not UTF-8; message_bytes gives them back).
    message: str
    #: The 0-based line that the message names, or None.
    line: Optional[int]
    #: The magic number's digit, 1 to 6, or None when not read.
    format: Optional[int]
    #: Width, height and max value (1 for PBM), each None when not read.
    width: Optional[int]
    height: Optional[int]
    max_value: Optional[int]
    #: Values the raster must hold (pixels for P1, samples for P2, P3, P5
    #: and P6, bytes for P4), and those read, each within range, before the
    #: check ended.
    values_expected: int
    values_read: int
    #: errno for Error.OPEN, Error.READ, Error.NO_MEMORY and a closed
    #: descriptor, else 0.
    system_error: int

    def __bool__(self) -> bool:
        return self.valid

    @property
    def message_bytes(self) -> bytes:
        """The message exactly as the library wrote it (it may hold a NUL)."""
        return self.message.encode("utf-8", "surrogateescape")

    def __repr__(self) -> str:
        if self.valid:
            return (
                f"<pnmval.Result valid P{self.format} {self.width}x{self.height}"
                f" max_value={self.max_value}>"
            )
        where = "" if self.line is None else f" line={self.line}"
        return f"<pnmval.Result invalid {self.error.name}: {self.message!r}{where}>"


for _name, _doc in (
    ("valid", "True when the image is valid."),
    ("error", "Error.OK exactly when valid, else the failure that ended the check."),
    ("message", "The library's message, '' when valid; bytes not UTF-8 as surrogates (see message_bytes)."),
    ("line", "The 0-based line that the message names, or None."),
    ("format", "The magic number's digit, 1 to 6, or None when not read."),
    ("width", "The width, or None when not read."),
    ("height", "The height, or None when not read."),
    ("max_value", "The max value (1 for PBM), or None when not read."),
    ("values_expected", "Values the raster must hold: pixels for P1, samples for P2, P3, P5, P6, bytes for P4."),
    ("values_read", "Values read, each within range, before the check ended (values_expected when valid)."),
    ("system_error", "errno for Error.OPEN, READ, NO_MEMORY and a closed descriptor, else 0."),
):
    getattr(Result, _name).__doc__ = _doc
del _name, _doc


_RULE_NUMBERS = {name: _pnmval.rules_from_name(name) for name in RULES}


def _rules_number(rules: str) -> int:
    if type(rules) is str:
        number = _RULE_NUMBERS.get(rules)
        if number is not None:
            return number
    return _pnmval.rules_from_name(rules)  # TypeError or ValueError


def check_path(path: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"], rules: str = "standard") -> Result:
    """Opens the file at `path` (str, bytes or os.PathLike) and checks it.

    A file that cannot be opened gives a Result with Error.OPEN, one that
    cannot be read (a directory) Error.READ.
    """
    return _pnmval.check_path(path, _rules_number(rules))


def _check_file(file, rules: int) -> Result:
    if isinstance(file, io.TextIOBase):
        raise TypeError("a text file cannot be checked: open it in binary mode")
    try:
        fd = file.fileno()  # ValueError for a closed file
    except io.UnsupportedOperation:
        # An in-memory file: io.BytesIO's bytes from its position on.
        if not hasattr(file, "getbuffer"):
            raise TypeError(f"{type(file).__name__} object has no file descriptor") from None
        with file.getbuffer() as view:
            return _pnmval.check_buffer(view[file.tell() :], rules)
    if not isinstance(fd, int):
        raise TypeError(f"fileno() returned {type(fd).__name__}, not int")
    seekable = file.seekable() if hasattr(file, "seekable") else False
    if not seekable:
        return _pnmval.check_fd(fd, rules)
    # A buffered file object may have read ahead of its position, or hold
    # bytes not yet written: the descriptor is put at the object's position
    # for the check, then back where the object had left it, so that the
    # object's buffer and position still hold.
    if getattr(file, "writable", lambda: False)():
        file.flush()
    position = file.tell()
    left_at = os.lseek(fd, 0, os.SEEK_CUR)
    os.lseek(fd, position, os.SEEK_SET)
    try:
        return _pnmval.check_fd(fd, rules)
    finally:
        os.lseek(fd, left_at, os.SEEK_SET)


_pnmval._configure(Result, tuple(Error(number) for number in range(len(Error))), _check_file)

#: pnmval.check is the C module's, so that a check of bytes in memory costs
#: no Python call; it calls _check_file for a file object.
check = _pnmval.check


def _default_jobs() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def check_many(
    paths: Iterable[Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]],
    jobs: Optional[int] = None,
    rules: str = "standard",
) -> Iterator[Result]:
    """Checks the files named by `paths` and yields their results in order.

    The files are checked on `jobs` threads (default: the CPUs this process
    may run on, len(os.sched_getaffinity(0))), each taking the paths in
    chunks and checking a chunk in one release of the GIL. Paths are drawn
    from the iterable as the results are consumed, at most a few chunks per
    thread ahead, so a generator of any length is fine. Each path is a str,
    bytes or os.PathLike; a path of any other type raises TypeError when
    its result is reached. Arguments are checked at once: TypeError for a
    jobs that is not an int, ValueError for jobs below 1 or unknown rules.

    To keep each path beside its result, tee the paths:

        names, for_check = itertools.tee(paths)
        for name, result in zip(names, pnmval.check_many(for_check)):
            ...
    """
    number = _rules_number(rules)
    if jobs is None:
        jobs = _default_jobs()
    if isinstance(jobs, bool) or not isinstance(jobs, int):
        raise TypeError(f"jobs must be an int, not {type(jobs).__name__}")
    if jobs < 1:
        raise ValueError(f"jobs must be at least 1, not {jobs}")
    return _check_many(iter(paths), jobs, number)


# The chunks' sizes: the first ones small, so that the first results come
# soon, then up to _CHUNK_MAX paths, so that a thread takes the GIL rarely:
# a thread that wants it back may wait for the interpreter's switch interval
# (5 ms) while the consumer holds it. 1024 paths (some 6 ms of checks on one
# thread) gave the most files a second on 100,000 small files at -j 4 and
# -j 15, against 256, 2048 and 4096.
_CHUNK_FIRST = 8
_CHUNK_MAX = 1024
# Chunks in flight for each thread, the one being checked included.
_CHUNKS_PER_JOB = 3


def _check_many(paths: Iterator, jobs: int, rules: int) -> Iterator[Result]:
    pending: deque = deque()
    size = _CHUNK_FIRST
    with ThreadPoolExecutor(max_workers=jobs, thread_name_prefix="pnmval") as pool:
        try:
            exhausted = False
            while True:
                while not exhausted and len(pending) < jobs * _CHUNKS_PER_JOB:
                    chunk = []
                    for path in paths:
                        chunk.append(path)
                        if len(chunk) == size:
                            break
                    if len(chunk) < size:
                        exhausted = True
                    if chunk:
                        pending.append(pool.submit(_pnmval.check_paths, chunk, rules))
                    size = min(size * 2, _CHUNK_MAX)
                if not pending:
                    return
                yield from pending.popleft().result()
        finally:
            for future in pending:
                future.cancel()
