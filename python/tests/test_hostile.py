"""The module against hostile and careless callers: Python code run in the
middle of a call (__fspath__, a file object's methods) that changes what the
call holds, check_many's results before a failure and its bounds, and
subinterpreters. Run under AddressSanitizer in the sanitizer build."""

import io
import itertools
import os
import pickle
import subprocess
import sys

import pytest

import pnmval
from pnmval import _pnmval

from conftest import OVER_MAX, VALID, engine_threads, os_thread_ids, settled_engine_threads


# ---- Python code that changes what a call holds ---------------------------------


class ClearsItsList:
    """A path whose __fspath__ empties the list that holds it."""

    def __init__(self, holder, path):
        self.holder, self.path = holder, path

    def __fspath__(self):
        self.holder.clear()
        return os.fspath(self.path)


def test_check_many_list_emptied_by_fspath(images):
    # The list's iterator meets an empty list after the path that emptied
    # it: the paths drawn before are checked, and nothing else is read.
    paths = [images / "over.pgm"] * 3 + [images / "valid.pgm"] * 40
    for jobs in (1, 3):
        holder = list(paths)
        holder.insert(1, ClearsItsList(holder, images / "valid.pgm"))
        expected = [pnmval.check_path(path) for path in [paths[0], images / "valid.pgm"]]
        assert list(pnmval.check_many(holder, jobs=jobs)) == expected
        assert holder == []


def test_many_run_called_again_from_a_path(images):
    # A path's __fspath__ that calls the run that is drawing it is refused,
    # and the refusal ends the paths like any error of a path.
    run = _pnmval.Many(2, 0)

    class CallsTheRun:
        def __fspath__(self):
            run.fill(iter([images / "valid.pgm"]))
            return os.fspath(images / "valid.pgm")

    assert run.fill(iter([images / "over.pgm", CallsTheRun(), images / "valid.pgm"])) is True
    results = []
    while taken := run.take():
        results.extend(taken)
    assert [result.error for result in results] == [pnmval.Error.SAMPLE_OVER_MAX]
    assert type(run.failure()) is RuntimeError
    run.close()
    with pytest.raises(ValueError):
        run.take()


def test_check_many_paths_that_empty_their_chunk(images):
    # check_many's chunks are lists of its own; a path that finds its chunk
    # (the only list that holds it: the paths are a tuple) and empties it
    # changes nothing.
    import gc

    class ClearsItsChunk:
        def __fspath__(self):
            for holder in gc.get_referrers(self):
                if type(holder) is list:
                    holder.clear()
            return os.fspath(images / "over.pgm")

    paths = tuple(ClearsItsChunk() if i % 5 == 0 else images / "valid.pgm" for i in range(100))
    results = list(pnmval.check_many(paths, jobs=3))
    assert [result.valid for result in results] == [i % 5 != 0 for i in range(100)]


class FileObject(io.RawIOBase):
    """A binary file object over a real file whose methods may misbehave."""

    def __init__(self, path, **changes):
        self.file = open(path, "rb", buffering=0)
        self.changes = changes

    def fileno(self):
        if "fileno" in self.changes:
            return self.changes["fileno"](self)
        return self.file.fileno()

    def seekable(self):
        if "seekable" in self.changes:
            return self.changes["seekable"](self)
        return True

    def tell(self):
        if "tell" in self.changes:
            return self.changes["tell"](self)
        return self.file.tell()

    def readinto(self, buffer):
        return self.file.readinto(buffer)

    def seek(self, position, whence=io.SEEK_SET):
        return self.file.seek(position, whence)

    def close(self):
        self.file.close()
        super().close()


class Index:
    def __init__(self, value, then=None):
        self.value, self.then = value, then

    def __index__(self):
        if self.then:
            self.then()
        return self.value


def _raise(error):
    raise error


@pytest.mark.parametrize(
    "changes, expected",
    [
        ({}, pnmval.Error.OK),
        # A file object is read with readinto: its fileno() is never asked.
        ({"fileno": lambda f: "3"}, pnmval.Error.OK),
        ({"fileno": lambda f: -1}, pnmval.Error.OK),
        ({"fileno": lambda f: -1, "seekable": lambda f: False}, pnmval.Error.OK),
        ({"fileno": lambda f: 2**40}, pnmval.Error.OK),
        ({"fileno": lambda f: _raise(io.UnsupportedOperation("no fileno"))}, pnmval.Error.OK),
        ({"fileno": lambda f: _raise(RuntimeError("fileno"))}, pnmval.Error.OK),
        ({"seekable": lambda f: _raise(RuntimeError("seekable"))}, RuntimeError),
        ({"seekable": lambda f: Index(0)}, pnmval.Error.OK),  # any object's truth
        # tell() gives the position that the object is sought to after the
        # image: start + the bytes the image took.
        ({"tell": lambda f: Index(0)}, pnmval.Error.OK),
        ({"tell": lambda f: Index(3)}, pnmval.Error.OK),
        ({"tell": lambda f: "0"}, TypeError),
        ({"tell": lambda f: 2**70}, OverflowError),  # seek's
        ({"tell": lambda f: -5}, OSError),
        # The file closed by Python code during the call.
        ({"tell": lambda f: Index(0, then=f.file.close)}, ValueError),
    ],
    ids=["plain", "fileno-str", "fileno-negative", "fileno-negative-stream", "fileno-huge", "no-fileno", "fileno-raises", "seekable-raises",
         "seekable-object", "tell-index", "tell-index-3", "tell-str", "tell-huge", "tell-negative",
         "closed-in-index"],
)
def test_file_objects_that_misbehave(images, changes, expected):
    file = FileObject(images / "valid.pgm", **changes)
    try:
        if isinstance(expected, pnmval.Error):
            result = pnmval.check(file)
            assert type(result) is pnmval.Result and result.error == expected
            if "tell" not in changes:
                assert file.file.tell() == len(VALID)  # right after the image
        else:
            with pytest.raises(expected):
                pnmval.check(file)
    finally:
        file.close()


