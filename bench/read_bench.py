"""pnmval.read against the readers Python users pick instead, in one run.

    PYTHONPATH=build/python /usr/bin/python3 bench/read_bench.py [--megabytes N] [--runs N] [--folder DIR]

Writes one file of each format (random samples; P2 and P3 in lines under
70 bytes) of about N MB (default 100), and a 64 x 64 one, into DIR (default
a temporary folder), and times, on each path, the median of the runs
(default 3, after one unmeasured run): numpy.asarray(pnmval.read(path)),
cv2.imread(path, cv2.IMREAD_UNCHANGED) (python3-opencv) and
numpy.asarray(PIL.Image.open(path)) (python3-pil), each left out, and
named, when it is not installed. "x fastest" is the fastest peer's time
over pnmval's (goal: above 1 on every 100 MB file), a peer that refuses a
file "-". On the 64 x 64 files "above check" is pnmval.read's time above
pnmval.check's on the same path: for binary rasters, whose decoding in C
costs about 0.1 us more than their check (decode_bench), the module's own
cost of a read (goal: at most 1.5 us above the C entry).
"""

import argparse
import os
import statistics
import tempfile
import time

import warnings

import numpy

import pnmval

try:
    import cv2
except ImportError:
    cv2 = None
try:
    from PIL import Image
except ImportError:
    Image = None


def write(folder, format, width, height, max_value, rng):
    channels = 3 if format in (3, 6) else 1
    path = os.path.join(folder, "P%d-%dx%d-%d.pnm" % (format, width, height, max_value))
    header = b"P%d\n%d %d\n" % (format, width, height)
    if format not in (1, 4):
        header += b"%d\n" % max_value
    with open(path, "wb") as file:
        file.write(header)
        if format == 4:
            file.write(rng.integers(0, 256, size=height * ((width + 7) // 8), dtype=numpy.uint8).tobytes())
        elif format >= 5:
            values = rng.integers(0, max_value, size=width * height * channels, endpoint=True)
            file.write(values.astype(">u2" if max_value > 255 else "u1").tobytes())
        else:
            per_line = 17 if format != 1 else 34
            values = rng.integers(0, max_value, size=width * height * channels, endpoint=True)
            for start in range(0, len(values), per_line * 4096):
                chunk = values[start : start + per_line * 4096]
                lines = [" ".join(map(str, chunk[i : i + per_line])) for i in range(0, len(chunk), per_line)]
                file.write(("\n".join(lines) + "\n").encode())
    return path


def timed(call, runs):
    """The median time of `call`, or None when it gives None (a reader that
    refused the file)."""
    if call() is None:
        return None
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--megabytes", type=int, default=100)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--folder")
    arguments = parser.parse_args()
    # Pillow warns of a "decompression bomb" at 100 MB.
    warnings.simplefilter("ignore")
    for name, module in (("OpenCV (python3-opencv)", cv2), ("Pillow (python3-pil)", Image)):
        if module is None:
            print("left out:", name)
    rng = numpy.random.default_rng(20261231)
    kinds = [(5, 255), (6, 255), (5, 65535), (4, 1), (1, 1), (2, 255), (3, 255)]
    with tempfile.TemporaryDirectory(dir=arguments.folder) as folder:
        for large in (True, False):
            unit, scale = ("ms", 1e3) if large else ("us", 1e6)
            print("\n%s files, %s per call" % ("%d MB" % arguments.megabytes if large else "64 x 64", unit))
            print("%-10s %10s %10s %10s %10s %10s" % ("format", "pnmval", "cv2", "Pillow", "x fastest", "above check"))
            for format, max_value in kinds:
                channels = 3 if format in (3, 6) else 1
                per_pixel = {1: 2 / channels, 2: 4, 3: 4, 4: 1 / 8, 5: 1 if max_value < 256 else 2, 6: 1}[format]
                width = 10000 if large else 64
                height = int(arguments.megabytes * 1e6 / (width * channels * per_pixel)) if large else 64
                path = write(folder, format, width, height, max_value, rng)
                ours = timed(lambda: numpy.asarray(pnmval.read(path)), arguments.runs)
                peers = []
                if cv2 is not None:
                    peers.append(timed(lambda: cv2.imread(path, cv2.IMREAD_UNCHANGED), arguments.runs))
                else:
                    peers.append(None)
                if Image is not None:

                    def pillow():
                        try:
                            with Image.open(path) as image:
                                return numpy.asarray(image)
                        except Exception:  # Pillow refuses some files: shown as "-"
                            return None

                    peers.append(timed(pillow, arguments.runs))
                else:
                    peers.append(None)
                known = [peer for peer in peers if peer is not None]
                over = min(known) / ours if known else None
                above = ""
                if not large:
                    check = timed(lambda: pnmval.check(path), arguments.runs)
                    above = "%.2f" % ((ours - check) * 1e6)
                print(
                    "%-10s %10.1f %10s %10s %10s %10s"
                    % (
                        "P%d%s" % (format, " 16-bit" if max_value > 255 else ""),
                        ours * scale,
                        "-" if peers[0] is None else "%.1f" % (peers[0] * scale),
                        "-" if peers[1] is None else "%.1f" % (peers[1] * scale),
                        "-" if over is None else "%.1f" % over,
                        above,
                    )
                )
                os.unlink(path)


if __name__ == "__main__":
    main()
