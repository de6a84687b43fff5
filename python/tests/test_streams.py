"""Files of several images walked image after image, other formats named
by their signature, messages safe to write anywhere, Ctrl-C on a FIFO whose
writer stalls, and the arguments that are refused."""

import gzip
import io
import json
import os
import signal
import threading
import zipfile

import pytest

from conftest import send_when_waiting

import pnmval
from pnmval import _pnmval

# Three images of three kinds, one after the other with nothing between.
STREAM_IMAGES = [b"P1\n2 1\n0 1\n", b"P5 3 1 200\n\x01\x02\xc8", b"P3 1 1 9 1 2 3\n"]
STREAM = b"".join(STREAM_IMAGES)
WIDTHS = [2, 3, 1]


# ---- Files of several images -------------------------------------------------------


class ReadOnly:
    """A stream with read() alone: it can be neither sought nor peeked at."""

    def __init__(self, data, piece=5):
        self.data = data
        self.piece = piece

    def read(self, size=-1):
        size = min(size, self.piece)
        piece, self.data = self.data[:size], self.data[size:]
        return piece


# The files a test opened, closed after it.
OPENED = []


@pytest.fixture(autouse=True)
def close_opened():
    yield
    while OPENED:
        OPENED.pop().close()


def pipe_of(data, **options):
    read_end, write_end = os.pipe()
    os.write(write_end, data)
    os.close(write_end)
    OPENED.append(open(read_end, "rb", **options))
    return OPENED[-1]


def regular_file(tmp_path, data, **options):
    path = tmp_path / "stream"
    path.write_bytes(data)
    OPENED.append(open(path, "rb", **options))
    return OPENED[-1]


SOURCES = {
    "file": lambda tmp_path, data: regular_file(tmp_path, data),
    "unbuffered-file": lambda tmp_path, data: regular_file(tmp_path, data, buffering=0),
    "pipe": lambda tmp_path, data: pipe_of(data),
    "unbuffered-pipe": lambda tmp_path, data: pipe_of(data, buffering=0),
    "bytes-io": lambda tmp_path, data: io.BytesIO(data),
    "read-only": lambda tmp_path, data: ReadOnly(data),
}

CHECKS = {
    "pnmval.check": lambda file: pnmval.check(file),
    "Checker.check": lambda file: pnmval.Checker().check(file, piece_size=4),
    "one Checker": (lambda checker: lambda file: checker.check(file))(pnmval.Checker()),
}


@pytest.mark.parametrize("check", CHECKS.values(), ids=CHECKS.keys())
@pytest.mark.parametrize("source", SOURCES.values(), ids=SOURCES.keys())
def test_repeated_checks_walk_the_images(tmp_path, source, check):
    file = source(tmp_path, STREAM)
    ends = [sum(map(len, STREAM_IMAGES[: i + 1])) for i in range(3)]
    results = []
    for end in ends:
        results.append(check(file))
        if hasattr(file, "seekable") and file.seekable():
            assert file.tell() == end  # right after the image
    assert [(result.valid, result.width) for result in results] == [(True, width) for width in WIDTHS]
    # Then the end of the input.
    assert check(file).error == pnmval.Error.FIELD_MISSING


@pytest.mark.parametrize("source", SOURCES.values(), ids=SOURCES.keys())
def test_check_images_and_the_two_checks_agree(tmp_path, source):
    walked = list(pnmval.check_images(source(tmp_path, STREAM)))
    assert [(result.valid, result.width) for result in walked] == [(True, width) for width in WIDTHS]
    assert list(pnmval.Checker().check_images(source(tmp_path, STREAM), piece_size=3)) == walked
    # pnmval.check and a Checker take turns on one object.
    file = source(tmp_path, STREAM)
    assert [pnmval.check(file), pnmval.Checker().check(file), pnmval.check(file)] == walked
    # After a buffered object's image, its own reads go on from there.
    file = source(tmp_path, STREAM + b"tail")
    for _ in STREAM_IMAGES:
        pnmval.check(file)
    if hasattr(file, "peek") or hasattr(file, "getbuffer") or getattr(file, "seekable", lambda: False)():
        assert file.read() == b"tail"
    else:
        # Any other stream keeps the bytes read past the image for the next
        # check of the same object.
        assert pnmval.check(file).message == "First byte equal to t and not P"


