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
    Checks many files on `jobs` threads, on the engine that the program
    pnmval runs on, and yields their results in the order of `paths`,
    taking paths from the iterable only a bounded number ahead of the
    results consumed.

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

Checker(rules="standard", *, max_width=0, max_height=0, max_values=0,
        max_raster_bytes=0)
    A checker that owns its rules, limits and buffers, for images that
    arrive in pieces: feed(data) returns None until the bytes fed decide,
    then the Result (and sets `used`, the bytes of that piece the image
    took); finish() ends the input; check(file) reads a binary file object
    (readinto or read) in pieces, never whole, feeding each. Limits (0 for
    none) refuse an image right after its header, Error.LIMIT.

Classes: Result (the outcome of one check, a named tuple that pickles) and
Error (an IntEnum of the library's error kinds, with their stable numbers).

Messages are the library's, bytes that are not UTF-8 (a byte of the input
that a message quotes, a file name) decoded with "surrogateescape", as
os.fsdecode decodes names: Result.message_bytes gives the library's bytes
back exactly.
"""

from __future__ import annotations

import enum
import os
import time
from typing import Iterable, Iterator, NamedTuple, Optional, Union

from . import _pnmval

__all__ = ["Checker", "Error", "Result", "RULES", "check", "check_path", "check_many", "cannot_open_message",
           "library_version"]

#: The names that the `rules` argument takes, the library's.
RULES = _pnmval.RULES

#: The version of the libpnmval that this module carries, "MAJOR.MINOR.PATCH".
library_version: str = _pnmval.LIBRARY_VERSION


# Error is made of the C module's ERRORS, which the build writes from
# include/pnmval.h: a kind added there is a member here at the next build.
Error = enum.IntEnum("Error", _pnmval.ERRORS, module=__name__, qualname="Error")
Error.__doc__ = """What a check found: OK, or the one failure that ended it.

    The numbers are libpnmval's pnmval_error numbers, which never change;
    the names are the C names without their PNMVAL_ or PNMVAL_ERROR_ prefix
    (include/pnmval.h says what each means), and `kind` gives the library's
    stable lowercase name ("line-too-long"). Result.message words each
    failure: OPEN "Cannot open file NAME", READ "Read error: REASON",
    LINE_TOO_LONG "Line N too long : read characters 71 superior to 70",
    SAMPLE_OVER_MAX "value V in PPM/PGM superior to max value M", ...
    """


def _error_kind(self) -> str:
    """The library's stable lowercase name: "ok", "line-too-long", ..."""
    return _pnmval.error_name(self.value)


Error.kind = property(_error_kind)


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


def cannot_open_message(name: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]) -> bytes:
    """The message of Error.OPEN for `name` (as os.fsencode gives it),
    whole, as libpnmval words it: b"Cannot open file NAME". A Result's
    message holds only the first bytes of a long name; a program that
    checks a name in another form (made absolute for a worker, say) words
    the name it was given with this."""
    return _pnmval.cannot_open_message(os.fsencode(name))


_pnmval._configure(Result, tuple(Error))

#: pnmval.check is the C module's, so that a check costs no Python call: it
#: sends a bytes-like object, a path and a file object each to its entry.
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
    may run on, len(os.sched_getaffinity(0))) by the engine that pnmval runs
    on, which reads them as pnmval does (PNMVAL_READ too), without the GIL;
    where jobs is at least the CPUs, the calling thread, which makes the
    Results, counts as one of them, as pnmval's main thread does.
    Paths are drawn from the iterable as the results are consumed, never
    more than _PATHS_AHEAD (16,384) ahead, so a generator of any length is
    fine. A jobs over 1024 counts as 1024, as for pnmval -j. RuntimeError
    when PNMVAL_READ asks for a way of reading that cannot be had.

    Each path is a str, bytes or os.PathLike; a path of any other type
    raises TypeError when its result is reached, and an exception that the
    iterable raises is raised there too: every result before it comes
    first, in order. Arguments are checked at once: TypeError for a jobs
    that is not an int, ValueError for jobs below 1 or unknown rules.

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
    return _check_many(iter(paths), min(jobs, _MAX_JOBS), number)


# The most threads, as pnmval -j counts them: more count as this many.
_MAX_JOBS = _pnmval.MANY_MOST_THREADS
# The most paths drawn ahead of the results consumed: the engine's window.
_PATHS_AHEAD = _pnmval.MANY_WINDOW


def _check_many(paths: Iterator, jobs: int, rules: int) -> Iterator[Result]:
    # The batch engine that pnmval runs on: the paths go into its window as
    # it has room, the results come back in order, the waits are made
    # without the GIL.
    run = _pnmval.Many(jobs, rules)
    try:
        while True:
            run.fill(paths)
            results = run.take()
            if not results:
                break
            yield from results
        failure = run.failure()
    finally:
        run.close()
    if failure is not None:
        raise failure


class Checker(_pnmval.Checker):
    """A checker for images that arrive in pieces, with its rules and limits.

    Checker(rules="standard", *, max_width=0, max_height=0, max_values=0,
            max_raster_bytes=0)

    feed(data) hands the next piece (any bytes-like object) of the image in
    progress, or of a new one after a verdict, and returns None while the
    bytes fed do not decide, then the Result: a bad image at the piece that
    holds its first bad byte, one over a limit at the piece that ends its
    header, a valid one at the piece that completes its raster. `used` is
    then the bytes of that piece the image took (the next image starts
    there). finish() ends the input and returns the verdict of what needs
    the end (a short raster, a missing field). Where pieces are cut never
    changes a result. Limits (0 for none): width, height, values (pixels
    times samples) and bytes of a binary raster; an image over one is
    refused after its header with Error.LIMIT. One thread at a time.
    """

    #: After a feed that decided: the bytes of its piece that the image took.
    used: int = 0

    def __init__(
        self,
        rules: str = "standard",
        *,
        max_width: int = 0,
        max_height: int = 0,
        max_values: int = 0,
        max_raster_bytes: int = 0,
    ) -> None:
        super().__init__(_rules_number(rules), max_width, max_height, max_values, max_raster_bytes)

    def feed(self, data) -> Optional[Result]:
        decided = super().feed(data)
        if decided is None:
            return None
        result, self.used = decided
        return result

    def finish(self) -> Result:
        return super().finish()

    def check(self, file, piece_size: int = 65536) -> Result:
        """Checks the image read from the binary file object `file`, from its
        position on, in pieces of `piece_size` bytes (readinto where it has
        one, else read): never the whole file at once. A read that a signal
        interrupts raises what the signal's handler raises
        (KeyboardInterrupt for Ctrl-C), and the check in progress is given
        up."""
        self.reset()
        try:
            readinto = getattr(file, "readinto", None)
            if readinto is not None:
                buffer = bytearray(piece_size)
                view = memoryview(buffer)
                while True:
                    count = readinto(buffer)
                    if count is None:  # a non-blocking file with nothing yet
                        time.sleep(0.001)
                        continue
                    if count == 0:
                        return self.finish()
                    result = self.feed(view[:count])
                    if result is not None:
                        return result
            read = file.read
            while True:
                piece = read(piece_size)
                if piece is None:
                    time.sleep(0.001)
                    continue
                if isinstance(piece, str):
                    raise TypeError("check() needs a binary file object, not a text one")
                if not piece:
                    return self.finish()
                result = self.feed(piece)
                if result is not None:
                    return result
        except BaseException:
            self.reset()
            raise
