"""The upload service on 127.0.0.1, with aiohttp's client, curl and raw
sockets: a valid image, early answers to unpaced clients sending 100 MB
(aiohttp's client and curl, 30 of 30 each), the limit, slow clients beside
a fast one (the timeouts and the bound on uploads in progress), a browser's
form, the access log, and a client that aborts."""

import asyncio
import io
import json
import logging
import os
import shutil
import subprocess
import sys

import aiohttp
import pytest

sys.path.insert(0, os.path.dirname(__file__))
import server  # noqa: E402

# A 100 MB P5 body whose first bad sample (201 over 200) is byte 1024.
BIG_HEADER = b"P5 10000 10000 200\n"
BIG_SIZE = 100_000_000
BAD_AT = 1024
BAD_MESSAGE = "value 201 in PPM/PGM superior to max value 200"
VALID = b"P5 100 100 200\n" + bytes(range(200)) * 50
PNG = b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0"


def run(coroutine):
    return asyncio.run(coroutine)


async def with_service(test, max_values=1_000_000, **settings):
    runner = await server.start("127.0.0.1", 0, max_values, **settings)
    host, port = runner.addresses[0][:2]
    try:
        async with aiohttp.ClientSession() as session:
            # A deadline for a service that never answers.
            return await asyncio.wait_for(test(session, f"http://{host}:{port}/upload", runner.app), 120)
    finally:
        await runner.cleanup()


async def wait_for(predicate, deadline=20.0):
    """Waits, on the loop, until predicate() holds, or fails at the deadline."""
    loop = asyncio.get_running_loop()
    end = loop.time() + deadline
    while not predicate():
        assert loop.time() < end, "the state was not reached in time"
        await asyncio.sleep(0.01)


def big_body(piece=64 * 1024, sent=None):
    """The 100 MB body in 64 KiB pieces, without a pause between them."""

    async def body():
        first = bytearray(BIG_HEADER + bytes(piece - len(BIG_HEADER)))
        first[BAD_AT] = 201
        chunk = bytes(first)
        total = 0
        while total < BIG_SIZE:
            yield chunk
            total += len(chunk)
            if sent is not None:
                sent[0] = total
            chunk = bytes(piece)

    return body()


def test_valid_image_answered_200_with_its_description():
    async def test(session, url, app):
        async with session.post(url, data=VALID) as response:
            return response.status, await response.json()

    status, body = run(with_service(test))
    assert status == 200
    assert body == {
        "valid": True,
        "error": "ok",
        "message": "",
        "format": "P5",
        "width": 100,
        "height": 100,
        "max_value": 200,
        "signature": None,
        "description": "PGM, binary (P5), 100x100, max value 200",
        "received": len(VALID),
    }


def test_bad_byte_at_1_kib_answered_before_1_mib_is_received():
    sent = [0]
    answered_at = []

    async def test(session, url, app):
        try:
            async with session.post(url, data=big_body(sent=sent)) as response:
                answered_at.append(sent[0])
                return response.status, await response.json()
        except aiohttp.ClientError as error:
            pytest.fail(f"no answer: {error!r}, after {sent[0]} bytes sent")

    status, answer = run(with_service(test, max_values=BIG_SIZE))
    assert status == 422
    assert answer["message"] == BAD_MESSAGE
    print(f"answered after {answered_at[0]} bytes sent, {answer['received']} received")
    # Unpaced, the client is ahead of the server by what the sockets hold
    # (a few MB on the loopback): the server answers after its first piece.
    assert answer["received"] < 1024 * 1024
    assert answered_at[0] < BIG_SIZE // 4, f"answered after {answered_at[0]} bytes sent"


def test_early_answers_reach_an_unpaced_aiohttp_client_30_of_30():
    async def test(session, url, app):
        answers = []
        for _ in range(30):
            try:
                async with session.post(url, data=big_body()) as response:
                    answers.append((response.status, (await response.json())["message"]))
            except aiohttp.ClientError as error:
                answers.append(repr(error))
        return answers

    answers = run(with_service(test, max_values=BIG_SIZE))
    assert answers == [(422, BAD_MESSAGE)] * 30


