"""Shared fixtures of the pnmval package's tests.

ctest runs them with PYTHONPATH naming the build tree's python/ folder,
PNMVAL_CASE_TABLE_DUMP the case_table_dump program and PNMVAL_SOURCE_DIR
the source tree.
"""

import json
import os
import subprocess
import threading
import time
from pathlib import Path

import pytest

SOURCE_DIR = Path(os.environ.get("PNMVAL_SOURCE_DIR", Path(__file__).resolve().parents[2]))


def load_case_table():
    """The rows of the case table, with the library's own result per rules."""
    program = os.environ.get("PNMVAL_CASE_TABLE_DUMP")
    if not program:
        raise RuntimeError("PNMVAL_CASE_TABLE_DUMP must name the case_table_dump program (ctest sets it)")
    # Without the ASan runtime that the sanitizer build preloads into Python:
    # the program has its own linked in.
    environment = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    output = subprocess.run([program], check=True, stdout=subprocess.PIPE, env=environment).stdout
    rows = json.loads(output)
    for row in rows:
        row["input"] = bytes.fromhex(row["input"])
        row["table"]["message"] = bytes.fromhex(row["table"]["message"])
        for result in row["library"].values():
            result["message"] = bytes.fromhex(result["message"])
    return rows


def os_thread_ids():
    """The ids of this process's threads, the engine's among them, but not
    io_uring's own workers (iou-wrk-N), which the kernel ends in its own time."""
    ids = set()
    for task in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{task}/comm", "rb") as file:
                if not file.read().startswith(b"iou-"):
                    ids.add(int(task))
        except (FileNotFoundError, ProcessLookupError):  # ended meanwhile: before the open, or after it
            pass
    return ids


def engine_threads(before):
    """The threads started since `before` (what os_thread_ids() gave) that
    are not Python's: the engine's. A thread of an earlier test that ends
    meanwhile changes nothing here, as it does a count."""
    python = {thread.native_id for thread in threading.enumerate()}
    return len(os_thread_ids() - before - python)


def settled_engine_threads(before, count, seconds=30):
    """engine_threads(before) once it is `count`, or what it is after
    `seconds`: a thread starts, or ends once joined, in the system's time."""
    deadline = time.monotonic() + seconds
    while engine_threads(before) != count and time.monotonic() < deadline:
        time.sleep(0.01)
    return engine_threads(before)


# A valid image and one with a sample over its max value.
VALID = b"P2\n3 2\n255\n0 128 255\n7 8 9\n"
OVER_MAX = b"P2\n3 2\n255\n0 128 255\n7 256 9\n"


@pytest.fixture
def images(tmp_path):
    """A valid and an invalid file, by name."""
    (tmp_path / "valid.pgm").write_bytes(VALID)
    (tmp_path / "over.pgm").write_bytes(OVER_MAX)
    return tmp_path


@pytest.fixture(scope="session")
def source_dir():
    return SOURCE_DIR


def waiting_in_the_kernel(thread_id):
    """True while the thread sleeps in the kernel on anything but a lock
    (a read, a poll, a FIFO's open)."""
    try:
        with open(f"/proc/self/task/{thread_id}/wchan") as file:
            wchan = file.read().strip()
        with open(f"/proc/self/task/{thread_id}/stat") as file:
            state = file.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return False
    return state == "S" and wchan not in ("", "0") and "futex" not in wchan


def send_when_waiting(thread_id, signal_number, deadline=10.0):
    """Sends the signal to this process once the thread waits in the
    kernel (or after `deadline` seconds)."""

    def send():
        end = time.monotonic() + deadline
        while time.monotonic() < end and not waiting_in_the_kernel(thread_id):
            time.sleep(0.005)
        os.kill(os.getpid(), signal_number)

    sender = threading.Thread(target=send)
    sender.start()
    return sender
