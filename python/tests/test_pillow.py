"""Images that Pillow writes to memory, checked in memory, never on disk.

Pillow writes the binary formats: P4 (mode 1), P5 (L, and I for 16-bit
samples) and P6 (RGB). It writes no plain format, so P1, P2 and P3 come from
ImageMagick's convert, which reads Pillow's PNG on its standard input and
writes the plain image on its standard output. It writes each row whole
on one line, so that a wide image has lines of more than 70 bytes, which
the standard rules reject: those rows expect the first long line's
failure. Without convert those rows are skipped, unless
PNMVAL_REQUIRE_WRITERS=1, when they fail.
"""

import io
import os
import shutil
import subprocess

import pytest

import pnmval

Image = pytest.importorskip("PIL.Image")

SIZES = [(1, 1), (7, 3), (64, 64), (333, 17)]


def make_image(mode, size):
    """An image with every pixel different from its neighbours."""
    width, height = size
    image = Image.new(mode, size)
    top = {"1": 1, "L": 255, "I": 65535}.get(mode)
    for y in range(height):
        for x in range(width):
            value = (x * 7919 + y * 104729) % 65536
            if mode == "RGB":
                image.putpixel((x, y), (value % 256, (value >> 3) % 256, (value >> 8) % 256))
            else:
                image.putpixel((x, y), value % (top + 1))
    return image


def pillow_bytes(image, **options):
    buffer = io.BytesIO()
    image.save(buffer, format="PPM", **options)
    return buffer


BINARY = [("1", 4, 1), ("L", 5, 255), ("I", 5, 65535), ("RGB", 6, 255)]


@pytest.mark.parametrize("size", SIZES, ids=[f"{w}x{h}" for w, h in SIZES])
@pytest.mark.parametrize("mode, format, max_value", BINARY, ids=[mode for mode, _, _ in BINARY])
def test_pillow_binary(mode, format, max_value, size):
    buffer = pillow_bytes(make_image(mode, size))
    result = pnmval.check(buffer.getbuffer())
    assert result.valid, result
    assert (result.format, result.width, result.height, result.max_value) == (format, *size, max_value)
    # The same bytes one short: the raster is incomplete.
    data = buffer.getvalue()
    assert pnmval.check(memoryview(data)[:-1]).error == pnmval.Error.SHORT_RASTER
    # Pillow reads back what pnmval accepts.
    assert Image.open(io.BytesIO(data)).size == size


def convert():
    program = shutil.which("convert")
    if program is None:
        if os.environ.get("PNMVAL_REQUIRE_WRITERS") == "1":
            pytest.fail("ImageMagick's convert is missing (Debian package imagemagick)")
        pytest.skip("ImageMagick's convert is missing")
    return program


PLAIN = [("1", "pbm", 1, 1), ("L", "pgm", 2, 255), ("RGB", "ppm", 3, 255)]


@pytest.mark.parametrize("size", SIZES, ids=[f"{w}x{h}" for w, h in SIZES])
@pytest.mark.parametrize("mode, kind, format, max_value", PLAIN, ids=[kind for _, kind, _, _ in PLAIN])
def test_pillow_through_convert_plain(mode, kind, format, max_value, size):
    png = io.BytesIO()
    make_image(mode, size).save(png, format="PNG")
    data = subprocess.run([convert(), "png:-", "-compress", "none", f"{kind}:-"], input=png.getvalue(),
                          stdout=subprocess.PIPE, check=True).stdout
    assert data.startswith(b"P%d" % format)
    result = pnmval.check(data)
    assert (result.format, result.width, result.height, result.max_value) == (format, *size, max_value)
    long_lines = [number for number, line in enumerate(data.split(b"\n")) if len(line) + 1 > 70]
    if long_lines:
        assert result.error == pnmval.Error.LINE_TOO_LONG
        assert result.line == long_lines[0]
        assert result.message == f"Line {long_lines[0]} too long : read characters 71 superior to 70"
        return
    assert result.valid, result
    # Without its last sample the raster is short by one value.
    cut = data.rstrip()
    cut = cut[: max(cut.rfind(b" "), cut.rfind(b"\n")) + 1]
    short = pnmval.check(cut)
    assert short.error == pnmval.Error.SHORT_RASTER
    assert short.values_read == short.values_expected - 1