@pytest.mark.parametrize(
    "data, walked",
    [
        (STREAM, [(True, 2), (True, 3), (True, 1)]),
        (STREAM + b"\n\n \t\r\n", [(True, 2), (True, 3), (True, 1)]),  # separators alone end the images
        (b"", []),
        (STREAM_IMAGES[0] + b"P5 1 1 200\n\xc9" + STREAM_IMAGES[2], [(True, 2), (False, 1)]),  # up to a failure
        (STREAM_IMAGES[0] + b"\nx", [(True, 2), (False, None)]),
    ],
    ids=["three", "separators-after", "empty", "stops-at-a-failure", "junk-after"],
)
def test_check_images_of_each_kind_of_source(tmp_path, data, walked):
    (tmp_path / "images").write_bytes(data)
    for source in (data, bytearray(data), tmp_path / "images", str(tmp_path / "images"), io.BytesIO(data)):
        results = list(pnmval.check_images(source))
        assert [(result.valid, result.width) for result in results] == walked, source


def test_check_images_of_a_missing_file_is_its_result(tmp_path):
    results = list(pnmval.check_images(tmp_path / "missing.pgm"))
    assert [result.error for result in results] == [pnmval.Error.OPEN]


# ---- Other formats named ------------------------------------------------------------


def pillow_files():
    Image = pytest.importorskip("PIL.Image")
    features = pytest.importorskip("PIL.features")
    image = Image.new("RGB", (4, 3), (200, 10, 10))
    files = {}
    formats = [("PNG", "PNG"), ("JPEG", "JPEG"), ("GIF", "GIF"), ("BMP", "BMP"), ("TIFF", "TIFF"), ("PDF", "PDF")]
    if features.check("webp"):
        formats.append(("WEBP", "WebP"))
    for pillow_format, name in formats:
        buffer = io.BytesIO()
        image.save(buffer, format=pillow_format)
        files[name] = buffer.getvalue()
    return files


def other_files():
    files = pillow_files()
    files["gzip"] = gzip.compress(b"P1 1 1 1\n")
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        archive.writestr("image.pbm", b"P1 1 1 1\n")
    files["zip"] = buffer.getvalue()
    return files


def test_other_formats_named_by_every_entry(tmp_path):
    files = other_files()
    assert {"PNG", "JPEG", "GIF", "BMP", "TIFF", "PDF", "gzip", "zip"} <= files.keys()
    for name, data in files.items():
        path = tmp_path / f"file-{name}"
        path.write_bytes(data)
        checker = pnmval.Checker()
        pieces = [checker.feed(data[i : i + 1]) for i in range(min(len(data), 200))]
        fed = next((result for result in pieces if result is not None), None)
        if fed is None:
            fed = checker.finish()
        results = {
            "bytes": pnmval.check(data),
            "path": pnmval.check(path),
            "check_path": pnmval.check_path(os.fsencode(path)),
            "file": of_file(pnmval.check)(path),
            "pipe": pnmval.check(pipe_of(data)),
            "fed byte by byte": fed,
        }
        for entry, result in results.items():
            assert result.signature == name, (name, entry)
            # The verdict and message stay the rules' own.
            assert result.error in (pnmval.Error.MAGIC_NUMBER, pnmval.Error.LINE_TOO_LONG), (name, entry)
            assert result._replace(signature=None) == results["bytes"]._replace(signature=None), (name, entry)
        assert "signature='%s'" % name in repr(results["bytes"])


