"""Strict checks of Netpbm images (PBM, PGM, PPM; P1 to P6) by libpnmval.

    >>> import pnmval
    >>> result = pnmval.check(b"P2 2 1 255\\n0 256\\n")
    >>> bool(result), result.error.name, result.message
    (False, 'SAMPLE_OVER_MAX', 'value 256 in PPM/PGM superior to max value 255')

Functions:

check(source, rules="standard") -> Result
    Checks one image: `source` is a bytes-like object (bytes, bytearray,
    memoryview, mmap, array...: its bytes are read where they are, not
    copied), a path (str or os.PathLike), or a binary file object (with
    readinto or read; a fileno() is not needed), read from its position
    and left right after the image. A path given as
    bytes goes to check_path, since bytes are image data here.

check_images(source, rules="standard") -> Iterator[Result]
    Checks the images of a file object, a path or a bytes-like object one
    after the other, a Result each, up to the end of the input or the
    first invalid image.

check_path(path, rules="standard") -> Result
    Checks the file at a str, bytes or os.PathLike path.

read(source, rules="standard", *, limits..., pbm_white_255=False) -> Image
    Checks and decodes one image in one pass: an Image (its pixels through
    the buffer protocol, numpy.asarray(image) copying nothing), or
    InvalidImage carrying the Result and what was decoded.

read_images(source, rules="standard", *, limits..., pbm_white_255=False)
        -> Iterator[Image]
    Decodes the images of a file object, a path or a bytes-like object one
    after the other, up to the end of the input; an invalid one raises
    InvalidImage.

check_many(paths, jobs=None, rules="standard") -> Iterator[Result]
    Checks many files on `jobs` threads, on the engine that the program
    pnmval runs on, and yields their results in the order of `paths`,
    taking paths from the iterable only a bounded number ahead of the
    results consumed.

Each check releases the GIL while the library runs, so that threads check
at once, and Ctrl-C (any signal whose handler raises) ends a check that
waits on a FIFO, a pipe or a terminal. A file that cannot be opened or read
is a result (Error.OPEN, Error.READ), never an exception; a wrong argument
type raises TypeError and an unknown rules name ValueError.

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
    (readinto or read) in pieces, never whole, feeding each, and
    check_images(file) walks its images. Limits (0 for none) refuse an
    image right after its header, Error.LIMIT. read(source),
    read_images(source), feed_image(data) and finish_image() decode as
    they check, giving Images.

Classes: Result (the outcome of one check, a named tuple that pickles) and
Error (an IntEnum of the library's error kinds, with their stable numbers).

Messages are the library's, bytes that are not UTF-8 (a byte of the input
that a message quotes, a file name) written as \\xHH ("backslashreplace"),
so that a message can be written wherever text goes: Result.message_bytes
gives the library's bytes exactly. For a file that is not a Netpbm image
(one refused at its magic number or its first line), Result.signature
names what it looks like ("PNG", "JPEG", "GIF", ...) where its first bytes
are another format's signature.
"""

from __future__ import annotations

import collections
import enum
import io
import operator
import os
import stat
import threading
import time
import weakref
from typing import Iterable, Iterator, NamedTuple, Optional, Union

from . import _pnmval

__all__ = [
    "Checker",
    "Error",
    "Image",
    "InvalidImage",
    "Result",
    "RULES",
    "check",
    "check_images",
    "check_path",
    "check_many",
    "cannot_open_message",
    "folder_message",
    "library_version",
    "read",
    "read_images",
]

#: The version of this package, that of the libpnmval it carries.
__version__: str = _pnmval.HEADER_VERSION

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


class _ResultFields(NamedTuple):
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
    signature: Optional[str] = None
    message_bytes: Optional[bytes] = None


