"""pnmval's API: the kinds of source, argument errors, file objects, pipes,
threads, check_many, and what a Result and an Error give."""

import _thread
import array
import errno
import io
import itertools
import mmap
import os
import pathlib
import pickle
import pydoc
import select
import threading
import time

import pytest

import pnmval
from pnmval import _pnmval

from conftest import OVER_MAX, VALID, engine_threads, os_thread_ids, settled_engine_threads


# ---- Sources -----------------------------------------------------------------


@pytest.mark.parametrize(
    "make",
    [
        bytes,
        bytearray,
        memoryview,
        lambda data: array.array("B", data),
        lambda data: memoryview(b"xx" + data + b"yy")[2:-2],
        lambda data: io.BytesIO(data),
    ],
    ids=["bytes", "bytearray", "memoryview", "array", "memoryview-slice", "BytesIO"],
)
def test_bytes_like_sources(make):
    assert pnmval.check(make(VALID)) == pnmval.check(VALID)
    assert pnmval.check(make(OVER_MAX)).error == pnmval.Error.SAMPLE_OVER_MAX


def test_mmap_source(images):
    with open(images / "over.pgm", "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        assert pnmval.check(mapped).message == "value 256 in PPM/PGM superior to max value 255"


def test_bytes_io_from_its_position():
    # Left where the check stopped: at the bad sample, the checker's `used`.
    data = io.BytesIO(b"junk" + OVER_MAX + b"rest")
    data.seek(4)
    assert pnmval.check(data).error == pnmval.Error.SAMPLE_OVER_MAX
    checker = pnmval.Checker()
    checker.feed(OVER_MAX)
    assert data.tell() == 4 + checker.used < 4 + len(OVER_MAX)


@pytest.mark.parametrize("kind", [str, pathlib.Path, os.fsencode])
def test_path_kinds(images, kind):
    assert pnmval.check_path(kind(str(images / "valid.pgm"))).valid
    assert pnmval.check_path(kind(str(images / "over.pgm"))).error == pnmval.Error.SAMPLE_OVER_MAX


def test_check_takes_str_and_path_like_as_paths(images):
    assert pnmval.check(str(images / "over.pgm")).error == pnmval.Error.SAMPLE_OVER_MAX
    with os.scandir(images) as entries:
        results = {entry.name: pnmval.check(entry) for entry in entries}
    assert results["valid.pgm"].valid and not results["over.pgm"].valid


def test_missing_file_and_folder_are_results(tmp_path):
    missing = pnmval.check(tmp_path / "none.pgm")
    assert missing.error == pnmval.Error.OPEN and not missing
    assert missing.message == f"Cannot open file {tmp_path / 'none.pgm'}"
    assert missing.system_error == 2  # ENOENT
    folder = pnmval.check(tmp_path)
    assert folder.error == pnmval.Error.READ and folder.message.startswith("Read error: ")


def test_file_name_not_utf8_round_trips(tmp_path):
    name = os.fsencode(str(tmp_path)) + b"/caf\xe9.pgm"
    result = pnmval.check_path(name)
    assert result.error == pnmval.Error.OPEN
    assert result.message_bytes == b"Cannot open file " + name
    assert result.message == "Cannot open file " + name.decode("utf-8", "backslashreplace")
    assert result.message.endswith("/caf\\xe9.pgm")


# ---- Argument errors -----------------------------------------------------------


@pytest.mark.parametrize("source", [None, 3, 2.5, True, object(), ["P1 1 1 1"], memoryview(b"abcd")[::2]])
def test_check_type_errors(source):
    with pytest.raises(TypeError):
        pnmval.check(source)


@pytest.mark.parametrize("path", [None, 3, b"P1".decode, bytearray(b"a")])
def test_check_path_type_errors(path):
    with pytest.raises(TypeError):
        pnmval.check_path(path)


def test_check_arguments_by_keyword():
    assert pnmval.check(source=OVER_MAX, rules="standard").error == pnmval.Error.SAMPLE_OVER_MAX
    assert pnmval.check(b"P2 0 1 255\n", rules="accept-zero").valid
    for call in (
        lambda: pnmval.check(),
        lambda: pnmval.check(VALID, "standard", 3),
        lambda: pnmval.check(VALID, "standard", rules="standard"),
        lambda: pnmval.check(VALID, source=VALID),
        lambda: pnmval.check(VALID, mode="standard"),
    ):
        with pytest.raises(TypeError):
            call()


def test_embedded_nul_in_path_is_value_error():
    with pytest.raises(ValueError):
        pnmval.check("a\0b")


@pytest.mark.parametrize("rules", ["Standard", "", "standard\0", "long_lines", "accept zero"])
def test_unknown_rules_is_value_error(rules):
    with pytest.raises(ValueError):
        pnmval.check(VALID, rules)
    with pytest.raises(ValueError):
        pnmval.check_many([], rules=rules)


@pytest.mark.parametrize("rules", [None, 0, b"standard"])
def test_rules_of_wrong_type(rules):
    with pytest.raises(TypeError):
        pnmval.check(VALID, rules)


def test_rules_change_the_verdict():
    zero = b"P2 0 1 255\n"
    assert pnmval.check(zero).error == pnmval.Error.INVALID_FIELD
    assert pnmval.check(zero, "accept-zero").valid
    long_line = b"P1\n1 1\n" + b"0" * 80 + b"\n"
    assert pnmval.check(long_line, rules="standard").error == pnmval.Error.LINE_TOO_LONG
    assert pnmval.check(long_line, rules="long-lines").valid


def test_text_file_is_type_error(images):
    with open(images / "valid.pgm", encoding="latin-1") as file, pytest.raises(TypeError):
        pnmval.check(file)


def test_closed_file_is_value_error(images):
    file = open(images / "valid.pgm", "rb")
    file.close()
    with pytest.raises(ValueError):
        pnmval.check(file)


# ---- File objects and descriptors ------------------------------------------------


def test_unwritten_bytes_are_flushed_first(tmp_path):
    with open(tmp_path / "image", "w+b") as file:
        file.write(b"P1 2 1\n")
        file.flush()
        file.write(b"0 1\n")  # still in the object's buffer
        file.seek(0)
        assert pnmval.check(file).valid
        assert file.tell() == len(b"P1 2 1\n0 1\n") and file.read() == b""
        file.seek(0)
        assert file.read() == b"P1 2 1\n0 1\n"


def _writer(fd, parts, done):
    try:
        for part in parts:
            os.write(fd, part)
        done.wait(10)
    finally:
        os.close(fd)


def test_pipe_read_as_a_stream():
    # The check returns once the raster is complete, while the writer still
    # holds the pipe open: the GIL is released, or the writer could not run.
    read_end, write_end = os.pipe()
    done = threading.Event()
    writer = threading.Thread(target=_writer, args=(write_end, [VALID[:5], VALID[5:12], VALID[12:] + b"more"], done))
    writer.start()
    try:
        with open(read_end, "rb", buffering=0) as pipe:
            assert not pipe.seekable()
            assert pnmval.check(pipe).valid
    finally:
        done.set()
        writer.join()


def test_pipe_that_ends_early():
    read_end, write_end = os.pipe()
    done = threading.Event()
    done.set()
    writer = threading.Thread(target=_writer, args=(write_end, [VALID[:-4]], done))
    writer.start()
    with open(read_end, "rb") as pipe:
        result = pnmval.check(pipe)
    writer.join()
    assert result.error == pnmval.Error.SHORT_RASTER
    assert result.message == "Incorrect number of values: expected 6, actual 4"


def test_fifo_path_blocks_without_the_gil(tmp_path):
    # check_many opens the FIFO on a worker thread, which waits for a writer:
    # this thread must be able to run meanwhile to be that writer.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    results = []
    checker = threading.Thread(target=lambda: results.extend(pnmval.check_many([fifo], jobs=1)))
    checker.start()
    with open(fifo, "wb") as file:
        file.write(OVER_MAX)
    checker.join(30)
    assert not checker.is_alive()
    assert [result.error for result in results] == [pnmval.Error.SAMPLE_OVER_MAX]


def check_many_by_way(monkeypatch, way, paths):
    """check_many(paths, jobs=1) with PNMVAL_READ set to `way` (none for
    ""); the test is skipped where io_uring is forced and cannot be had."""
    if way:
        monkeypatch.setenv("PNMVAL_READ", way)
    else:
        monkeypatch.delenv("PNMVAL_READ", raising=False)
    try:
        return pnmval.check_many(paths, jobs=1)
    except RuntimeError as error:  # io_uring forced where it cannot be had
        assert way == "uring", error
        pytest.skip(str(error))


def fifo_open_in_a_thread(fifo, seconds=30):
    """Whether a thread of this process holds `fifo` open (in its own
    descriptor table or the process's) within `seconds`."""
    target = os.path.realpath(fifo)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        for task in os.listdir("/proc/self/task"):
            try:
                descriptors = os.listdir(f"/proc/self/task/{task}/fd")
            except (FileNotFoundError, ProcessLookupError):  # ended meanwhile
                continue
            for descriptor in descriptors:
                try:
                    if os.readlink(f"/proc/self/task/{task}/fd/{descriptor}") == target:
                        return True
                except (FileNotFoundError, ProcessLookupError):  # closed, or its thread ended
                    pass
        time.sleep(0.01)
    return False


@pytest.mark.parametrize("way", ["", "threads", "uring", "plain"])
def test_check_many_interrupted_on_a_fifo_no_one_writes(tmp_path, monkeypatch, way):
    # Ctrl-C ends the wait for the result, and closing the run leaves no
    # thread behind: the worker's wait for the FIFO's writer ends, though
    # no one writes the FIFO, and no writer is made for it: another reader
    # of the FIFO, polling it, sees none come and go.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    before = os_thread_ids()
    results = check_many_by_way(monkeypatch, way, [fifo, fifo])
    other_reader = []

    def interrupt():
        # Once the worker waits in the FIFO, opened for reading: a fixed
        # delay may pass before a loaded machine has started it.
        if fifo_open_in_a_thread(fifo):
            other_reader.append(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))
        _thread.interrupt_main()

    interrupter = threading.Thread(target=interrupt)
    interrupter.start()
    with pytest.raises(KeyboardInterrupt):
        next(results)
    interrupter.join()
    try:
        assert other_reader, "the worker never opened the FIFO"
        results.close()
        assert settled_engine_threads(before, 0) == 0
        # No writer came since the other reader opened the FIFO ...
        waiting = select.poll()
        waiting.register(other_reader[0], select.POLLIN)
        assert waiting.poll(0) == []
        # ... where one that does is seen.
        os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
        assert waiting.poll(10_000) == [(other_reader[0], select.POLLHUP)]
    finally:
        for descriptor in other_reader:
            os.close(descriptor)


