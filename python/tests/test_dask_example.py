"""examples/dask/check_tree.py on a LocalCluster of two worker processes,
over a tree of valid and invalid files, its counts and list of invalid files
against pnmval.check_path on each file."""

import base64
import collections
import json
import os
import re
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


# The tree against pnmval -r: each row a name (bytes, below the tree), what
# stands there, and its contents or target. "file" rows are regular files.
ODD_TREE = [
    # name, kind, contents or link target, checked by pnmval -r
    (b"a-valid.pgm", "file", IMAGES["valid"], True),
    (b"b-over.PGM", "file", IMAGES["over"], True),  # the ending in any case
    (b"notes.txt", "file", IMAGES["magic"], False),  # not an image's name
    (b"pgm", "file", IMAGES["magic"], False),
    (b".pgm", "file", IMAGES["magic"], True),
    (b"fifo.pgm", "fifo", None, False),  # never opened: opening it would block
    (b"link.pgm", "link", b"b-over.PGM", False),  # links are never followed
    (b"dangling.pgm", "link", b"no-such-file.pgm", False),
    (b"linked-folder", "link", b"sub", False),
    (b"sub/inner.ppm", "file", IMAGES["short"], True),
    (b"sub/deeper/x.pbm", "file", IMAGES["long"], True),
    (b"sub.pgm", "file", IMAGES["empty"], True),  # after sub/ in bytewise order
    (b"new\nline.pgm", "file", IMAGES["over"], True),
    (b"back\\slash.pgm", "file", IMAGES["short"], True),
    (b"tab\tand\rreturn.pnm", "file", IMAGES["magic"], True),
    (b"caf\xe9.pgm", "file", IMAGES["over"], True),  # not UTF-8
    (b"esc-\x1b[31m-red.pgm", "file", IMAGES["short"], True),  # a control byte
    (b"message-esc.pgm", "file", b"P2\n1 1\n255\n\x1b]0;TITLE\x07\n", True),  # one in the message
    (b"message-backslash.pgm", "file", b"P2\n1 1\n255\na\\b\n", True),  # written as it is
    (b"both\\.pgm", "file", b"P2\n1 1\n255\na\\b\n", True),  # escaped with the name's
]


def _pnmval_program():
    """pnmval of the build tree whose python/ folder holds the package."""
    program = os.environ.get("PNMVAL_BATCH_PROGRAM")
    if program:
        return program
    package = os.path.dirname(os.path.abspath(pnmval.__file__))
    program = os.path.join(os.path.dirname(os.path.dirname(package)), "batch", "pnmval")
    if not os.access(program, os.X_OK):
        pytest.fail(f"no pnmval program at {program}: set PNMVAL_BATCH_PROGRAM")
    return program