def test_check_many_names_other_formats_as_check_path_does(tmp_path):
    files = dict(other_files(), netpbm=STREAM_IMAGES[1], late=b"P5 1 1 200\n\xc9")
    paths = []
    for name, data in files.items():
        paths.append(tmp_path / f"file-{name}")
        paths[-1].write_bytes(data)
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)  # refused at its start, but never opened again to be named
    writer, go = stalled_writer(fifo, b"\x89PNG\r\n\x1a\n")
    go.set()
    for jobs in (1, 3):
        results = list(pnmval.check_many(paths + [tmp_path / "missing", fifo] + paths, jobs=jobs))
        want = [pnmval.check_path(path) for path in paths]
        assert results[: len(paths)] == want and results[-len(paths) :] == want
        assert [result.signature for result in want] == [*[name for name in files if name not in ("netpbm", "late")],
                                                          None, None]
        assert results[len(paths)].error == pnmval.Error.OPEN and results[len(paths)].signature is None
        assert results[len(paths) + 1].error == pnmval.Error.MAGIC_NUMBER
        assert results[len(paths) + 1].signature is None
        if jobs == 1:
            writer.join()
            writer, go = stalled_writer(fifo, b"\x89PNG\r\n\x1a\n")
            go.set()
    writer.join()


def test_no_signature_for_netpbm_files_and_later_failures():
    for data in (STREAM_IMAGES[1], b"P5 1 1 200\n\xc9", b"P2 1 1 9 10", b"", b"P8\n", b"BM"[:1]):
        assert pnmval.check(data).signature is None, data
    # A PAM file is named, and refused as before.
    pam = pnmval.check(b"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nENDHDR\n\x01")
    assert (pam.error, pam.signature) == (pnmval.Error.MAGIC_NUMBER, "PAM")
    assert _pnmval.signature_name(b"\x89PNG\r\n\x1a\n") == "PNG" and _pnmval.signature_name(b"P6") is None


# ---- Messages safe to write ---------------------------------------------------------