class Result(_ResultFields):
    """The outcome of one check; true exactly when the image is valid.

    A named tuple of the fields below, in this order; it pickles, compares
    field by field and hashes. Made by hand, a Result given no
    message_bytes takes the message's UTF-8 bytes.
    """

    __slots__ = ()

    def __new__(
        cls,
        valid: bool,
        error: Error,
        message: str,
        line: Optional[int],
        format: Optional[int],
        width: Optional[int],
        height: Optional[int],
        max_value: Optional[int],
        values_expected: int,
        values_read: int,
        system_error: int,
        signature: Optional[str] = None,
        message_bytes: Optional[bytes] = None,
    ) -> "Result":
        if message_bytes is None:
            message_bytes = message.encode("utf-8", "surrogateescape")
        return super().__new__(
            cls, valid, error, message, line, format, width, height, max_value, values_expected, values_read,
            system_error, signature, message_bytes,
        )

    def __bool__(self) -> bool:
        return self.valid

    def __repr__(self) -> str:
        if self.valid:
            return (
                f"<pnmval.Result valid P{self.format} {self.width}x{self.height}"
                f" max_value={self.max_value}>"
            )
        where = "" if self.line is None else f" line={self.line}"
        looks = "" if self.signature is None else f" signature={self.signature!r}"
        return f"<pnmval.Result invalid {self.error.name}: {self.message!r}{where}{looks}>"


for _name, _doc in (
    ("valid", "True when the image is valid."),
    ("error", "Error.OK exactly when valid, else the failure that ended the check."),
    ("message", "The library's message, '' when valid; bytes not UTF-8 written \\xHH (see message_bytes)."),
    ("line", "The 0-based line that the message names, or None."),
    ("format", "The magic number's digit, 1 to 6, or None when not read."),
    ("width", "The width, or None when not read."),
    ("height", "The height, or None when not read."),
    ("max_value", "The max value (1 for PBM), or None when not read."),
    ("values_expected", "Values the raster must hold: pixels for P1, samples for P2, P3, P5, P6, bytes for P4."),
    ("values_read", "Values read, each within range, before the check ended (values_expected when valid)."),
    ("system_error", "errno for Error.OPEN, READ, NO_MEMORY and a closed descriptor, else 0."),
    (
        "signature",
        "For a file refused at its magic number or first line: the format its first bytes are the signature"
        " of ('PNG', 'JPEG', 'GIF', 'BMP', 'TIFF', 'WebP', 'gzip', 'zip', 'PDF', ...), else None.",
    ),
    ("message_bytes", "The message exactly as the library wrote it (it may hold a NUL or any byte)."),
):
    getattr(_ResultFields, _name).__doc__ = _doc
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


def folder_message(error: "Error", errno: int) -> bytes:
    """The message of a folder, as libpnmval words it for every front end
    that checks the files of folders: b"Cannot open directory: REASON" for
    Error.OPEN, b"Cannot read directory: REASON" for Error.READ, and
    b"Is a directory" for Error.READ with errno EISDIR (a folder named
    where a file is checked). ValueError for any other error."""
    return _pnmval.folder_message(int(error), errno)


#: pnmval.check is the C module's, so that a check costs no Python call: it
#: sends a bytes-like object and a path each to its entry, and a file object
#: to _check_file.
check = _pnmval.check


#: An image that read() decoded: width, height, max_value, format (1 to 6),
#: channels (3 for PPM, else 1), bytes_per_sample (1, 2, or 4 for the max
#: value 65536), shape, tobytes(), and its pixels through the buffer
#: protocol: numpy.asarray(image) is an array of that shape on the image's
#: own memory, of dtype uint8, uint16 or uint32 in the machine's byte order.
Image = _pnmval.Image


class InvalidImage(ValueError):
    """read() found the image invalid, or could not read it.

    `result` is the check's Result, whose message is the exception's;
    `image` what was decoded before the failure (an Image whose first
    result.values_read values are the file's, the rest zero), or None when
    the header was not read whole.
    """

    def __init__(self, result: Result, image: Optional[Image]) -> None:
        super().__init__(result.message)
        self.result = result
        self.image = image


#: pnmval.read is the C module's, so that a small image's read costs little
#: more than its decoding: it sends a bytes-like object, a path or a file
#: object's read() to the library's decoding entries, returns the Image, and
#: raises InvalidImage(result, image) for an invalid one. Its signature:
#: read(source, rules="standard", *, max_width=0, max_height=0,
#: max_values=0, max_raster_bytes=0, pbm_white_255=False).
read = _pnmval.read


