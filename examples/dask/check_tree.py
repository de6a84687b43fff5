#!/usr/bin/python3
r"""Checks the files under one or more folders with pnmval on a Dask cluster.

    check_tree.py [--scheduler ADDRESS] [--workers N] [--jobs N]
                  [--partition-size N] [--rules RULES] FOLDER...

It checks the files `pnmval -r FOLDER...` checks, and no other: every
regular file below each FOLDER whose name ends in .pbm, .pgm, .ppm or .pnm
(any case), each folder's entries in bytewise order; a symbolic link below
a FOLDER is never followed, and what is not a regular file (a FIFO, a
socket, a device) is never opened. The files are listed here, on the
client, and become a Dask bag of paths, --partition-size paths a partition;
each partition of the bag is checked on a worker by pnmval.check_many, on
--jobs threads, and comes back as counts by error kind and its invalid
files with their messages. Prints:

    files: N                    the records pnmval -r writes
    ok: N                       one line for each kind found: the library's
    sample-over-max-value: N    names of the Error kinds, sorted
    invalid files:
    PATH: MESSAGE               each invalid file, as pnmval -r -q writes it

The invalid files' records are those of `pnmval -r -q FOLDER...`, byte for
byte and in its order: a folder that cannot be read is one (Cannot open
directory: ...), and a record whose name holds a backslash or a control
byte, or whose message a control byte, begins with a backslash and has
them escaped (\\, \n, \r, \t, \xHH for the other bytes below 0x20 and
0x7f), so that one record is always one line and no byte of a file reaches
the terminal raw.

Without --scheduler it starts a LocalCluster of --workers worker processes
(default 4), one thread each; with --scheduler tcp://HOST:8786 it runs on
that cluster, whose workers must see the files at the same paths (a name
relative to the client's folder is sent made absolute) and have pnmval
installed. The time of the check, without the cluster's start, goes to
standard error. Status 0 when every file is valid, 1 when one is not, 2
for a usage error (a FOLDER that is not a folder included) or a cluster
that cannot be reached or started, or is lost during the check: then one
line on standard error, "check_tree.py: ...", and no traceback. How long a
connection is tried is Dask's setting distributed.comm.timeouts.connect
(30 s; DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT=5s in the environment).
"""

import argparse
import collections
import os
import sys
import time

import dask.bag
import distributed

import pnmval


# pnmval holds no path of PATH_MAX bytes or more: its record shows the first
# PATH_MAX bytes and "...".
PATH_MAX = 4096
IMAGE_ENDINGS = (b".pbm", b".pgm", b".ppm", b".pnm")


class Report:
    """A record of the walk itself, in the place pnmval -r writes it."""

    def __init__(self, name, kind, message, truncated=False):
        self.name, self.kind, self.message, self.truncated = name, kind, message, truncated


def _folder_report(path, error, what):
    failure = pnmval.Error.OPEN if what == "open" else pnmval.Error.READ
    return Report(path, failure.kind, pnmval.folder_message(failure, error.errno))


def _read_folder(path, items):
    """The folder's subfolders and image files as (name, is_folder), sorted
    bytewise; a Report in items when it cannot be opened or read whole."""
    entries = []
    try:
        scan = os.scandir(path)
    except OSError as error:
        items.append(_folder_report(path, error, "open"))
        return entries
    with scan:
        try:
            for entry in scan:
                # Asked of the entry itself, never of what a link points to.
                if entry.is_dir(follow_symlinks=False):
                    entries.append((entry.name, True))
                elif entry.is_file(follow_symlinks=False) and entry.name[-4:].lower() in IMAGE_ENDINGS:
                    entries.append((entry.name, False))
        except OSError as error:
            # What was read before the error is walked still.
            items.append(_folder_report(path, error, "read"))
    entries.sort()
    return entries