def test_messages_are_always_encodable(tmp_path):
    name = os.fsencode(str(tmp_path)) + b"/\xff\xfe.pgm"
    results = [
        pnmval.check(b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"),
        pnmval.check(b"P3 1 1 255\n1 2 \xff\n"),
        pnmval.check(b"P\xc3 1 1 1"),
        pnmval.check_path(name),
    ]
    wanted = [
        b"First byte equal to \x89 and not P",
        b"invalid value \xff in PPM/PGM at line 2",
        b"Second byte equal to \xc3 and not 1, 2, 3, 4, 5 or 6",
        b"Cannot open file " + name,
    ]
    assert [result.message_bytes for result in results] == wanted
    assert results[0].message == "First byte equal to \\x89 and not P"
    with open(tmp_path / "log", "w", encoding="utf-8", errors="strict") as log:
        for result in results:
            print(result.message, repr(result), file=log)
            json.dump(result._asdict(), log, default=lambda value: value.hex(), ensure_ascii=False)
    # Strict UTF-8 and ASCII encoders take every message.
    for result in results:
        result.message.encode("utf-8")
        assert result.message.isprintable()


# ---- Ctrl-C on a FIFO whose writer stalls -------------------------------------------


def stalled_writer(fifo, first, rest=b"", go=None):
    """A writer that opens the FIFO, writes `first`, and stalls until `go`
    is set (or 20 s), then writes `rest`."""
    go = go or threading.Event()

    def write():
        try:
            with open(fifo, "wb", buffering=0) as file:
                file.write(first)
                go.wait(20)
                if rest:
                    file.write(rest)
        except BrokenPipeError:
            pass  # the check was interrupted before this writer's bytes

    writer = threading.Thread(target=write)
    writer.start()
    return writer, go


def of_file(check, **options):
    def entry(fifo):
        with open(fifo, "rb", **options) as file:
            return check(file)

    return entry


ENTRIES = {
    "check(path)": lambda fifo: pnmval.check(fifo),
    "check_path": lambda fifo: pnmval.check_path(fifo),
    "check(file)": of_file(pnmval.check),
    "check(unbuffered file)": of_file(pnmval.check, buffering=0),
    "Checker.check": of_file(lambda file: pnmval.Checker().check(file)),
}


@pytest.mark.parametrize("entry", ENTRIES.values(), ids=ENTRIES.keys())
def test_ctrl_c_ends_a_check_on_a_stalled_fifo(tmp_path, entry):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    writer, go = stalled_writer(fifo, b"P5 2 2 255\n\x01")
    try:
        with pytest.raises(KeyboardInterrupt):
            sender = send_when_waiting(threading.get_native_id(), signal.SIGINT)
            entry(fifo)
    finally:
        go.set()
        sender.join()
        writer.join()


def test_ctrl_c_ends_a_check_of_a_fifo_no_one_opens(tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    with pytest.raises(KeyboardInterrupt):
        sender = send_when_waiting(threading.get_native_id(), signal.SIGINT)
        pnmval.check(fifo)
    sender.join()


@pytest.mark.parametrize("entry", ["check(path)", "check_path", "check(file)"])
def test_a_signal_whose_handler_returns_loses_no_byte(tmp_path, entry):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    image = b"P5 2 2 255\n\x01\x02\x03\x04"
    previous = signal.signal(signal.SIGUSR1, lambda number, frame: None)
    go = threading.Event()
    try:
        sender = send_when_waiting(threading.get_native_id(), signal.SIGUSR1)
        threading.Thread(target=lambda: (sender.join(), go.set())).start()
        writer, _ = stalled_writer(fifo, image[:12], image[12:], go)
        result = ENTRIES[entry](fifo)
        writer.join()
    finally:
        go.set()
        signal.signal(signal.SIGUSR1, previous)
    assert result.valid, result


# ---- Arguments -----------------------------------------------------------------------


@pytest.mark.parametrize("paths", ["a.pgm", b"a.pgm", bytearray(b"a.pgm")])
def test_check_many_of_one_name_is_a_type_error(paths):
    with pytest.raises(TypeError, match="iterable of paths"):
        pnmval.check_many(paths)


@pytest.mark.parametrize("limit", ["max_width", "max_height", "max_values", "max_raster_bytes"])
@pytest.mark.parametrize(
    "value, error", [(2**64 + 1, OverflowError), (2**64, OverflowError), (-1, ValueError), (-(2**70), ValueError),
                     ("1", TypeError), (1.5, TypeError)]
)
def test_checker_limits_out_of_range(limit, value, error):
    with pytest.raises(error):
        pnmval.Checker(**{limit: value})


def test_checker_limits_at_the_edges():
    assert pnmval.Checker(max_width=2**64 - 1).check(io.BytesIO(STREAM_IMAGES[1])).valid
    assert pnmval.Checker(max_width=2).check(io.BytesIO(STREAM_IMAGES[1])).error == pnmval.Error.LIMIT


class BadReadinto(io.RawIOBase):
    def __init__(self, answer):
        self.answer = answer

    def readable(self):
        return True

    def readinto(self, buffer):
        buffer[:4] = b"P5 1"
        return self.answer(len(buffer))


@pytest.mark.parametrize("answer", [lambda size: -1, lambda size: size + 1, lambda size: 2.0, lambda size: True],
                         ids=["-1", "more-than-asked", "float", "bool"])
def test_checker_check_refuses_a_bad_readinto(answer):
    with pytest.raises(OSError, match="readinto"):
        pnmval.Checker().check(BadReadinto(answer), piece_size=16)
    with pytest.raises(OSError, match="readinto"):
        pnmval.check(BadReadinto(answer))


@pytest.mark.parametrize("piece_size, error", [(0, ValueError), (-1, ValueError), ("4", TypeError), (4.0, TypeError)])
def test_checker_check_piece_size(piece_size, error):
    with pytest.raises(error, match="piece_size"):
        pnmval.Checker().check(io.BytesIO(STREAM), piece_size=piece_size)
    with pytest.raises(error, match="piece_size"):
        pnmval.Checker().check_images(io.BytesIO(STREAM), piece_size=piece_size)


@pytest.mark.parametrize(
    "data",
    [STREAM_IMAGES[0], STREAM_IMAGES[1] + b"more", b"P5 2 2 255\n\x01", b"P2 2 1 9\n1 10\n", b"", b"GIF89a" * 20,
     b"P6 300 300 255\n" + bytes(270_000)],
    ids=["plain", "binary-and-more", "short", "over-max", "empty", "gif", "over-a-pipe's-room"],
)
def test_a_fifo_by_name_gives_the_result_of_its_bytes(tmp_path, data):
    # The module reads a FIFO itself: each result is the memory entry's.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    for entry in (pnmval.check, pnmval.check_path):
        writer, go = stalled_writer(fifo, data)
        go.set()
        try:
            result = entry(fifo)
        finally:
            writer.join()
        assert result == pnmval.check(data), entry
