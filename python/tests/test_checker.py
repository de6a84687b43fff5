"""pnmval.Checker: pieces against pnmval.check, limits, file objects read in
pieces, and Ctrl-C during a stalled read."""

import io
import os
import random
import signal
import threading
import zipfile

import pytest
from conftest import send_when_waiting

import pnmval

IMAGES = [
    b"P5 2 2 200\n\x01\x02\x03\x04",
    b"P5 2 2 200\n\x01\x02\x03\xc9",
    b"P5 2 1 65535\n\x01\x02\x03",
    b"P2\n3 2\n255\n1 2 3\n4 5 256\n",
    b"P2\n3 2\n255\n1 2 3\n4 5 255\n",
    b"P3 1 1 9 1 2 3",
    b"P1\n# comment\n4 2\n0101\n11 0 0\n",
    b"P1 2 2 0 1 2 0",
    b"P6 1 1 255\n\x00\x00",
    b"P7 1 1 1",
    b"",
    b"P2 70 1 9\n" + b"9 " * 70,
]


def feed_cut(checker, data, cuts):
    start = 0
    for end in list(cuts) + [len(data)]:
        result = checker.feed(data[start:end])
        if result is not None:
            assert 0 <= checker.used <= end - start
            return result
        start = end
    return checker.finish()


@pytest.mark.parametrize("rules", pnmval.RULES)
def test_every_cut_and_random_cuts_give_checks_result(rules):
    checker = pnmval.Checker(rules)
    generator = random.Random(23)
    for image in IMAGES:
        want = pnmval.check(image, rules)
        for cut in range(len(image) + 1):
            assert feed_cut(checker, image, [cut]) == want, (image, cut)
        assert feed_cut(checker, image, range(1, len(image))) == want, image
        for _ in range(50):
            cuts = sorted(generator.randrange(len(image) + 1) for _ in range(generator.randrange(5)))
            assert feed_cut(checker, memoryview(bytearray(image)), cuts) == want, (image, cuts)


def test_used_tells_where_the_next_image_starts():
    checker = pnmval.Checker()
    stream = IMAGES[0] + IMAGES[4] + b"P5 1 1 255\nx"
    results = []
    while stream:
        result = checker.feed(stream)
        assert result is not None
        results.append(result)
        stream = stream[checker.used :]
    assert [result.valid for result in results] == [True, True, True]


@pytest.mark.parametrize(
    "limit, value, header, message",
    [
        ("max_width", 100, b"P5\n101 2\n255\n", "Width 101 over the limit 100"),
        ("max_height", 6, b"P2\n1 7\n9\n", "Height 7 over the limit 6"),
        ("max_values", 299, b"P6\n10 10\n255\n", "Values 300 over the limit 299"),
        ("max_raster_bytes", 199, b"P5\n10 10\n256\n", "Raster bytes 200 over the limit 199"),
    ],
)
def test_limits_refuse_after_the_header(limit, value, header, message):
    checker = pnmval.Checker(**{limit: value})
    result = checker.feed(header)
    assert result is not None and result.error == pnmval.Error.LIMIT and result.message == message
    assert result.error.kind == "over-limit"
    assert checker.used == len(header)
    # Within the limit, the same header waits for its raster.
    assert pnmval.Checker(**{limit: value + 1}).feed(header) is None


def test_bad_arguments():
    with pytest.raises(ValueError):
        pnmval.Checker("no-such-rules")
    with pytest.raises(TypeError):
        pnmval.Checker().feed("text")
    with pytest.raises(TypeError):
        pnmval.Checker(max_values=1.5)


class ReadOnly:
    """A file object with read alone, which records the sizes asked for."""

    def __init__(self, data):
        self.data = data
        self.asked = []

    def read(self, size=-1):
        self.asked.append(size)
        piece, self.data = (self.data, b"") if size < 0 else (self.data[:size], self.data[size:])
        return piece


def test_check_reads_file_objects_in_pieces():
    image = b"P5 1000 300 255\n" + bytes(300_000)
    checker = pnmval.Checker()
    assert checker.check(io.BytesIO(image)) == pnmval.check(image)
    only_read = ReadOnly(image)
    assert checker.check(only_read, piece_size=4096) == pnmval.check(image)
    assert only_read.asked and all(0 < size <= 4096 for size in only_read.asked)
    archive = io.BytesIO()
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as writer:
        writer.writestr("image.pgm", image)
    with zipfile.ZipFile(archive) as reader, reader.open("image.pgm") as member:
        assert checker.check(member) == pnmval.check(image)
    bad = image[:20] + b"\x00" * 10
    assert checker.check(io.BytesIO(bad)) == pnmval.check(bad)
    with pytest.raises(TypeError):
        checker.check(io.StringIO("P2 1 1 1 1"))


def test_ctrl_c_interrupts_check_on_a_stalled_pipe():
    reader, writer = os.pipe()
    os.write(writer, b"P5 2 2 255\n\x01")
    checker = pnmval.Checker()
    with os.fdopen(reader, "rb", buffering=0) as file:
        with pytest.raises(KeyboardInterrupt):
            # SIGINT once this thread waits in the pipe's read, not after
            # a fixed time, which a loaded machine may take to get there.
            sender = send_when_waiting(threading.get_native_id(), signal.SIGINT)
            checker.check(file)
    sender.join()
    os.close(writer)
    # The checker is as new after it.
    assert checker.feed(IMAGES[0]).valid