def test_bytes_io_past_its_end_and_subclassed():
    data = io.BytesIO(VALID)
    data.seek(100)
    assert pnmval.check(data).error == pnmval.Error.FIELD_MISSING
    assert data.tell() == 100

    class Tells(io.BytesIO):
        def tell(self):
            self.write(b"grown")  # an exported buffer: BytesIO refuses to resize
            return 0

    with pytest.raises(BufferError):
        pnmval.check(Tells(VALID))
    # The buffer was released: the object can be written again.
    again = Tells(VALID)
    with pytest.raises(BufferError):
        pnmval.check(again)
    again.seek(0)
    io.BytesIO.write(again, b"P1")
    assert again.getvalue().startswith(b"P1")


# ---- check_many: the results before a failure, and its bounds -----------------------


def _until_raised(results):
    """The results yielded, and the exception that ended them."""
    got = []
    with pytest.raises(Exception) as raised:
        for result in results:
            got.append(result)
    return got, raised.value


class Refused(Exception):
    pass


def _raising_at(count, path):
    for _ in range(count - 1):
        yield path
    raise Refused(f"item {count}")


@pytest.mark.parametrize("jobs", [1, 4])
@pytest.mark.parametrize(
    "make, good, error",
    [
        (lambda p: [p, p, 42, p], 2, TypeError),
        (lambda p: [p] * 5000 + [42] + [p] * 10, 5000, TypeError),
        (lambda p: [p] * 7 + [None], 7, TypeError),
        (lambda p: _raising_at(50, p), 49, Refused),
        (lambda p: _raising_at(1, p), 0, Refused),
        (lambda p: _raising_at(3000, p), 2999, Refused),
    ],
    ids=["42-third", "42-after-5000", "None-last", "raises-at-50", "raises-at-once", "raises-at-3000"],
)
def test_check_many_yields_every_result_before_a_failure(images, jobs, make, good, error):
    results, raised = _until_raised(pnmval.check_many(make(images / "over.pgm"), jobs=jobs))
    assert type(raised) is error
    assert len(results) == good
    assert all(result.error == pnmval.Error.SAMPLE_OVER_MAX for result in results)


def test_check_many_huge_jobs_draws_a_bounded_way_ahead(images):
    drawn = 0

    def paths():
        nonlocal drawn
        for _ in range(10 * pnmval._PATHS_AHEAD):
            drawn += 1
            yield images / "valid.pgm"

    before = os_thread_ids()
    results = pnmval.check_many(paths(), jobs=10**6)
    assert next(results).valid
    assert 0 < drawn <= pnmval._PATHS_AHEAD + 1
    # As pnmval -j: more than 1024 threads count as 1024.
    assert 1 <= engine_threads(before) <= 1024
    results.close()
    assert settled_engine_threads(before, 0) == 0


# ---- Subinterpreters --------------------------------------------------------------


def test_subinterpreter_has_a_module_of_its_own(images):
    testcapi = pytest.importorskip("_testcapi")
    if not hasattr(testcapi, "run_in_subinterp"):
        pytest.skip("_testcapi has no run_in_subinterp")
    path = os.fspath(images / "over.pgm")
    code = f"""if 1:
        import pickle, pnmval
        result = pnmval.check(b"P2 1 1 255 7")
        assert isinstance(result, pnmval.Result) and result.valid, result
        with open({path!r}, "rb") as file:
            assert pnmval.check(file).error == pnmval.Error.SAMPLE_OVER_MAX
        assert pickle.loads(pickle.dumps(result)) == result
        """
    assert testcapi.run_in_subinterp(code) == 0
    assert testcapi.run_in_subinterp(code) == 0
    # The main interpreter's module still makes its own classes, and works
    # after the subinterpreters are gone.
    result = pnmval.check(VALID)
    assert type(result) is pnmval.Result and type(result.error) is pnmval.Error
    assert pickle.loads(pickle.dumps(result)) == result
    with open(images / "over.pgm", "rb") as file:
        assert pnmval.check(file).error == pnmval.Error.SAMPLE_OVER_MAX
    assert [result.valid for result in pnmval.check_many([path] * 3)] == [False] * 3


def test_check_many_short_of_memory_raises_memory_error():
    # The engine's window (some 6 MB) cannot be had under an address-space
    # limit 3 MB above what the interpreter holds: MemoryError, not a crash.
    if "asan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("AddressSanitizer reserves its shadow memory: no address-space limit")
    program = """
import resource
import pnmval
size = next(int(line.split()[1]) for line in open("/proc/self/status") if line.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, ((size + 3072) * 1024, resource.RLIM_INFINITY))
try:
    list(pnmval.check_many([]))
except MemoryError:
    print("MemoryError")
"""
    run = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=60)
    assert (run.returncode, run.stdout) == (0, "MemoryError\n"), run.stderr
