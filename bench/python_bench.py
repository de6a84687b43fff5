#!/usr/bin/python3
"""The Python package's bench, run by bench/python.sh, which builds what it
needs and makes the inputs; every ratio comes from one run, the compared
commands alternating round by round.

- pnmval.check(bytes) on each large file held in memory, against
  bench/memory_timer (libpnmval's memory entry from C on the same bytes):
  goal at most 1.05 x the median, or at most 1 us more where the whole
  check takes less (a binary raster that needs no compare is judged from
  its sizes, in a fraction of a microsecond, so that the call itself is
  all the difference); the ratio of the fastest checks is shown
  beside it, less swayed by other load on the machine;
- pnmval.check_many on the small files against `pnmval -q -j N
  --files0-from=LIST` at the same N, both on the same engine: goal at
  least 0.95 x the files a second;
- pnmval.check on one small file's image as each kind of source (bytes,
  bytes with rules named, a path, a buffered and an unbuffered file object,
  an io.BytesIO, each of the three sought back to the image first): the
  time of one call in ns, reported, no goal; it is
  what the module adds to the library's own check of so few bytes;
- examples/dask/check_tree.py on the small files' folder, a LocalCluster of
  4 worker processes, against `pnmval -q -j 4`: reported, no goal. Its time
  is the check's, as the script reports it, without the cluster's start.

Each figure is the median of the rounds. Exit status 1 when a goal is
missed (not with --quick, whose figures judge nothing).
"""

import argparse
import io
import os
import re
import statistics
import subprocess
import sys
import time
import timeit

import pnmval


def median_seconds(samples):
    return statistics.median(samples)


def bench_memory(timer, files, rounds, checks):
    """For each file: the median and the fastest time of a check from C and
    from Python. Each round, each side reads the file afresh, checks it once
    untimed, then `checks` times."""
    rows = []
    for label, path in files:
        c_times, python_times = [], []
        for _ in range(rounds):
            output = subprocess.run([timer, path, str(checks)], check=True, stdout=subprocess.PIPE).stdout
            c_times.extend(float(line) for line in output.split())
            with open(path, "rb") as file:
                data = file.read()
            assert pnmval.check(data).valid, path
            for _ in range(checks):
                start = time.perf_counter()
                result = pnmval.check(data)
                python_times.append(time.perf_counter() - start)
                assert result.valid
            del data
        rows.append((label, os.path.getsize(path), median_seconds(c_times), median_seconds(python_times),
                     min(c_times), min(python_times)))
    return rows


def bench_calls(path, rounds, calls):
    """For each kind of source of the image in `path`: the median over the
    rounds of the time of one pnmval.check call, in seconds."""
    with open(path, "rb") as file:
        data = file.read()
    with open(path, "rb") as buffered, open(path, "rb", buffering=0) as unbuffered:
        cases = [
            ("bytes", "check(source)", data),
            ("bytes, rules=", "check(source, rules='long-lines')", data),
            ("path", "check(source)", path),
            # A check leaves a file object right after the image: each is
            # sought back to it, and the seek is counted.
            ("file", "source.seek(0); check(source)", buffered),
            ("file, unbuffered", "source.seek(0); check(source)", unbuffered),
            ("io.BytesIO", "source.seek(0); check(source)", io.BytesIO(data)),
        ]
        rows = []
        for label, statement, source in cases:
            if hasattr(source, "seek"):
                source.seek(0)
            assert pnmval.check(source).valid, label
            timer = timeit.Timer(statement, globals={"check": pnmval.check, "source": source})
            rows.append((label, median_seconds([timer.timeit(calls) / calls for _ in range(rounds)])))
    return rows


def bench_many(batch, list_file, paths, jobs_list, rounds):
    rows = []
    for jobs in jobs_list:
        batch_times, python_times = [], []
        for _ in range(rounds):
            start = time.perf_counter()
            subprocess.run([batch, "-q", "-j", str(jobs), f"--files0-from={list_file}"], check=True)
            batch_times.append(time.perf_counter() - start)
            start = time.perf_counter()
            valid = sum(1 for result in pnmval.check_many(paths, jobs=jobs) if result)
            python_times.append(time.perf_counter() - start)
            assert valid == len(paths)
        b, p = median_seconds(batch_times), median_seconds(python_times)
        rows.append((jobs, len(paths) / b, len(paths) / p, b / p))
    return rows