def walk(folder, items):
    """Appends to items what pnmval -r walks below folder (bytes): the path
    of each file to check, and a Report for each folder it cannot read and
    each name too long to hold, depth first."""
    stack = [(folder, iter(_read_folder(folder, items)))]
    while stack:
        directory, entries = stack[-1]
        entry = next(entries, None)
        if entry is None:
            stack.pop()
            continue
        name, is_folder = entry
        path = directory + name if directory.endswith(b"/") else directory + b"/" + name
        if len(path) >= PATH_MAX:
            items.append(Report(path[:PATH_MAX], pnmval.Error.OPEN.kind, b"File name too long", truncated=True))
        elif is_folder:
            stack.append((path, iter(_read_folder(path, items))))
        else:
            items.append(path)


def list_files(folders):
    """What pnmval -r checks below the folders (each a str or bytes that
    names a folder), in its order: each file's path (bytes, as the folder
    was named) and a Report for what it reports without checking."""
    items = []
    for folder in folders:
        walk(os.fsencode(folder), items)
    return items


_ESCAPES = {ord("\\"): b"\\\\", ord("\n"): b"\\n", ord("\r"): b"\\r", ord("\t"): b"\\t"}


def _escaped(data):
    return b"".join(
        _ESCAPES.get(byte, b"\\x%02x" % byte) if byte in _ESCAPES or byte < 0x20 or byte == 0x7F else bytes((byte,))
        for byte in data
    )


def _holds_control(data):
    return any(byte < 0x20 or byte == 0x7F for byte in data)


def record(name, message, truncated=False):
    """The line pnmval writes for an invalid file, without its line feed.

    A record whose name holds a backslash or a control byte (DEL included),
    or whose message holds a control byte, begins with a backslash and has
    each backslash and control byte of both escaped; every other byte, those
    that are not UTF-8 included, stays as it is, and so does a backslash of
    a message in a record that is not escaped."""
    if b"\\" in name or _holds_control(name) or _holds_control(message):
        return b"\\" + _escaped(name) + (b"..." if truncated else b"") + b": " + _escaped(message)
    return name + (b"..." if truncated else b"") + b": " + message


def paths_bag(paths, partition_size):
    """A Dask bag of the paths, partition_size paths a partition.

    Each partition travels to its worker as one block of bytes, the paths
    joined by NULs, and is split there: Dask examines every str of a task's
    data as a possible key, which made a bag of 100,000 paths from a list of
    str take seconds to reach the workers.
    """
    blocks = [
        b"\0".join(os.fsencode(path) for path in paths[start : start + partition_size])
        for start in range(0, len(paths), partition_size)
    ]
    return dask.bag.from_sequence(blocks, npartitions=len(blocks)).map_partitions(split_blocks)


def split_blocks(blocks):
    """Runs on a worker: the paths of a partition's blocks."""
    return [path for block in blocks for path in block.split(b"\0")]


def check_partition(paths, rules, jobs):
    """Runs on a worker: one summary for a partition of paths (bytes): the
    counts by kind and (position in the partition, message bytes) of each
    invalid file."""
    paths = list(paths)
    counts = collections.Counter()
    invalid = []
    for position, result in enumerate(pnmval.check_many(paths, jobs=jobs, rules=rules)):
        counts[result.error.kind] += 1
        if not result:
            invalid.append((position, result.error, result.message_bytes, result.system_error))
    return [(counts, invalid)]


def _absolute(path):
    # Made absolute without a change of meaning (no .. is folded), for
    # workers whose current folder is another.
    return path if os.path.isabs(path) else os.path.join(os.getcwdb(), path)


