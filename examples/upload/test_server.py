"""The upload service on 127.0.0.1, with aiohttp's client: a valid image, a
100 MB upload whose first bad byte is at 1 KiB (answered before 1 MiB is
sent), and one over the limit."""

import asyncio
import os
import sys

import aiohttp
import pytest

sys.path.insert(0, os.path.dirname(__file__))
import server  # noqa: E402


def run(coroutine):
    return asyncio.run(coroutine)


async def with_service(test, max_values=1_000_000):
    runner = await server.start("127.0.0.1", 0, max_values)
    host, port = runner.addresses[0][:2]
    try:
        async with aiohttp.ClientSession() as session:
            return await test(session, f"http://{host}:{port}/upload")
    finally:
        await runner.cleanup()


def test_valid_image_answered_200():
    image = b"P5 100 100 200\n" + bytes(range(200)) * 50

    async def test(session, url):
        async with session.post(url, data=image) as response:
            return response.status, await response.json()

    status, body = run(with_service(test))
    assert status == 200 and body["valid"] and body["width"] == 100 and body["received"] == len(image)


def test_bad_byte_at_1_kib_answered_before_1_mib_is_sent():
    header = b"P5 10000 10000 200\n"
    piece = 64 * 1024
    total = 100_000_000
    sent = 0
    answered_at = []

    async def body():
        nonlocal sent
        # The first bad sample (201) at byte 1024 of the body.
        first = bytearray(header + bytes(piece - len(header)))
        first[1024] = 201
        chunk = bytes(first)
        while sent < total:
            yield chunk
            sent += len(chunk)
            chunk = bytes(piece)
            # Paced, so that 1 MiB takes at least 16 ms to send.
            await asyncio.sleep(0.001)

    async def test(session, url):
        try:
            async with session.post(url, data=body()) as response:
                answered_at.append(sent)
                return response.status, await response.json()
        except aiohttp.ClientError as error:
            pytest.fail(f"no answer: {error!r}, after {sent} bytes sent")

    status, answer = run(with_service(test, max_values=total))
    assert status == 422
    assert answer["message"] == "value 201 in PPM/PGM superior to max value 200"
    print(f"answered after {answered_at[0]} bytes sent, {answer['received']} received")
    assert answered_at[0] < 1024 * 1024, f"answered after {answered_at[0]} bytes sent"
    assert answer["received"] < 1024 * 1024


def test_over_the_limit_answered_413_after_the_header():
    header = b"P6 2000 2000 255\n"

    async def body():
        yield header
        # The raster never comes: the answer must not wait for it.
        await asyncio.sleep(30)
        yield bytes(12_000_000)

    async def test(session, url):
        async with session.post(url, data=body(), timeout=aiohttp.ClientTimeout(total=10)) as response:
            return response.status, await response.json()

    status, answer = run(with_service(test))
    assert status == 413
    assert answer["error"] == "over-limit"
    assert answer["message"] == "Values 12000000 over the limit 1000000"
    assert answer["received"] == len(header)
