"""pnmval.read against the readers Python users pick instead, in one run.

    PYTHONPATH=build/python /usr/bin/python3 bench/read_bench.py [--megabytes N] [--runs N] [--folder DIR] [--judge]

Writes one file of each format (random samples; P2 and P3 in lines under
70 bytes) of about N MB (default 100), and a 64 x 64 one, into DIR (default
a temporary folder), and times, on each path, the median of the runs
(default 3, after one unmeasured run): numpy.asarray(pnmval.read(path)),
cv2.imread(path, cv2.IMREAD_UNCHANGED) (python3-opencv) and
numpy.asarray(PIL.Image.open(path)) (python3-pil), each left out, and
named, when it is not installed. "x fastest" is the fastest peer's time
over pnmval's (goal: above 1 on every 100 MB file), a peer that refuses a
file "-". "fed" is numpy.asarray(checker.read(path)) with one Checker for
the file's runs: the image fed to it in pieces of 64 KiB read by Python,
each decoded as it comes (Checker.feed_image); reported, no goal.

On the 100 MB files, "peak" and "fed peak" are how far the peak resident
set of a fresh interpreter rose above its resident set before its one read
(of the path, or fed), less the pixels' bytes, in KiB (goal: below 1024;
"-" where the kernel cannot reset the peak, /proc/self/clear_refs). On the 64 x 64 files, "bytes" is
numpy.asarray(pnmval.read(data)) on the file's bytes in memory, the whole
call: the C entry's own time is in it, so that "bytes" at most 1.5 us
meets the goal of at most 1.5 us above the C entry, judged for the binary
rasters (decode_bench gives that entry's time alone, 0.1 to 0.3 us; on a
plain raster it takes microseconds itself, and the module's share of the
call is the same). With --judge a missed goal makes the status 1.
"""

import argparse
import os
import statistics
import subprocess
import sys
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


# Run in a fresh interpreter, so that the C library's allocator maps the
# pixels afresh (a process that has freed a large block serves the next
# from memory already resident, and its peak shows nothing), and the
# decoding's own allocations, the library's 128 KiB block for the thread
# among them, are counted.
PEAK_PROBE = r"""
import gc, sys, numpy, pnmval

def status_kib(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])

path, fed = sys.argv[1], sys.argv[2] == "fed"
gc.collect()
before = status_kib("VmRSS")
try:
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")
except OSError:
    print("-")
    sys.exit()
image = pnmval.Checker().read(path) if fed else pnmval.read(path)
array = numpy.asarray(image)
peak = status_kib("VmHWM")
print(peak - before - array.nbytes / 1024)
"""


def peak_above_pixels(path, fed):
    """KiB that the peak resident set rose above the resident set while a
    fresh interpreter read `path` (fed: through a Checker), less the
    pixels' bytes; None where the peak cannot be reset."""
    shown = subprocess.run(
        [sys.executable, "-c", PEAK_PROBE, path, "fed" if fed else "read"],
        check=True,
        capture_output=True,
        text=True,
    ).stdout.strip()
    return None if shown == "-" else float(shown)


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


def shown(value, format="%.1f"):
    return "-" if value is None else format % value


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--megabytes", type=int, default=100)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--folder")
    parser.add_argument("--judge", action="store_true")
    arguments = parser.parse_args()
    # Pillow warns of a "decompression bomb" at 100 MB.
    warnings.simplefilter("ignore")
    for name, module in (("OpenCV (python3-opencv)", cv2), ("Pillow (python3-pil)", Image)):
        if module is None:
            print("left out:", name)
    rng = numpy.random.default_rng(20261231)
    kinds = [(5, 255), (6, 255), (5, 65535), (4, 1), (1, 1), (2, 255), (3, 255)]
    missed = False
    with tempfile.TemporaryDirectory(dir=arguments.folder) as folder:
        for large in (True, False):
            unit, scale = ("ms", 1e3) if large else ("us", 1e6)
            print("\n%s files, %s per call" % ("%d MB" % arguments.megabytes if large else "64 x 64", unit))
            last = ("peak", "fed peak") if large else ("bytes", "")
            print(
                "%-10s %10s %10s %10s %10s %10s %10s %10s %5s"
                % ("format", "pnmval", "cv2", "Pillow", "x fastest", "fed", last[0], last[1], "met")
            )
            for format, max_value in kinds:
                channels = 3 if format in (3, 6) else 1
                per_pixel = {1: 2 / channels, 2: 4, 3: 4, 4: 1 / 8, 5: 1 if max_value < 256 else 2, 6: 1}[format]
                width = 10000 if large else 64
                height = int(arguments.megabytes * 1e6 / (width * channels * per_pixel)) if large else 64
                path = write(folder, format, width, height, max_value, rng)
                ours = timed(lambda: numpy.asarray(pnmval.read(path)), arguments.runs)
                checker = pnmval.Checker()
                fed = timed(lambda: numpy.asarray(checker.read(path)), arguments.runs)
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
                met = True
                if large:
                    columns = (
                        shown(peak_above_pixels(path, False), "%.0f"),
                        shown(peak_above_pixels(path, True), "%.0f"),
                    )
                    met = (over is None or over > 1) and all(column == "-" or float(column) < 1024 for column in columns)
                else:
                    with open(path, "rb") as file:
                        data = file.read()
                    # Many calls a run: one call is below the clock's noise.
                    calls = 20000

                    def from_bytes():
                        for _ in range(calls):
                            numpy.asarray(pnmval.read(data))
                        return True

                    bytes_time = timed(from_bytes, arguments.runs) / calls
                    columns = ("%.2f" % (bytes_time * 1e6), "")
                    # Judged on the binary rasters, whose C entry takes 0.1
                    # to 0.3 us; a plain raster's takes microseconds itself.
                    met = format < 4 or bytes_time <= 1.5e-6
                missed |= not met
                print(
                    "%-10s %10.1f %10s %10s %10s %10.1f %10s %10s %5s"
                    % (
                        "P%d%s" % (format, " 16-bit" if max_value > 255 else ""),
                        ours * scale,
                        shown(None if peers[0] is None else peers[0] * scale),
                        shown(None if peers[1] is None else peers[1] * scale),
                        shown(over),
                        fed * scale,
                        columns[0],
                        columns[1],
                        ("yes" if met else "NO") if arguments.judge else "-",
                    )
                )
                os.unlink(path)
    return 1 if missed and arguments.judge else 0


if __name__ == "__main__":
    sys.exit(main())