@pytest.mark.skipif(shutil.which("curl") is None, reason="curl is not installed")
def test_early_answers_reach_curl_sending_chunked_30_of_30_and_10_at_once(tmp_path):
    # A sparse 100 MB file, sent chunked as it is read.
    path = tmp_path / "big.pgm"
    with open(path, "wb") as file:
        file.truncate(BIG_SIZE)
        file.write(BIG_HEADER)
        file.seek(BAD_AT)
        file.write(b"\xc9")

    def curl(url):
        return subprocess.Popen(
            ["curl", "-sS", "-X", "POST", "-H", "Transfer-Encoding: chunked", "-T", str(path), "-w", "\n%{http_code}",
             url],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            # Without the ASan runtime that the sanitizer build preloads
            # into Python: curl is not built for it.
            env={name: value for name, value in os.environ.items() if name != "LD_PRELOAD"},
        )

    def answer(process):
        out, err = process.communicate(timeout=60)
        *body, status = out.decode().rsplit("\n", 1)
        if process.returncode != 0 or status != "422":
            return f"curl {process.returncode} {status}: {err.decode().strip()}"
        return json.loads(body[0])["message"]

    async def test(session, url, app):
        loop = asyncio.get_running_loop()
        one_by_one = [await loop.run_in_executor(None, answer, curl(url)) for _ in range(30)]
        at_once = [curl(url) for _ in range(10)]
        return one_by_one, [await loop.run_in_executor(None, answer, process) for process in at_once]

    one_by_one, at_once = run(with_service(test, max_values=BIG_SIZE))
    assert one_by_one == [BAD_MESSAGE] * 30
    assert at_once == [BAD_MESSAGE] * 10


def test_over_the_limit_answered_413_after_the_header():
    header = b"P6 2000 2000 255\n"

    async def body():
        yield header
        # The raster never comes: the answer must not wait for it.
        await asyncio.sleep(30)
        yield bytes(12_000_000)

    async def test(session, url, app):
        async with session.post(url, data=body(), timeout=aiohttp.ClientTimeout(total=10)) as response:
            return response.status, await response.json()

    status, answer = run(with_service(test))
    assert status == 413
    assert answer["error"] == "over-limit"
    assert answer["message"] == "Values 12000000 over the limit 1000000"
    assert answer["received"] == len(header)


# ---- Slow clients ------------------------------------------------------------------


async def raw_upload(port, head_of_body, content_length, then=None):
    """A client of its own: the request's headers and the first bytes of a
    body of `content_length`, then `then(writer, answer)` while the answer
    is read; the answer's status and JSON body."""
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    writer.write(
        b"POST /upload HTTP/1.1\r\nHost: localhost\r\nContent-Type: image/x-portable-anymap\r\n"
        b"Connection: close\r\nContent-Length: %d\r\n\r\n" % content_length + head_of_body
    )
    await writer.drain()
    began = asyncio.Event()

    async def read_answer():
        first = await reader.read(1)
        began.set()
        return first + await reader.read()

    answered = asyncio.ensure_future(read_answer())
    if then is not None:
        await then(writer, began)
    answer = await answered
    writer.close()
    head, _, body = answer.partition(b"\r\n\r\n")
    return int(head.split()[1]), json.loads(body)


SLOW_IMAGE = b"P5 10 10 255\n" + bytes(100)


def port_of(url):
    return int(url.split(":")[2].split("/")[0])


def test_slow_clients_beside_a_fast_one():
    # Two uploads that stall after 20 bytes, until they are let go: a fast
    # one beside them is answered at once; at the bound, the next is
    # refused at once.
    let_go = asyncio.Event

    async def test(session, url, app):
        go = let_go()

        async def stall(writer, began):
            await go.wait()
            writer.write(SLOW_IMAGE[20:])
            await writer.drain()

        stalled = [asyncio.ensure_future(raw_upload(port_of(url), SLOW_IMAGE[:20], len(SLOW_IMAGE), stall))
                   for _ in range(2)]
        await wait_for(lambda: app["uploads"].count == 2)
        async with session.post(url, data=VALID) as response:
            fast = response.status, (await response.json())["valid"]
        third = asyncio.ensure_future(raw_upload(port_of(url), SLOW_IMAGE[:20], len(SLOW_IMAGE), stall))
        await wait_for(lambda: app["uploads"].count == 3)
        async with session.post(url, data=VALID) as response:
            busy = response.status, (await response.json())["error"], response.headers.get("Retry-After")
        go.set()
        return fast, busy, [await upload for upload in stalled + [third]]

    fast, busy, slow = run(with_service(test, max_uploads=3))
    assert fast == (200, True)
    assert busy == (503, "busy", "1")
    assert [(status, body["valid"]) for status, body in slow] == [(200, True)] * 3


