"""pnmval.read: the check and the pixels in one pass, through the buffer
protocol (numpy.asarray copies nothing), the InvalidImage exception and its
Result, the GIL released."""

import io
import os
import random
import threading
import time

import pytest

import pnmval

from conftest import load_case_table

np = pytest.importorskip("numpy")


def write_image(array, format, max_value, rng):
    """A small writer of the tests': `array` (PBM: 1 black) in `format`, with
    a comment, separators of every kind, P1 pixels in tokens of several
    digits, plain lines under 70 bytes, two-byte samples most significant
    first."""
    height, width = array.shape[:2]
    header = b"P%d\n# written by test_read\n%d\t%d" % (format, width, height)
    header += b"\r\n" if format <= 3 else b"\n"
    if format not in (1, 4):
        header += b"%d\n" % max_value
    values = array.reshape(-1)
    if format == 4:
        padded = np.zeros((height, (width + 7) // 8 * 8), dtype=np.uint8)
        padded[:, :width] = array
        return header + np.packbits(padded, axis=1).tobytes()
    if format >= 5:
        dtype = ">u2" if max_value > 255 else "u1"
        return header + values.astype(dtype).tobytes()
    lines, line = [], b""
    index = 0
    while index < len(values):
        if format == 1:
            count = rng.randint(1, 12)
            token = b"".join(b"1" if value else b"0" for value in values[index : index + count])
            index += count
        else:
            token = b"%d" % values[index]
            index += 1
        separator = rng.choice([b" ", b"\t", b"\r ", b"  "])
        if len(line) + len(token) + len(separator) + 1 > 69:
            lines.append(line)
            line = b""
            if rng.randint(0, 4) == 0:
                lines.append(b"# a comment between values")
        line += token + separator
    lines.append(line)
    return header + b"\n".join(lines) + b"\n"


# format, max value: the array's shape and dtype.
SHAPES = [
    (1, 1, (5, 11), np.uint8),
    (2, 255, (5, 11), np.uint8),
    (3, 1000, (5, 11, 3), np.uint16),
    (4, 1, (5, 11), np.uint8),
    (5, 65535, (5, 11), np.uint16),
    (6, 200, (5, 11, 3), np.uint8),
    (2, 65536, (5, 11), np.uint32),
]


@pytest.mark.parametrize("format,max_value,shape,dtype", SHAPES)
def test_random_arrays_read_back_as_written(format, max_value, shape, dtype):
    rng = random.Random(format * 100003 + max_value)
    numbers = np.random.default_rng(format * 7 + max_value)
    for _ in range(20):
        height, width = numbers.integers(1, 12), numbers.integers(1, 30)
        full = (height, width, 3) if len(shape) == 3 else (height, width)
        array = numbers.integers(0, max_value, size=full, endpoint=True).astype(dtype)
        data = write_image(array, format, max_value, rng)
        image = pnmval.read(data)
        pixels = np.asarray(image)
        assert pixels.shape == full and pixels.dtype == dtype
        assert (image.width, image.height, image.max_value, image.format) == (width, height, max_value, format)
        assert image.channels == (3 if len(shape) == 3 else 1)
        np.testing.assert_array_equal(pixels, array)
        # No copy: the array is a view of the image's memory.
        assert pixels.base is not None and np.shares_memory(pixels, np.asarray(image))
        # The same without numpy: a memoryview of that shape and format.
        view = memoryview(image)
        assert view.shape == full and view.format == {1: "B", 2: "H", 4: "I"}[image.bytes_per_sample]
        assert image.tobytes() == pixels.tobytes()


def test_pbm_as_viewers_show_it():
    array = np.array([[1, 0, 1], [0, 0, 1]], dtype=np.uint8)
    data = write_image(array, 4, 1, random.Random(1))
    np.testing.assert_array_equal(np.asarray(pnmval.read(data)), array)
    np.testing.assert_array_equal(np.asarray(pnmval.read(data, pbm_white_255=True)), (1 - array) * 255)


def test_sources_path_pathlike_file_object(tmp_path):
    data = b"P5 3 2 255\n" + bytes(range(6))
    path = tmp_path / "image.pgm"
    path.write_bytes(data)
    want = np.arange(6, dtype=np.uint8).reshape(2, 3)
    for source in (data, bytearray(data), memoryview(data), str(path), path, io.BytesIO(data)):
        np.testing.assert_array_equal(np.asarray(pnmval.read(source)), want)
    with open(path, "rb") as file:
        np.testing.assert_array_equal(np.asarray(pnmval.read(file)), want)
    with pytest.raises(TypeError):
        pnmval.read(io.StringIO("P5 1 1 255\nx"))


def test_every_row_of_the_case_table_gives_the_checks_result():
    for row in load_case_table():
        for rules in pnmval.RULES:
            checked = pnmval.check(row["input"], rules)
            if checked.valid:
                image = pnmval.read(row["input"], rules)
                assert (image.width, image.height) == (checked.width, checked.height), row["name"]
                continue
            try:
                pnmval.read(row["input"], rules)
            except MemoryError:
                # A header that announces more memory than there is.
                announced = checked.width * checked.height * (3 if checked.format in (3, 6) else 1)
                assert checked.width is not None and announced > 2**30, row["name"]
                continue
            except pnmval.InvalidImage as raised:
                assert raised.result == checked, row["name"]
                assert str(raised) == checked.message
                continue
            pytest.fail("read() took the invalid row " + row["name"])


def outcome(read, data):
    """What a read gives: the image's description and bytes, or the
    exception's kind, Result and decoded bytes."""
    try:
        image = read(data)
    except MemoryError:
        return "MemoryError"
    except pnmval.InvalidImage as raised:
        decoded = raised.image
        if decoded is None:
            return raised.result, None
        # A header may announce gigabytes of which a few values were read:
        # the first MiB holds them.
        return raised.result, decoded.shape, memoryview(decoded).cast("B")[: 1 << 20].tobytes()
    return image.shape, image.max_value, image.format, image.tobytes()


def fed_in_one_byte_pieces(checker, data):
    for at in range(len(data)):
        image = checker.feed_image(data[at : at + 1])
        if image is not None:
            return image
    return checker.finish_image()


def test_a_checker_decodes_every_row_of_the_case_table_as_read_does():
    for row in load_case_table():
        data = row["input"]
        for rules in pnmval.RULES:
            want = outcome(lambda data: pnmval.read(data, rules), data)
            checker = pnmval.Checker(rules)
            assert outcome(checker.read, data) == want, row["name"]
            if len(data) <= 400:
                assert outcome(lambda data: fed_in_one_byte_pieces(checker, data), data) == want, row["name"]
                checker.reset()


def test_an_invalid_image_carries_its_result_and_what_was_decoded():
    data = b"P2 4 2 9\n1 2 3 4\n5 10 7 8\n"
    with pytest.raises(pnmval.InvalidImage) as raised:
        pnmval.read(data)
    result, image = raised.value.result, raised.value.image
    assert result == pnmval.check(data)
    assert result.error == pnmval.Error.SAMPLE_OVER_MAX and result.values_read == 5
    np.testing.assert_array_equal(np.asarray(image).reshape(-1)[: result.values_read], [1, 2, 3, 4, 5])
    # After the values decoded, zeros, whatever the memory held before (the
    # pixels of a valid image of the same size, just freed): a P4 value is
    # a raster byte, 8 pixels but for a row's last.
    for valid, short, pixels in (
        (b"P2 4 2 9\n9 9 9 9 9 9 9 9\n", data, [1, 2, 3, 4, 5, 0, 0, 0]),
        (b"P4 10 3\n" + b"\xff" * 6, b"P4 10 3\n\x80\x40\x01", [1] + [0] * 8 + [1] + [0] * 7 + [1] + [0] * 12),
        (b"P5 3 2 65535\n" + b"\xff" * 12, b"P5 3 2 65535\n\x01\x02\x03\x04\x05", [258, 772, 0, 0, 0, 0]),
    ):
        assert np.asarray(pnmval.read(valid)).all()
        with pytest.raises(pnmval.InvalidImage) as raised:
            pnmval.read(short)
        assert np.asarray(raised.value.image).reshape(-1).tolist() == pixels
        with pytest.raises(pnmval.InvalidImage) as raised:
            pnmval.Checker().read(short)
        assert np.asarray(raised.value.image).reshape(-1).tolist() == pixels
    with pytest.raises(pnmval.InvalidImage) as raised:
        pnmval.read(b"P5 3")
    assert raised.value.image is None and raised.value.result.error == pnmval.Error.FIELD_MISSING
    with pytest.raises(pnmval.InvalidImage) as raised:
        pnmval.read(b"P5 30 20 255\n", max_width=10)
    assert raised.value.result.error == pnmval.Error.LIMIT
    assert raised.value.result.message == "Width 30 over the limit 10"


def test_a_read_waits_on_a_fifo_without_the_gil(tmp_path):
    # The read blocks on the FIFO in the library; this thread must be able
    # to run meanwhile to be its writer.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    data = b"P5 300 200 65535\n" + bytes(range(256)) * 468 + bytes(192)
    images = []
    reader = threading.Thread(target=lambda: images.append(pnmval.read(fifo)))
    reader.start()
    with open(fifo, "wb") as file:
        file.write(data)
    reader.join(30)
    assert not reader.is_alive()
    want = np.frombuffer(data[17:], dtype=">u2").reshape(200, 300)
    np.testing.assert_array_equal(np.asarray(images[0]), want)


def test_two_threads_read_at_once():
    data = write_image(np.arange(3 * 40 * 50, dtype=np.uint16).reshape(40, 50, 3), 6, 65535, random.Random(2))
    want = np.asarray(pnmval.read(data)).copy()
    same = []

    def read_many():
        same.append(all(np.array_equal(np.asarray(pnmval.read(data)), want) for _ in range(50)))

    threads = [threading.Thread(target=read_many) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert same == [True, True]


def stream_of_three():
    """Three images of different formats, each with its array: P1 (tokens of
    several digits, a width not a multiple of 8), plain 16-bit P3, 16-bit P5
    (the last, so that the stream ends with its raster)."""
    rng = random.Random(29)
    numbers = np.random.default_rng(29)
    images = []
    for format, max_value, shape, dtype in ((1, 1, (3, 13), np.uint8), (3, 1000, (2, 5, 3), np.uint16),
                                            (5, 65535, (4, 3), np.uint16)):
        array = numbers.integers(0, max_value, size=shape, endpoint=True).astype(dtype)
        images.append((write_image(array, format, max_value, rng), array))
    return images


def assert_same_image(image, array, data):
    pixels = np.asarray(image)
    assert pixels.shape == array.shape and pixels.dtype == array.dtype
    np.testing.assert_array_equal(pixels, array)
    alone = pnmval.read(data)
    assert (image.format, image.width, image.height, image.max_value, image.channels) == (
        alone.format, alone.width, alone.height, alone.max_value, alone.channels)
    assert image.tobytes() == alone.tobytes()


def pipe_writing(data):
    """The read end of a pipe that a thread fills with `data` and closes."""
    read_end, write_end = os.pipe()

    def write():
        with open(write_end, "wb") as file:
            file.write(data)

    writer = threading.Thread(target=write)
    writer.start()
    return read_end, writer


# How read_images is given the stream: the source made from the data and a
# temporary folder, and whether it is a file object that ends up right
# after the last image (its trailing separators unread).
def _file_in(tmp_path, data):
    path = tmp_path / "stream.pnm"
    path.write_bytes(data)
    return open(path, "rb")


SOURCES = [
    ("bytes", lambda tmp_path, data: data),
    ("bytearray", lambda tmp_path, data: bytearray(data)),
    ("path", lambda tmp_path, data: (tmp_path / "stream.pnm").write_bytes(data) and tmp_path / "stream.pnm"),
    ("file", _file_in),
    ("BytesIO", lambda tmp_path, data: io.BytesIO(data)),
]


@pytest.mark.parametrize("name,make", SOURCES, ids=[row[0] for row in SOURCES])
def test_read_images_gives_each_image_of_a_stream(tmp_path, name, make):
    images = stream_of_three()
    data = b"".join(image for image, _ in images)
    source = make(tmp_path, data + b"\n \t\r\n")
    read = list(pnmval.read_images(source))
    assert len(read) == 3
    for image, (bytes_, array) in zip(read, images):
        assert_same_image(image, array, bytes_)
    if hasattr(source, "tell"):
        # The walk read the separators to find no image after them.
        assert source.read() == b""
        # Each image is taken alone: a walk stopped after two leaves the
        # file right before the third.
        source.seek(0)
        walk = pnmval.read_images(source)
        next(walk), next(walk)
        assert pnmval.check(source) == pnmval.check(images[2][0])
        source.close()


@pytest.mark.parametrize("buffering", [0, -1], ids=["raw", "buffered"])
def test_read_images_from_a_pipe(buffering):
    images = stream_of_three()
    data = b"".join(image for image, _ in images)
    read_end, writer = pipe_writing(data + b"\n")
    with open(read_end, "rb", buffering=buffering) as file:
        read = list(pnmval.read_images(file))
    writer.join(30)
    assert not writer.is_alive()
    assert len(read) == 3
    for image, (bytes_, array) in zip(read, images):
        assert_same_image(image, array, bytes_)


def test_an_invalid_image_in_a_stream_raises_with_its_result_and_ends_it(tmp_path):
    (first, array), _, (last, _) = stream_of_three()
    bad = b"P2 4 2 9\n1 2 3 4\n5 10 7 8\n"
    data = first + bad + last
    for source in (data, io.BytesIO(data)):
        images = pnmval.read_images(source)
        assert_same_image(next(images), array, first)
        with pytest.raises(pnmval.InvalidImage) as raised:
            next(images)
        assert raised.value.result == pnmval.check(bad)
        assert raised.value.result.values_read == 5
        np.testing.assert_array_equal(np.asarray(raised.value.image).reshape(-1)[:5], [1, 2, 3, 4, 5])
        with pytest.raises(StopIteration):
            next(images)
    # Fed in pieces, the same exception at the same image.
    checker = pnmval.Checker()
    decided = []
    with pytest.raises(pnmval.InvalidImage) as raised:
        for start in range(0, len(data), 7):
            piece = data[start : start + 7]
            while piece:
                image = checker.feed_image(piece)
                if image is None:
                    break
                decided.append(image)
                piece = piece[checker.used :]
    assert len(decided) == 1 and raised.value.result == pnmval.check(bad)
    # A missing file is an InvalidImage too, with the library's Error.OPEN.
    with pytest.raises(pnmval.InvalidImage) as raised:
        list(pnmval.read_images(tmp_path / "missing.pgm"))
    assert raised.value.result.error == pnmval.Error.OPEN and raised.value.image is None


def test_a_checker_decodes_what_it_is_fed_at_every_piece_size():
    images = stream_of_three()
    data = b"".join(image for image, _ in images)
    checker = pnmval.Checker()
    for size in range(1, len(data) + 1):
        decided = []
        for start in range(0, len(data), size):
            piece = memoryview(data)[start : start + size]
            while len(piece):
                image = checker.feed_image(piece)
                if image is None:
                    break
                decided.append(image)
                piece = piece[checker.used :]
        assert len(decided) == 3, size
        for image, (bytes_, array) in zip(decided, images):
            assert_same_image(image, array, bytes_)
    # A plain last value is ended by the end of the input.
    (plain, array), _, _ = images
    assert checker.feed_image(plain.rstrip()) is None
    assert_same_image(checker.finish_image(), array, plain)


def test_a_checker_reads_with_its_rules_and_limits(tmp_path):
    (p1, p1_array), (p3, p3_array), (p5, p5_array) = stream_of_three()
    path = tmp_path / "image.ppm"
    path.write_bytes(p3)
    checker = pnmval.Checker(pbm_white_255=True)
    np.testing.assert_array_equal(np.asarray(checker.read(p1)), (1 - p1_array) * 255)
    for source in (p3, path, str(path)):
        assert_same_image(checker.read(source), p3_array, p3)
    # A file object is left right after the image, for the next read.
    stream, twin = io.BytesIO(p3 + p5), io.BytesIO(p3 + p5)
    assert_same_image(checker.read(stream), p3_array, p3)
    assert pnmval.check(twin) and stream.tell() == twin.tell()
    assert_same_image(checker.read(stream), p5_array, p5)
    # Checking again after a read, and reading after a check.
    assert checker.check(io.BytesIO(p5)) == pnmval.check(p5)
    assert checker.feed(p5) == pnmval.check(p5)
    assert_same_image(checker.read(p5), p5_array, p5)
    limited = pnmval.Checker("standard", max_width=4)
    with pytest.raises(pnmval.InvalidImage) as raised:
        limited.read(p3)
    assert raised.value.result.error == pnmval.Error.LIMIT and raised.value.image is None
    assert [image.width for image in limited.read_images(p5 + p5)] == [3, 3]
    long_line = b"P2 40 1 9\n" + b"1 " * 40 + b"\n"
    with pytest.raises(pnmval.InvalidImage) as raised:
        pnmval.Checker().read(long_line)
    assert raised.value.result == pnmval.check(long_line)
    assert np.asarray(pnmval.Checker("long-lines").read(long_line)).tolist() == [[1] * 40]


def test_an_image_is_fed_one_way_from_start_to_verdict():
    _, _, (p5, array) = stream_of_three()
    checker = pnmval.Checker()
    assert checker.feed(p5[:5]) is None
    with pytest.raises(RuntimeError):
        checker.feed_image(p5[5:])
    assert checker.feed(p5[5:]) == pnmval.check(p5)
    assert checker.feed_image(p5[:5]) is None
    with pytest.raises(RuntimeError):
        checker.feed(p5[5:])
    assert_same_image(checker.feed_image(p5[5:]), array, p5)
    # reset gives up the image in progress, and the way with it.
    assert checker.feed_image(p5[:5]) is None
    checker.reset()
    assert checker.feed(p5) == pnmval.check(p5)


def test_a_checker_decodes_without_the_gil():
    # While one thread's checker decodes a piece, this thread runs and finds
    # the checker in use: only a call that runs without the GIL leaves it
    # so where this thread can see it. A piece decoded before this thread
    # looked shows nothing, so the piece is decoded again until a look falls
    # inside one; with the GIL held none ever does, and the deadline fails.
    array = np.random.default_rng(4).integers(0, 255, size=(500, 500), endpoint=True).astype(np.uint8)
    data = write_image(array, 2, 255, random.Random(4))
    checker = pnmval.Checker()
    failures = []
    seen_in_use = False
    deadline = time.monotonic() + 120
    while not seen_in_use and time.monotonic() < deadline:
        done = threading.Event()

        def decode():
            try:
                # This thread's reset may fall between the piece's verdict
                # and its image, which then is None.
                image = checker.feed_image(data)
                assert image is None or np.array_equal(np.asarray(image), array)
            except BaseException as error:  # reported by the test's thread
                failures.append(error)
            finally:
                done.set()

        decoder = threading.Thread(target=decode)
        decoder.start()
        while not done.is_set():
            try:
                checker.reset()
            except RuntimeError as error:
                assert "in use by another thread" in str(error)
                seen_in_use = True
                break
        decoder.join()
        checker.reset()
    assert failures == []
    assert seen_in_use


def test_checkers_on_two_threads_decode_at_once():
    # Pieces of 4 KiB or more are decoded without the GIL: each thread's
    # checker keeps its own pixels.
    rng = random.Random(3)
    arrays = [np.arange(3 * 40 * 50, dtype=np.uint16).reshape(40, 50, 3) * (k + 1) for k in range(3)]
    images = [write_image(array, format, 65535, rng) for array, format in zip(arrays, (6, 3, 6))]
    stream = b"".join(images)
    same = []

    def same_images(checker):
        read = list(checker.read_images(stream))
        return len(read) == 3 and all(np.array_equal(np.asarray(image), array) for image, array in zip(read, arrays))

    def read_many():
        checker = pnmval.Checker()
        same.append(all(same_images(checker) for _ in range(20)))

    threads = [threading.Thread(target=read_many) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert same == [True, True]