def read_images(
    source,
    rules: str = "standard",
    *,
    max_width: int = 0,
    max_height: int = 0,
    max_values: int = 0,
    max_raster_bytes: int = 0,
    pbm_white_255: bool = False,
) -> Iterator[Image]:
    """The images of `source` one after the other, each decoded as read()
    decodes one: an Image each, up to the end of the input (separators
    alone after the last image end it too). An invalid image raises
    InvalidImage, with its Result and what was decoded, and ends the walk.
    `source` is as check_images takes it: a binary file object, read in
    pieces from its position and left right after the last image read, a
    path, opened and closed, or a bytes-like object, decoded where it lies.
    Arguments are checked at once (TypeError, ValueError)."""
    checker = Checker(
        rules,
        max_width=max_width,
        max_height=max_height,
        max_values=max_values,
        max_raster_bytes=max_raster_bytes,
        pbm_white_255=pbm_white_255,
    )
    return checker.read_images(source)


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
    fine. A jobs over 1024 counts as 1024, as for pnmval -j. RuntimeError,
    at the call, when PNMVAL_READ asks for a way of reading that cannot be
    had.

    Each path is a str, bytes or os.PathLike; a path of any other type
    raises TypeError when its result is reached (`paths` itself a str or
    bytes raises TypeError at once, not a check of each character), and an exception that the
    iterable raises is raised there too: every result before it comes
    first, in order. Arguments are checked at once: TypeError for a jobs
    that is not an int, ValueError for jobs below 1 or unknown rules.

    To keep each path beside its result, tee the paths:

        names, for_check = itertools.tee(paths)
        for name, result in zip(names, pnmval.check_many(for_check)):
            ...
    """
    if isinstance(paths, (str, bytes, bytearray, memoryview)):
        raise TypeError(
            f"paths must be an iterable of paths, not one {type(paths).__name__}: check_many([path]) checks one"
        )
    number = _rules_number(rules)
    if jobs is None:
        jobs = _default_jobs()
    if isinstance(jobs, bool) or not isinstance(jobs, int):
        raise TypeError(f"jobs must be an int, not {type(jobs).__name__}")
    if jobs < 1:
        raise ValueError(f"jobs must be at least 1, not {jobs}")
    # Made here, not at the first result, so that a way of reading that
    # cannot be had raises at the call, as the arguments do.
    run = _pnmval.Many(min(jobs, _MAX_JOBS), number)
    return _check_many(iter(paths), run)


# The most threads, as pnmval -j counts them: more count as this many.
_MAX_JOBS = _pnmval.MANY_MOST_THREADS
# The most paths drawn ahead of the results consumed: the engine's window.
_PATHS_AHEAD = _pnmval.MANY_WINDOW


# The kinds of a check that the magic number or the first line ended.
_REFUSED_AT_START = frozenset((Error.MAGIC_NUMBER, Error.LINE_TOO_LONG, Error.FIELD_MISSING))


def _signature_of_path(path) -> Optional[str]:
    """What the regular file at `path` looks like, from its first bytes read
    again; None for any other file (never a wait on a FIFO's writer)."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    except (OSError, TypeError, ValueError):
        return None
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return None
        return _pnmval.signature_name(os.pread(fd, _pnmval.SIGNATURE_SIZE, 0))
    except OSError:
        return None
    finally:
        os.close(fd)


def _check_many(paths: Iterator, run: "_pnmval.Many") -> Iterator[Result]:
    # The batch engine that pnmval runs on: the paths go into its window as
    # it has room, the results come back in order, the waits are made
    # without the GIL.
    # The paths drawn and not yet answered, for the signature of a file
    # refused at its start (the engine's results carry no name).
    drawn: "collections.deque" = collections.deque()

    def drawing() -> Iterator:
        for path in paths:
            drawn.append(path)
            yield path

    source = drawing()
    try:
        while True:
            run.fill(source)
            results = run.take()
            if not results:
                break
            for result in results:
                path = drawn.popleft()
                if result.format is None and not result.valid and result.error in _REFUSED_AT_START:
                    result = result._replace(signature=_signature_of_path(path))
                yield result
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

    It decodes too, with its rules and limits: read(source) and
    read_images(source) as pnmval.read and pnmval.read_images, and
    feed_image(data) and finish_image() as feed and finish, giving the
    Image once decided (InvalidImage for an invalid one). pbm_white_255 is
    read()'s, for every image the checker decodes. An image is fed with
    feed or with feed_image from its first piece to its verdict: a change
    in between raises RuntimeError.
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
        pbm_white_255: bool = False,
    ) -> None:
        self._rules = _rules_number(rules)
        super().__init__(self._rules, max_width, max_height, max_values, max_raster_bytes)
        self._flags = _pnmval.OUTPUT_PBM_WHITE_255 if pbm_white_255 else 0
        self._decoding = False

    def _decodes(self, decoding: bool) -> None:
        # Decoding costs an allocation and a write of each value: only the
        # images asked for as Images are decoded.
        if self._decoding != decoding:
            _decode(self, self._flags if decoding else None)
            self._decoding = decoding

    def feed(self, data) -> Optional[Result]:
        if self._decoding:
            self._decodes(False)
        decided = super().feed(data)
        if decided is None:
            return None
        result, self.used = decided
        return result

    def finish(self) -> Result:
        return super().finish()

    def feed_image(self, data) -> Optional[Image]:
        """As feed(data), decoding: None while the bytes fed do not decide,
        then the Image (and `used` set), or InvalidImage carrying the Result
        and what was decoded before the failure."""
        self._decodes(True)
        decided = _feed(self, data)
        if decided is None:
            return None
        result, self.used = decided
        return _image_of(self, result)

    def finish_image(self) -> Image:
        """As finish(), decoding: the Image, or InvalidImage."""
        self._decodes(True)
        return _image_of(self, _finish(self))

    def read(self, source, piece_size: int = 65536) -> Image:
        """Decodes one image with the checker's rules and limits, as
        pnmval.read does: the Image, or InvalidImage. `source` is a
        bytes-like object (decoded where it lies), a path (str or
        os.PathLike), or a binary file object, read in pieces of
        `piece_size` bytes from its position and left right after the
        image, as check(file) leaves it."""
        piece_size = _piece_size_argument(piece_size)
        _reset(self)
        self._decodes(True)
        return _image_of(self, _read_source(self, source, piece_size))

    def read_images(self, source, piece_size: int = 65536) -> Iterator[Image]:
        """The images of `source` (as read() takes it) one after the other,
        each an Image, up to the end of the input (separators alone after
        the last image end it too); an invalid image raises InvalidImage,
        which ends the walk. A file object is left right after the last
        image read."""
        piece_size = _piece_size_argument(piece_size)
        return _read_images(self, _walk_source(self, source, self._rules, piece_size))

    def check(self, file, piece_size: int = 65536) -> Result:
        """Checks the image read from the binary file object `file`, from its
        position on, in pieces of `piece_size` bytes (readinto where it has
        one, else read): never the whole file at once. The object is left
        right after the image, so that the next check reads the next one: a
        seekable file is sought there; a buffered stream (peek) gives up
        only the image's bytes; any other stream's bytes read past the image
        are kept for the next check of the same object (by any checker, or
        pnmval.check). A read that a signal interrupts raises what the
        signal's handler raises (KeyboardInterrupt for Ctrl-C), and the
        check in progress is given up. OSError when readinto returns a
        count below 0 or over the room it was given, ValueError for a
        piece_size below 1."""
        piece_size = _piece_size_argument(piece_size)
        _reset(self)
        self._decodes(False)
        result = _read_image(self, file, piece_size, False)
        assert result is not None
        return result

    def check_images(self, file, piece_size: int = 65536) -> Iterator[Result]:
        """The images of the binary file object `file`, from its position on,
        each checked as check(file) checks it: a Result each, up to the end
        of the input (separators alone after the last image end it too) or
        up to the first invalid image, whose Result is the last."""
        piece_size = _piece_size_argument(piece_size)
        _reset(self)
        self._decodes(False)
        return _walk(self, file, piece_size)