@pytest.mark.parametrize("way", ["", "threads", "uring", "plain"])
def test_check_many_of_a_fifo_whose_writer_comes_and_goes_at_once(tmp_path, monkeypatch, way):
    # A writer that opens the FIFO as soon as it has a reader (without
    # waiting for one), writes the image and closes it: its bytes are the
    # check's, whichever way reads, never left to a reader that is gone
    # while the check waits for another writer.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    checks = check_many_by_way(monkeypatch, way, [fifo])
    results = []
    checker = threading.Thread(target=lambda: results.extend(checks), daemon=True)
    checker.start()
    deadline = time.monotonic() + 30
    while True:
        try:
            writer = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            break
        except OSError as error:  # no reader yet
            assert error.errno == errno.ENXIO
            # No pause: the writer must come in as soon as any reader is
            # there, the moment a way of reading opens it before its check.
            assert time.monotonic() < deadline, "check_many never opened the FIFO"
    os.write(writer, OVER_MAX)
    os.close(writer)
    checker.join(20)
    if checker.is_alive():
        # Give the waiting check a writer, so that the run ends, and fail.
        with open(fifo, "wb"):
            pass
        checker.join(20)
        pytest.fail("the check waits for another writer: the bytes written were lost")
    assert [result.error for result in results] == [pnmval.Error.SAMPLE_OVER_MAX]


