#!/usr/bin/python3
"""Checks every file under one or more folders with pnmval on a Dask cluster.

    check_tree.py [--scheduler ADDRESS] [--workers N] [--jobs N]
                  [--partition-size N] [--rules RULES] FOLDER...

The files are listed here, on the client, and become a Dask bag of paths,
--partition-size paths a partition; each partition of the bag is checked
on a worker by pnmval.check_many, on --jobs threads, and comes back as
counts by error kind and the invalid files with their messages. Prints:

    files: N
    ok: N                       one line for each kind found: the library's
    sample-over-max-value: N    names of the Error kinds, sorted
    invalid files:
    PATH: MESSAGE               each invalid file, sorted by path

Without --scheduler it starts a LocalCluster of --workers worker processes
(default 4), one thread each; with --scheduler tcp://HOST:8786 it runs on
that cluster, whose workers must see the files at the same paths and have
pnmval installed. The time of the check, without the cluster's start, goes
to standard error. Status 0 when every file is valid, 1 when one is not, 2
for a usage error.
"""

import argparse
import collections
import os
import sys
import time

import dask.bag
import distributed

import pnmval


def list_files(folders):
    """Every regular file under the folders, as absolute paths, sorted."""
    paths = []
    for folder in folders:
        for directory, subdirectories, files in os.walk(os.path.abspath(folder)):
            subdirectories.sort()
            paths.extend(os.path.join(directory, name) for name in sorted(files))
    return paths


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
    """Runs on a worker: one summary for a partition of paths (bytes)."""
    paths = list(paths)
    counts = collections.Counter()
    invalid = []
    for path, result in zip(paths, pnmval.check_many(paths, jobs=jobs, rules=rules)):
        counts[result.error.kind] += 1
        if not result:
            invalid.append((os.fsdecode(path), result.message))
    return [(counts, invalid)]


def check_tree(paths, rules="standard", jobs=None, partition_size=10000):
    """Counts by error kind and the sorted (path, message) of invalid files,
    computed on the current Dask client."""
    counts = collections.Counter()
    invalid = []
    if paths:
        summaries = paths_bag(paths, partition_size).map_partitions(check_partition, rules, jobs).compute()
        for partition_counts, partition_invalid in summaries:
            counts.update(partition_counts)
            invalid.extend(partition_invalid)
    invalid.sort()
    return counts, invalid


def main(argv=None):
    parser = argparse.ArgumentParser(description="Check every file under FOLDERs with pnmval on a Dask cluster.")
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
    # File names and messages may hold bytes that are not UTF-8: written back
    # as those bytes.
    sys.stdout.reconfigure(errors="surrogateescape")

    paths = list_files(arguments.folders)
    if arguments.scheduler:
        client = distributed.Client(arguments.scheduler)
        cluster = None
    else:
        cluster = distributed.LocalCluster(n_workers=arguments.workers, threads_per_worker=1, processes=True,
                                           dashboard_address=None)
        client = distributed.Client(cluster)
    try:
        start = time.perf_counter()
        counts, invalid = check_tree(paths, arguments.rules, arguments.jobs, arguments.partition_size)
        elapsed = time.perf_counter() - start
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

    print(f"files: {len(paths)}")
    for kind in sorted(counts):
        print(f"{kind}: {counts[kind]}")
    print("invalid files:")
    for path, message in invalid:
        print(f"{path}: {message}")
    rate = len(paths) / elapsed if elapsed > 0 else 0.0
    print(f"checked {len(paths)} files in {elapsed:.3f} s: {rate:.0f} files/s", file=sys.stderr)
    return 1 if invalid else 0


if __name__ == "__main__":
    sys.exit(main())