# ---- File objects: pnmval.check(file), Checker.check and check_images -------------

#: Bytes read past an image from a stream that can be neither sought nor
#: peeked at, for the next check of the same object.
_kept: "weakref.WeakKeyDictionary[object, bytes]" = weakref.WeakKeyDictionary()
_kept_lock = threading.Lock()

_SEPARATORS = b" \t\r\n"
_feed = _pnmval.Checker.feed
_finish = _pnmval.Checker.finish
_reset = _pnmval.Checker.reset
_decode = _pnmval.Checker.decode
_take_image = _pnmval.Checker.take_image


def _image_of(checker, result: Result) -> Image:
    """The Image that `checker` decoded for `result`, or InvalidImage."""
    image = _take_image(checker)
    if not result.valid:
        raise InvalidImage(result, image)
    return image


def _read_images(checker, results: Iterator[Result]) -> Iterator[Image]:
    _reset(checker)
    checker._decodes(True)
    for result in results:
        yield _image_of(checker, result)


def _piece_size_argument(piece_size) -> int:
    if isinstance(piece_size, bool) or not isinstance(piece_size, int):
        raise TypeError(f"piece_size must be an int, not {type(piece_size).__name__}")
    if piece_size < 1:
        raise ValueError(f"piece_size must be at least 1, not {piece_size}")
    return piece_size


