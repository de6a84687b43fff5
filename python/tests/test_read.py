"""pnmval.read: the check and the pixels in one pass, through the buffer
protocol (numpy.asarray copies nothing), the InvalidImage exception and its
Result, the GIL released."""

import io
import os
import random
import threading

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


def test_an_invalid_image_carries_its_result_and_what_was_decoded():
    data = b"P2 4 2 9\n1 2 3 4\n5 10 7 8\n"
    with pytest.raises(pnmval.InvalidImage) as raised:
        pnmval.read(data)
    result, image = raised.value.result, raised.value.image
    assert result == pnmval.check(data)
    assert result.error == pnmval.Error.SAMPLE_OVER_MAX and result.values_read == 5
    np.testing.assert_array_equal(np.asarray(image).reshape(-1)[: result.values_read], [1, 2, 3, 4, 5])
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