def test_timeouts_between_pieces_and_for_a_body():
    async def trickle(writer, began):
        # A byte every 20 ms, far within the piece timeout; it stops once
        # answered, as curl stops sending.
        for byte in SLOW_IMAGE[20:]:
            await asyncio.sleep(0.02)
            if began.is_set():
                return
            writer.write(bytes([byte]))
            await writer.drain()

    async def stalled(session, url, app):
        # A Content-Length that overstates the body: it waits for no more.
        return await raw_upload(port_of(url), SLOW_IMAGE[:20], len(SLOW_IMAGE) + 50)

    async def slow(session, url, app):
        return await raw_upload(port_of(url), SLOW_IMAGE[:20], len(SLOW_IMAGE), trickle)

    status, body = run(with_service(stalled, piece_timeout=0.5, body_timeout=30.0))
    assert (status, body["error"], body["message"]) == (408, "timeout", "No piece of the body for 0.5 s")
    assert body["received"] == 20
    # After the answer the rest is read and dropped: no longer than 0.5 s here.
    status, body = run(with_service(slow, piece_timeout=30.0, body_timeout=1.0, drain_timeout=0.5))
    assert (status, body["error"], body["message"]) == (408, "timeout", "The body took more than 1 s")
    assert 20 <= body["received"] < len(SLOW_IMAGE)


# ---- A browser's form, the access log, a client that aborts -------------------------


def form(data, field="image", filename="image.pgm"):
    made = aiohttp.FormData()
    made.add_field("title", "holiday")
    made.add_field(field, io.BytesIO(data), filename=filename, content_type="application/octet-stream")
    return made


def test_a_form_as_a_browser_sends_it():
    async def test(session, url, app):
        answers = []
        for data in (form(VALID), form(PNG, filename="photo.png"), form(VALID[:-1])):
            async with session.post(url, data=data) as response:
                answers.append((response.status, await response.json()))
        with aiohttp.MultipartWriter("form-data") as no_file:
            no_file.append("holiday").set_content_disposition("form-data", name="title")
            no_file.append("text").set_content_disposition("form-data", name="other")
        async with session.post(url, data=no_file) as response:
            answers.append((response.status, await response.json()))
        return answers

    valid, png, short, no_file = run(with_service(test))
    assert valid[0] == 200 and valid[1]["width"] == 100 and valid[1]["received"] == len(VALID)
    assert png[0] == 422 and png[1]["message"] == "First byte equal to \\x89 and not P"
    assert (png[1]["signature"], png[1]["description"]) == ("PNG", "not a Netpbm image: PNG")
    assert short[0] == 422 and short[1]["error"] == "short-raster"
    assert no_file == (400, {**server._failure_body("no-file", "The form holds no file", 0), "received": 0})


def test_access_log_and_no_traceback_when_a_client_aborts(caplog):
    caplog.set_level(logging.DEBUG)

    async def abort(writer):
        writer.transport.abort()

    async def test(session, url, app):
        port = int(url.split(":")[2].split("/")[0])
        for _ in range(3):
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
            writer.write(
                b"POST /upload HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"
                b"400\r\n" + b"P5 1000 1000 255\n" + bytes(1024 - 17) + b"\r\n"
            )
            await writer.drain()
            await wait_for(lambda: app["uploads"].count == 1)
            writer.transport.abort()  # a reset
            await wait_for(lambda: app["uploads"].count == 0)
        async with session.post(url, data=VALID, headers={"User-Agent": "tester"}) as response:
            return response.status

    assert run(with_service(test)) == 200
    errors = [record for record in caplog.records if record.levelno >= logging.ERROR or record.exc_info]
    assert errors == [], [record.getMessage() for record in errors]
    access = [record.getMessage() for record in caplog.records if record.name == "pnmval.upload.access"]
    assert any('"POST /upload HTTP/1.1" 200' in line and '"tester"' in line for line in access), access