def _take_kept(file) -> bytes:
    try:
        with _kept_lock:
            return _kept.pop(file, b"")
    except TypeError:  # an object that cannot be referred to weakly
        return b""


def _keep(file, rest: bytes) -> None:
    if rest:
        try:
            with _kept_lock:
                _kept[file] = rest
        except TypeError:
            pass


class _Image:
    """The pieces of one image fed to a checker: whether it is decided, and
    how many bytes it took."""

    __slots__ = ("checker", "taken", "blank", "result", "last", "used")

    def __init__(self, checker) -> None:
        self.checker = checker
        self.taken = 0  # bytes of the image fed, those of its last piece that it took included
        self.blank = True  # nothing but separators fed so far
        self.result: Optional[Result] = None
        self.last = b""  # the piece that decided, and the bytes of it the image took
        self.used = 0

    def feed(self, piece) -> bool:
        """Feeds a piece; True once the image is decided."""
        if self.blank:
            # An image's first byte is seldom a separator: the first few
            # bytes tell, and a piece is looked at whole only when they do not.
            start = bytes(piece[:16])
            if start.translate(None, _SEPARATORS) or (len(piece) > 16 and bytes(piece).translate(None, _SEPARATORS)):
                self.blank = False
        decided = _feed(self.checker, piece)
        if decided is None:
            self.taken += len(piece)
            return False
        self.result, self.used = decided
        self.taken += self.used
        self.last = piece
        return True

    def rest(self) -> bytes:
        """The bytes of the deciding piece after the image."""
        return bytes(self.last[self.used :])

    def end(self, walking: bool) -> Optional[Result]:
        """The input has ended: its verdict, or None when walking and no
        image is left (nothing, or separators alone)."""
        if walking and self.blank:
            _reset(self.checker)
            return None
        self.result = _finish(self.checker)
        return self.result


def _read_pieces(image: _Image, file, piece_size: int, walking: bool) -> Optional[Result]:
    readinto = getattr(file, "readinto", None)
    if readinto is not None:
        buffer = bytearray(piece_size)
        view = memoryview(buffer)
        while True:
            count = readinto(buffer)
            if count is None:  # a non-blocking file with nothing yet
                time.sleep(0.001)
                continue
            if isinstance(count, bool) or not isinstance(count, int) or not 0 <= count <= piece_size:
                raise OSError(f"readinto() returned {count!r}, not a count from 0 to {piece_size}")
            if count == 0:
                return image.end(walking)
            if image.feed(view[:count]):
                return image.result
    read = file.read
    while True:
        piece = read(piece_size)
        if piece is None:
            time.sleep(0.001)
            continue
        if isinstance(piece, str):
            raise TypeError("a text file cannot be checked: open it in binary mode")
        if not piece:
            return image.end(walking)
        if image.feed(piece):
            return image.result


def _read_peeking(image: _Image, file, piece_size: int, walking: bool) -> Optional[Result]:
    # A buffered stream: each piece looked at where the object holds it, and
    # only the bytes the image took read from it.
    while True:
        piece = file.peek(piece_size)
        if not piece:
            return image.end(walking)
        decided = image.feed(piece)
        file.read(image.used if decided else len(piece))
        if decided:
            return image.result


def _position(file) -> int:
    position = operator.index(file.tell())
    if position < 0:
        raise OSError(f"tell() returned {position}, a position below 0")
    return position


def _read_in_memory(image: _Image, file, walking: bool) -> Optional[Result]:
    with file.getbuffer() as view:
        start = _position(file)
        rest = view[start:]
        try:
            if not image.feed(rest):
                image.end(walking)
        finally:
            rest.release()
    file.seek(start + image.taken)
    return image.result


def _predicate(file, name: str) -> bool:
    method = getattr(file, name, None)
    return bool(method()) if method is not None else False