def bench_dask(script, folder, count, batch, list_file, rounds, workers):
    check_times, wall_times, batch_times = [], [], []
    for _ in range(rounds):
        start = time.perf_counter()
        subprocess.run([batch, "-q", "-j", str(workers), f"--files0-from={list_file}"], check=True)
        batch_times.append(time.perf_counter() - start)
        start = time.perf_counter()
        run = subprocess.run([sys.executable, script, "--workers", str(workers), "--jobs", "1", folder],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
        wall_times.append(time.perf_counter() - start)
        match = re.search(rb"checked (\d+) files in ([0-9.]+) s", run.stderr)
        assert match and int(match.group(1)) == count, run.stderr
        check_times.append(float(match.group(2)))
    return (count / median_seconds(batch_times), count / median_seconds(check_times),
            count / median_seconds(wall_times))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--timer", required=True)
    parser.add_argument("--batch", required=True)
    parser.add_argument("--large", nargs=2, action="append", metavar=("LABEL", "FILE"), required=True)
    parser.add_argument("--small-list", required=True, help="the small files' names, each ended by a NUL")
    parser.add_argument("--small-folder", required=True)
    parser.add_argument("--dask-script", required=True)
    parser.add_argument("--jobs", type=int, nargs="+", required=True)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--quick", action="store_true")
    arguments = parser.parse_args()

    with open(arguments.small_list, "rb") as file:
        paths = [os.fsdecode(name) for name in file.read().split(b"\0") if name]
    missed = False

    def verdict(met):
        nonlocal missed
        if arguments.quick:
            return "-"
        missed |= not met
        return "yes" if met else "NO"

    print(f"pnmval Python bench: Python {sys.version.split()[0]}, libpnmval {pnmval.library_version}, "
          f"{len(os.sched_getaffinity(0))} CPUs, median of {arguments.rounds} rounds")
    if arguments.quick:
        print("  quick run: small inputs, goals not judged")
    print()

    print(f"{'in memory':<12} {'MB':>8} {'C ms':>10} {'Python ms':>10} {'ratio':>7} {'fastest':>8}  goal <= 1.05 (or + 1 us)")
    for label, size, c, python, c_min, python_min in bench_memory(arguments.timer, arguments.large,
                                                                   arguments.rounds, 5):
        ratio = python / c
        print(f"{label:<12} {size / 1e6:8.1f} {c * 1e3:10.4f} {python * 1e3:10.4f} {ratio:7.3f}"
              f" {python_min / c_min:8.3f}  {verdict(ratio <= 1.05 or python - c <= 1e-6)}")
    print()

    print(f"{'one call of check':<20} {'ns':>8}   on {os.path.basename(paths[0])}, {os.path.getsize(paths[0])} bytes")
    for label, seconds in bench_calls(paths[0], arguments.rounds, 2000 if arguments.quick else 20000):
        print(f"{label:<20} {seconds * 1e9:8.0f}")
    print()

    print(f"{len(paths)} small files  {'-j':>4} {'pnmval -q':>11} {'check_many':>11} {'ratio':>7}  goal >= 0.95")
    for jobs, batch_rate, python_rate, ratio in bench_many(arguments.batch, arguments.small_list, paths,
                                                           arguments.jobs, arguments.rounds):
        print(f"{'files/s':<18} {jobs:>4} {batch_rate:11.0f} {python_rate:11.0f} {ratio:7.3f}  {verdict(ratio >= 0.95)}")
    print()

    batch_rate, check_rate, wall_rate = bench_dask(arguments.dask_script, arguments.small_folder, len(paths),
                                                   arguments.batch, arguments.small_list,
                                                   max(1, min(arguments.rounds, 3)), 4)
    print(f"Dask, 4 worker processes: {check_rate:.0f} files/s in the check ({check_rate / batch_rate:.2f} x"
          f" pnmval -q -j 4, {batch_rate:.0f} files/s); {wall_rate:.0f} files/s with the cluster's start")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
