"""examples/dask/check_tree.py on a LocalCluster of two worker processes,
over a tree of valid and invalid files, its counts and list of invalid files
against pnmval.check_path on each file."""

import collections
import os
import subprocess
import sys

import pytest

import pnmval

pytest.importorskip("distributed")

IMAGES = {
    "valid": b"P2\n3 2\n255\n0 128 255\n7 8 9\n",
    "over": b"P5 3 1 200 \x00\xc8\xc9",
    "short": b"P6 2 1 255\n\x01\x02\x03",
    "magic": b"P7 1 1 1",
    "empty": b"",
    "long": b"P1\n1 1\n" + b"0" * 80 + b"\n",
}


def test_check_tree_on_two_workers(tmp_path, source_dir):
    tree = tmp_path / "tree"
    expected_counts = collections.Counter()
    expected_invalid = []
    for i in range(120):
        kind = list(IMAGES)[i % len(IMAGES)]
        folder = tree / f"d{i % 4}" / f"e{i % 3}"
        folder.mkdir(parents=True, exist_ok=True)
        path = folder / f"image-{i:03}.pnm"
        path.write_bytes(IMAGES[kind])
    # A name that is not UTF-8, and a folder beside the files.
    odd = os.path.join(os.fsencode(str(tree)), b"caf\xe9.pgm")
    with open(odd, "wb") as file:
        file.write(IMAGES["over"])
    paths = sorted(os.path.join(d, f) for d, _, files in os.walk(os.fsencode(str(tree))) for f in files)
    for path in paths:
        result = pnmval.check_path(path)
        expected_counts[result.error.kind] += 1
        if not result:
            expected_invalid.append(f"{os.fsdecode(path)}: {result.message}")
    expected_invalid.sort()

    run = subprocess.run(
        [sys.executable, str(source_dir / "examples" / "dask" / "check_tree.py"), "--workers", "2",
         "--partition-size", "16", "--jobs", "2", str(tree)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240,
    )
    assert run.returncode == 1, run.stderr.decode(errors="replace")
    lines = run.stdout.decode(errors="surrogateescape").splitlines()
    split = lines.index("invalid files:")
    counts = dict(line.rsplit(": ", 1) for line in lines[1:split])
    assert lines[0] == f"files: {len(paths)}"
    assert {kind: int(count) for kind, count in counts.items()} == dict(expected_counts)
    assert len(expected_counts) == len(IMAGES)  # one kind for each image
    assert lines[split + 1 :] == expected_invalid
    assert b"checked %d files" % len(paths) in run.stderr


def test_check_tree_all_valid(tmp_path, source_dir):
    for i in range(5):
        (tmp_path / f"{i}.pgm").write_bytes(IMAGES["valid"])
    run = subprocess.run(
        [sys.executable, str(source_dir / "examples" / "dask" / "check_tree.py"), "--workers", "2", str(tmp_path)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240,
    )
    assert run.returncode == 0, run.stderr.decode(errors="replace")
    assert run.stdout.decode().splitlines() == ["files: 5", "ok: 5", "invalid files:"]