@pytest.mark.parametrize("way", ["", "threads", "uring", "plain"])
def test_check_many_holds_no_descriptor_the_caller_closed(tmp_path, monkeypatch, way):
    # A worker's descriptor table holds none of the caller's: once the
    # caller closes a pipe's write end, its reader sees the end at once,
    # while check_many waits in a FIFO's open.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    read_end, write_end = os.pipe()
    before = os_thread_ids()
    results = []
    checks = check_many_by_way(monkeypatch, way, [fifo])
    checker = threading.Thread(target=lambda: results.extend(checks))
    checker.start()
    try:
        # The worker is in the FIFO's open once it is counted.
        assert settled_engine_threads(before, 1) == 1
        os.close(write_end)
        write_end = -1
        # At once if no worker holds the write end; the deadline only ends
        # a failing test.
        readable, _, _ = select.select([read_end], [], [], 10)
        assert readable == [read_end]
        assert os.read(read_end, 1) == b""
    finally:
        if write_end >= 0:
            os.close(write_end)
        os.close(read_end)
        with open(fifo, "wb") as file:
            file.write(VALID)
        checker.join(30)
    assert not checker.is_alive()
    assert [result.valid for result in results] == [True]


# ---- Threads ---------------------------------------------------------------------


def test_many_threads_at_once(tmp_path):
    inputs = [VALID, OVER_MAX, b"P5 3 1 200 \x00\xc8\xc9", b"P1 3 1\n01", b"P6 1 1 255 \x01\x02\x03" + b"x" * 100]
    for i, data in enumerate(inputs):
        (tmp_path / f"{i}.pnm").write_bytes(data)
    expected = [pnmval.check(data) for data in inputs]
    assert [bool(result) for result in expected] == [True, False, False, False, True]
    failures = []
    start = threading.Barrier(16)

    def work(seed):
        start.wait()
        for round_ in range(300):
            i = (seed + round_) % len(inputs)
            source = [inputs[i], bytearray(inputs[i]), tmp_path / f"{i}.pnm"][round_ % 3]
            if pnmval.check(source) != expected[i]:
                failures.append((seed, round_))

    threads = [threading.Thread(target=work, args=(seed,)) for seed in range(16)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


# ---- check_many --------------------------------------------------------------------


def test_check_many_keeps_the_order(tmp_path):
    names = []
    for i in range(3000):
        data = VALID if i % 7 else OVER_MAX
        if i % 11 == 0:
            data = data[:-3]
        name = tmp_path / f"{i:04}.pgm"
        name.write_bytes(data)
        names.append(name)
    names.append(tmp_path / "missing.pgm")
    expected = [pnmval.check_path(name) for name in names]
    for jobs in (1, 3, 16):
        assert list(pnmval.check_many(names, jobs=jobs)) == expected
    assert list(pnmval.check_many(map(str, names), jobs=4)) == expected
    assert list(pnmval.check_many(iter(names), rules="accept-zero")) == [
        pnmval.check_path(name, "accept-zero") for name in names
    ]


def test_check_many_of_nothing():
    assert list(pnmval.check_many([])) == []


def test_check_many_draws_paths_a_bounded_way_ahead(images):
    drawn = 0

    def paths():
        nonlocal drawn
        for _ in range(200_000):
            drawn += 1
            yield images / "valid.pgm"

    results = pnmval.check_many(paths(), jobs=2)
    furthest = 0
    for consumed, result in enumerate(results, 1):
        assert result.valid
        furthest = max(furthest, drawn - consumed)
        if consumed == 50_000:
            break
    results.close()
    # The engine's window, and what one fill draws past it.
    assert 0 < furthest <= pnmval._PATHS_AHEAD + 1 < 50_000


def test_check_many_stops_its_threads_when_closed(images):
    before = os_thread_ids()
    results = pnmval.check_many(itertools.repeat(images / "valid.pgm"), jobs=4)
    assert next(results).valid
    assert 0 < engine_threads(before) <= 4
    results.close()
    assert settled_engine_threads(before, 0) == 0


def test_check_many_arguments_checked_at_once():
    with pytest.raises(ValueError):
        pnmval.check_many([], jobs=0)
    with pytest.raises(TypeError):
        pnmval.check_many([], jobs=2.0)
    with pytest.raises(TypeError):
        pnmval.check_many([], jobs=True)
    with pytest.raises(TypeError):
        pnmval.check_many(5)


def test_check_many_bad_path_raises_at_its_result(images):
    results = pnmval.check_many([images / "valid.pgm"] * 20 + [42] + [images / "valid.pgm"], jobs=2)
    assert [next(results).valid for _ in range(20)] == [True] * 20  # every result before it
    with pytest.raises(TypeError):
        next(results)


def test_check_many_default_jobs_are_the_cpus_available(images):
    assert pnmval._default_jobs() == len(os.sched_getaffinity(0))
    assert [result.valid for result in pnmval.check_many([images / "valid.pgm"] * 5)] == [True] * 5


# ---- Result and Error ----------------------------------------------------------------


def test_result_fields():
    valid = pnmval.check(b"P5 3 2 1000 " + b"\x03\xe8" * 6)
    assert valid == pnmval.Result(True, pnmval.Error.OK, "", None, 5, 3, 2, 1000, 6, 6, 0)
    assert repr(valid) == "<pnmval.Result valid P5 3x2 max_value=1000>"
    empty = pnmval.check(b"")
    assert empty == pnmval.Result(False, pnmval.Error.FIELD_MISSING, "Value format is missing", None, None, None,
                                  None, None, 0, 0, 0)
    pbm = pnmval.check(b"P1\n2 1\n0 2\n")
    assert (pbm.line, pbm.max_value, pbm.values_read) == (3, 1, 1)
    assert repr(pbm) == "<pnmval.Result invalid PBM_DIGIT: 'invalid character 2 in PBM ASCII at line 3' line=3>"
    assert isinstance(pbm.error, pnmval.Error) and isinstance(pbm.valid, bool)


def test_message_with_nul_and_byte_not_utf8():
    nul = pnmval.check(b"P\0 1 1 1")
    assert nul.message_bytes == b"Second byte equal to \0 and not 1, 2, 3, 4, 5 or 6"
    ff = pnmval.check(b"P3 1 1 255\n1 2 \xff\n")
    assert ff.message_bytes == b"invalid value \xff in PPM/PGM at line 2"
    assert ff.message == "invalid value \\xff in PPM/PGM at line 2"


def test_results_pickle():
    results = [pnmval.check(data) for data in (VALID, OVER_MAX, b"P\xff", b"")]
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        again = pickle.loads(pickle.dumps(results, protocol))
        assert again == results
        assert [type(result) for result in again] == [pnmval.Result] * 4
        assert [repr(result) for result in again] == [repr(result) for result in results]
        assert [bool(result) for result in again] == [True, False, False, False]


def test_error_matches_the_library():
    # _pnmval.ERRORS comes from the header's constants.
    assert [(member.name, member.value) for member in pnmval.Error] == list(_pnmval.ERRORS)
    kinds = ["ok", "cannot-open", "cannot-read", "line-too-long", "field-missing", "bad-magic-number",
             "invalid-field", "max-value-over-bound", "short-raster", "sample-over-max-value", "bad-pbm-digit",
             "invalid-sample", "bad-argument", "out-of-memory", "over-limit", "interrupted", "buffer-too-small"]
    assert [member.kind for member in pnmval.Error] == kinds
    assert _pnmval.error_name(99) == "unknown" and _pnmval.error_name(2**70) == "unknown"


def test_error_kinds_are_the_library_s_everywhere():
    # The kinds come from the header at build time: the library names each
    # of them and no more, and the stub's Error has the same members.
    import ast

    count = len(pnmval.Error)
    assert [_pnmval.error_name(number) != "unknown" for number in range(count + 1)] == [True] * count + [False]
    stub = ast.parse((pathlib.Path(pnmval.__file__).parent / "__init__.pyi").read_text())
    (error_class,) = [node for node in stub.body if isinstance(node, ast.ClassDef) and node.name == "Error"]
    members = [(node.targets[0].id, node.value.value) for node in error_class.body if isinstance(node, ast.Assign)]
    assert members == [(member.name, member.value) for member in pnmval.Error]
    # The rule names likewise.
    assert [_pnmval.rules_from_name(name) for name in pnmval.RULES] == list(range(len(pnmval.RULES)))
    with pytest.raises(ValueError, match="'standard', 'accept-zero' or 'long-lines'"):
        pnmval.check(VALID, "strict")


def test_cannot_open_message_is_the_librarys_whole(tmp_path):
    short = tmp_path / "none.pgm"
    assert pnmval.cannot_open_message(short) == pnmval.check_path(short).message_bytes
    long = bytes(tmp_path) + b"/" + b"n" * 250 + b"\xff.pgm"
    missing = pnmval.check_path(long)
    whole = pnmval.cannot_open_message(long)
    assert whole == b"Cannot open file " + long
    assert len(missing.message_bytes) < len(whole) and whole.startswith(missing.message_bytes)
    with pytest.raises(TypeError):
        _pnmval.cannot_open_message("not bytes")


def test_folder_messages_are_the_librarys(tmp_path):
    assert pnmval.folder_message(pnmval.Error.OPEN, errno.EACCES) == b"Cannot open directory: Permission denied"
    assert pnmval.folder_message(pnmval.Error.READ, errno.EIO) == b"Cannot read directory: Input/output error"
    assert pnmval.folder_message(pnmval.Error.READ, errno.EISDIR) == b"Is a directory"
    # The check of a folder by name is the library's read error, whose errno
    # words a front end's "Is a directory".
    named = pnmval.check_path(tmp_path)
    assert (named.error, named.system_error) == (pnmval.Error.READ, errno.EISDIR)
    for wrong in (pnmval.Error.OK, pnmval.Error.SHORT_RASTER):
        with pytest.raises(ValueError):
            pnmval.folder_message(wrong, errno.EIO)


def test_versions():
    assert pnmval.library_version == _pnmval.HEADER_VERSION
    assert pnmval.__version__ == _pnmval.HEADER_VERSION
    assert [int(part) for part in pnmval.__version__.split(".")] >= [1, 3, 0]


def test_help_tells_the_whole_api():
    text = pydoc.render_doc(pnmval, renderer=pydoc.plaintext)
    for name in pnmval.__all__:
        assert name in text
    for word in ["check_many", "jobs", "sched_getaffinity", "backslashreplace", "accept-zero", "long-lines",
                 "fileno", "TypeError", "ValueError", "message_bytes", "values_expected", "LINE_TOO_LONG"]:
        assert word in text, word
    for function in (pnmval.check, pnmval.check_path, pnmval.check_many):
        assert function.__doc__


def test_stubs_name_the_api():
    import ast

    stub = ast.parse((pathlib.Path(pnmval.__file__).parent / "__init__.pyi").read_text())
    names = {node.name for node in stub.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    names |= {node.target.id for node in stub.body if isinstance(node, ast.AnnAssign)}
    assert names >= set(pnmval.__all__)
    assert (pathlib.Path(pnmval.__file__).parent / "py.typed").exists()


def test_doc_example_runs():
    import doctest

    failures, attempted = doctest.testmod(pnmval)
    assert attempted > 0 and failures == 0


def _p5_of_size(size, bad=False):
    """A P5 of exactly `size` bytes, one row; with `bad`, its last sample over max."""
    width = size - len(b"P5 0000 1 200\n")
    data = b"P5 %04d 1 200\n" % width + b"\x07" * width
    return data[:-1] + (b"\xc9" if bad else b"\x07")


@pytest.mark.parametrize("way", ["uring", "threads", "plain"])
def test_check_many_same_results_in_each_way_of_reading(tmp_path, monkeypatch, way):
    # Around the io_uring way's first read (8 KiB), and what it passes on to
    # the path entry: a folder, a missing name, a name too long for any call.
    names = []
    for size in (200, 8191, 8192, 8193, 20000):
        for bad in (False, True):
            name = tmp_path / f"{size}-{bad}.pgm"
            name.write_bytes(_p5_of_size(size, bad))
            names.append(name)
    (tmp_path / "short.pgm").write_bytes(_p5_of_size(8192)[:-1])
    names += [tmp_path / "short.pgm", tmp_path, tmp_path / "missing.pgm", b"x" * 5000]
    expected = [pnmval.check_path(name) for name in names]
    assert sum(1 for result in expected if result) == 5
    monkeypatch.setenv("PNMVAL_READ", way)
    try:
        got = list(pnmval.check_many(names, jobs=1))
    except RuntimeError as error:
        assert way == "uring" and "io_uring cannot be used" in str(error)
        pytest.skip(str(error))
    assert got == expected
    assert list(pnmval.check_many(names * 200, jobs=4)) == expected * 200


def test_check_many_unknown_way_of_reading(monkeypatch):
    monkeypatch.setenv("PNMVAL_READ", "mmap")
    with pytest.raises(RuntimeError, match="PNMVAL_READ must be uring, threads or plain, not 'mmap'"):
        list(pnmval.check_many([]))