@pytest.fixture(scope="module")
def odd_tree_runs(tmp_path_factory, source_dir):
    """The example and pnmval -r (text with -q, and JSON) on one tree of
    odd entries: their outputs, run once for every row's test."""
    tree = os.fsencode(str(tmp_path_factory.mktemp("odd") / "tree"))
    for name, kind, data, _ in ODD_TREE:
        path = os.path.join(tree, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if kind == "file":
            with open(path, "wb") as file:
                file.write(data)
        elif kind == "fifo":
            os.mkfifo(path)
        else:
            os.symlink(data, path)
    program = _pnmval_program()
    example = subprocess.run(
        [sys.executable, str(source_dir / "examples" / "dask" / "check_tree.py"), "--workers", "2",
         "--partition-size", "3", os.fsdecode(tree)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240,
    )
    text = subprocess.run([program, "-r", "-q", tree], stdout=subprocess.PIPE, timeout=60)
    json_lines = subprocess.run([program, "-r", "--format=json", tree], stdout=subprocess.PIPE, timeout=60)
    return tree, example, text, json_lines


def _invalid_records(output):
    lines = output.split(b"\n")
    return lines[lines.index(b"invalid files:") + 1 : -1]


def test_odd_tree_counts_and_status_as_pnmval(odd_tree_runs):
    _, example, text, json_lines = odd_tree_runs
    assert example.returncode == text.returncode == 1, example.stderr.decode(errors="replace")
    records = [json.loads(line) for line in json_lines.stdout.splitlines()]
    assert len(records) == sum(checked for *_, checked in ODD_TREE)
    lines = example.stdout.split(b"\n")
    split = lines.index(b"invalid files:")
    assert lines[0] == b"files: %d" % len(records)
    counts = dict(line.decode().rsplit(": ", 1) for line in lines[1:split])
    assert {kind: int(count) for kind, count in counts.items()} == collections.Counter(r["error"] for r in records)
    # The same records in the same order.
    assert _invalid_records(example.stdout) == text.stdout.split(b"\n")[:-1]


@pytest.mark.parametrize("name, kind, data, checked", ODD_TREE, ids=[repr(row[0])[2:-1] for row in ODD_TREE])
def test_odd_tree_entry_as_pnmval(odd_tree_runs, name, kind, data, checked):
    tree, example, text, json_lines = odd_tree_runs
    path = os.path.join(tree, name)

    def mine(records):  # the records of this entry: its name, escaped or not
        escaped = path.replace(b"\\", b"\\\\").replace(b"\n", b"\\n").replace(b"\r", b"\\r").replace(b"\t", b"\\t")
        escaped = re.sub(rb"[\x00-\x1f\x7f]", lambda m: b"\\x%02x" % m.group()[0], escaped)
        return [r for r in records if r.startswith(path + b": ") or r.startswith(b"\\" + escaped + b": ")]

    def json_name(record):
        return base64.b64decode(record["name_base64"]) if "name_base64" in record else record["name"].encode()

    in_json = [r for r in (json.loads(line) for line in json_lines.stdout.splitlines()) if json_name(r) == path]
    assert len(in_json) == (1 if checked else 0)
    ours = mine(_invalid_records(example.stdout))
    assert ours == mine(text.stdout.split(b"\n"))
    if checked and not in_json[0]["valid"]:
        assert len(ours) == 1
        # One line, and no control byte of the name or the message written raw.
        assert not re.search(rb"[\x00-\x1f\x7f]", ours[0]), ours[0]


def _closed_port():
    """A TCP port of this machine bound but not listening: a connection to
    it is refused, and no one else takes it while the socket is open."""
    import socket

    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind(("127.0.0.1", 0))
    return sock


@pytest.mark.parametrize(
    "arguments, want",
    [
        (["--workers", "0", "."], "check_tree.py: --workers, --jobs and --partition-size must be at least 1"),
        (["--rules", "strict", "."], "check_tree.py: argument --rules: invalid choice"),
        ([], "check_tree.py: the following arguments are required: FOLDER"),
        (["no-such-folder"], "check_tree.py: no-such-folder: not a folder"),
        (["--scheduler", "tcp://127.0.0.1:PORT", "."], "check_tree.py: cannot reach the scheduler tcp://127.0.0.1:PORT: "),
        (["--scheduler", "nonsense://x", "."], "check_tree.py: cannot reach the scheduler nonsense://x: "),
    ],
    ids=["usage", "rules", "no-folder", "not-a-folder", "refused", "bad-address"],
)
def test_check_tree_failure_is_status_2_in_one_line(tmp_path, source_dir, arguments, want):
    """A usage error, or a scheduler that cannot be reached: status 2 and
    one line on standard error, never a traceback and never status 1 (an
    invalid file's)."""
    sock = _closed_port()
    with sock:
        port = str(sock.getsockname()[1])
        arguments = [a.replace("PORT", port) for a in arguments]
        want = want.replace("PORT", port)
        # Dask's connect timeout made short: a refused connection is tried
        # again until it passes.
        environment = dict(os.environ, DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT="2s")
        run = subprocess.run(
            [sys.executable, str(source_dir / "examples" / "dask" / "check_tree.py"), *arguments],
            cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120, env=environment,
        )
    err = run.stderr.decode(errors="replace")
    assert run.returncode == 2, err
    assert run.stdout == b""
    assert err.count("\n") == 1 and err.endswith("\n"), err
    assert err.startswith(want), err