def check_tree(items, rules="standard", jobs=None, partition_size=10000):
    """Counts by error kind and the records of the invalid files, in the
    order of items (what list_files gives), computed on the current Dask
    client."""
    counts = collections.Counter()
    paths = [item for item in items if not isinstance(item, Report)]
    invalid_at = {}  # a path's position in paths -> (error, message)
    if paths:
        absolute = [_absolute(path) for path in paths]
        summaries = paths_bag(absolute, partition_size).map_partitions(check_partition, rules, jobs).compute()
        for partition, (partition_counts, partition_invalid) in enumerate(summaries):
            counts.update(partition_counts)
            for position, error, message, system_error in partition_invalid:
                invalid_at[partition * partition_size + position] = (error, message, system_error)
    records = []
    position = 0
    for item in items:
        if isinstance(item, Report):
            counts[item.kind] += 1
            records.append(record(item.name, item.message, item.truncated))
            continue
        if position in invalid_at:
            error, message, system_error = invalid_at[position]
            if error == pnmval.Error.OPEN:
                # Written with the whole name as it was given, which the
                # library's message may cut and which was sent absolute,
                # in the library's words, and the system's reason, as pnmval
                # writes them.
                message = pnmval.cannot_open_message(item)
                if system_error:
                    message += b": " + os.strerror(system_error).encode()
            records.append(record(item, message))
        position += 1
    return counts, records


PROGRAM = "check_tree.py"


class Failure(Exception):
    """A run that cannot go on: its one line, and status 2."""


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        raise Failure(f"{message} (try '{PROGRAM} --help')")


def main(argv=None):
    try:
        return _main(argv)
    except Failure as failure:
        print(f"{PROGRAM}: {failure}", file=sys.stderr)
        return 2


def _reason(error):
    return str(error) or type(error).__name__


def _main(argv):
    parser = _Parser(prog=PROGRAM, description="Check every file under FOLDERs with pnmval on a Dask cluster.")
    parser.add_argument("folders", metavar="FOLDER", nargs="+")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a running scheduler, e.g. tcp://host:8786")
    parser.add_argument("--workers", type=int, default=4, help="worker processes of the LocalCluster (default 4)")
    parser.add_argument("--jobs", type=int, default=None,
                        help="threads of each partition's check (default: the worker's CPUs)")
    parser.add_argument("--partition-size", type=int, default=10000, help="paths in a partition (default 10000)")
    parser.add_argument("--rules", default="standard", choices=pnmval.RULES)
    arguments = parser.parse_args(argv)
    if arguments.workers < 1 or arguments.partition_size < 1 or (arguments.jobs is not None and arguments.jobs < 1):
        parser.error("--workers, --jobs and --partition-size must be at least 1")
    for folder in arguments.folders:
        if not os.path.isdir(folder):
            parser.error(f"{folder}: not a folder")

    items = list_files(arguments.folders)
    cluster = None
    try:
        if arguments.scheduler:
            client = distributed.Client(arguments.scheduler)
        else:
            cluster = distributed.LocalCluster(n_workers=arguments.workers, threads_per_worker=1, processes=True,
                                               dashboard_address=None)
            client = distributed.Client(cluster)
    except (OSError, TimeoutError, ValueError) as error:
        # A scheduler that does not answer, an address that is none; a
        # cluster that cannot start.
        if cluster is not None:
            cluster.close()
        where = f"the scheduler {arguments.scheduler}" if arguments.scheduler else "a local cluster"
        raise Failure(f"cannot reach {where}: {_reason(error)}") from None
    try:
        start = time.perf_counter()
        counts, invalid = check_tree(items, arguments.rules, arguments.jobs, arguments.partition_size)
        elapsed = time.perf_counter() - start
    except (OSError, TimeoutError) as error:
        raise Failure(f"the cluster was lost during the check: {_reason(error)}") from None
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

    files = sum(counts.values())
    out = sys.stdout.buffer
    out.write(b"files: %d\n" % files)
    for kind in sorted(counts):
        out.write(b"%s: %d\n" % (kind.encode(), counts[kind]))
    out.write(b"invalid files:\n")
    for line in invalid:
        out.write(line + b"\n")
    out.flush()
    rate = files / elapsed if elapsed > 0 else 0.0
    print(f"checked {files} files in {elapsed:.3f} s: {rate:.0f} files/s", file=sys.stderr)
    return 1 if invalid else 0


if __name__ == "__main__":
    sys.exit(main())