def _read_image(checker, file, piece_size: int, walking: bool) -> Optional[Result]:
    """The next image of `file`, checked by `checker`, the object left right
    after it; None when walking and no image is left."""
    if isinstance(file, io.TextIOBase):
        raise TypeError("a text file cannot be checked: open it in binary mode")
    _reset(checker)
    image = _Image(checker)
    try:
        if getattr(file, "closed", False):
            raise ValueError("I/O operation on closed file.")
        if hasattr(file, "getbuffer") and hasattr(file, "tell"):
            return _read_in_memory(image, file, walking)
        if _predicate(file, "seekable"):
            if _predicate(file, "writable"):
                file.flush()
            start = _position(file)
            result = _read_pieces(image, file, piece_size, walking)
            file.seek(start + image.taken)
            return result
        if hasattr(file, "peek"):
            return _read_peeking(image, file, piece_size, walking)
        kept = _take_kept(file)
        if kept and image.feed(kept):
            result = image.result
        else:
            result = _read_pieces(image, file, piece_size, walking)
        _keep(file, image.rest())
        return result
    except BaseException:
        _reset(checker)
        raise


def _walk(checker, file, piece_size: int) -> Iterator[Result]:
    while True:
        result = _read_image(checker, file, piece_size, True)
        if result is None:
            return
        yield result
        if not result.valid:
            return


# Each thread's checkers for pnmval.check(file), by rules: taken out while
# in use, so that a file object that checks in its read gets one of its own.
_local = threading.local()


def _check_file(file, rules: Optional[str]) -> Result:
    number = 0 if rules is None else _rules_number(rules)
    checkers = _local.__dict__.setdefault("checkers", {})
    checker = checkers.pop(number, None)
    if checker is None:
        checker = _pnmval.Checker(number)
    try:
        result = _read_image(checker, file, 65536, False)
    finally:
        checkers[number] = checker
    assert result is not None
    return result


def check_images(source, rules: str = "standard") -> Iterator[Result]:
    """The images of `source` one after the other, each checked as
    pnmval.check checks one: a Result each, up to the end of the input
    (separators alone after the last image end it too) or the first invalid
    image, whose Result is the last. `source` is a binary file object, read
    from its position (and left right after the last image checked), a
    path (str or os.PathLike), opened and closed, or a bytes-like object,
    whose bytes are checked where they are."""
    number = _rules_number(rules)
    return _walk_source(_pnmval.Checker(number), source, number, 65536)


def _is_path(source) -> bool:
    return isinstance(source, str) or hasattr(source, "__fspath__")


def _is_file(source) -> bool:
    return hasattr(source, "fileno") or hasattr(source, "read")


def _byte_view(source) -> memoryview:
    try:
        view = memoryview(source)
    except TypeError:
        raise TypeError(
            f"source must be a bytes-like object, a path or a binary file, not '{type(source).__name__}'"
        ) from None
    return view.cast("B") if view.ndim != 1 or view.format != "B" else view


def _walk_source(checker, source, rules: int, piece_size: int) -> Iterator[Result]:
    """The Results of the images of a path, a file object or a bytes-like
    object (TypeError at once for any other source)."""
    if _is_path(source):
        return _walk_path(checker, os.fspath(source), rules)
    if not _is_file(source):
        return _walk_memory(checker, _byte_view(source))
    return _walk(checker, source, piece_size)


def _read_source(checker, source, piece_size: int) -> Result:
    """The Result of the one image of `source` (as _walk_source takes it)."""
    if _is_path(source):
        try:
            file = open(os.fspath(source), "rb")
        except OSError:
            return _pnmval.check_path(source, checker._rules)
        with file:
            result = _read_image(checker, file, piece_size, False)
    elif _is_file(source):
        result = _read_image(checker, source, piece_size, False)
    else:
        image = _Image(checker)
        if not image.feed(_byte_view(source)):
            image.end(False)
        result = image.result
    assert result is not None
    return result


def _walk_memory(checker, view: memoryview) -> Iterator[Result]:
    # The bytes where they are: each image fed from where the one before
    # ended.
    at = 0
    while True:
        image = _Image(checker)
        rest = view[at:]
        if not image.feed(rest):
            if image.end(True) is None:
                return
        yield image.result
        if not image.result.valid:
            return
        at += image.taken


def _walk_path(checker, path, rules: int) -> Iterator[Result]:
    try:
        file = open(path, "rb")
    except OSError:
        # A file that cannot be opened is a Result, as the library words it.
        yield _pnmval.check_path(path, rules)
        return
    with file:
        yield from _walk(checker, file, 65536)


_pnmval._configure(Result, tuple(Error), _check_file, InvalidImage)
