"""An upload service that checks each image as its body arrives.

    python3 examples/upload/server.py [--host 127.0.0.1] [--port 8080] [--max-values N]
        [--max-uploads N] [--piece-timeout S] [--body-timeout S]
        [--drain-bytes N] [--drain-timeout S] [--access-log FILE | --no-access-log]

POST an image to /upload, as the body itself or as the file of a
multipart/form-data form (a browser's <input type="file">): each piece of
the body goes to a pnmval.Checker as it arrives, and the answer comes as
soon as the bytes received decide it:

- 422 with the checker's message, at the first piece that holds a bad byte;
- 413 for an image over the limit on its values (pixels times samples),
  right after its header, before any raster byte is waited for;
- 200 for a valid image, once its raster is complete;
- 408 when no piece comes for --piece-timeout seconds, or the body takes
  more than --body-timeout;
- 503 while --max-uploads uploads are in progress (Retry-After: 1);
- 400 for a form with no file in it.

Each answer is a JSON object: {"valid", "error", "message", "format",
"width", "height", "max_value", "signature", "description",
"received"}
(examples/upload/README.md tells each). An answer given before the body's
end is sent at once; then the rest of the body is read and dropped, up to
--drain-bytes or --drain-timeout, so that the client, which may still be
sending, receives the answer rather than a reset connection; then the
connection is closed.
"""

from __future__ import annotations

import argparse
import asyncio
import logging
import sys
from typing import Optional

from aiohttp import web

import pnmval

#: The largest image accepted, in values (pixels times samples).
DEFAULT_MAX_VALUES = 100_000_000
#: Uploads in progress at once; more are answered 503.
DEFAULT_MAX_UPLOADS = 64
#: Seconds without a piece of the body, and for the whole body.
DEFAULT_PIECE_TIMEOUT = 30.0
DEFAULT_BODY_TIMEOUT = 600.0
#: After an early answer, the most bytes of the rest of the body read and
#: dropped, and the most seconds spent on it.
DEFAULT_DRAIN_BYTES = 1 << 30
DEFAULT_DRAIN_TIMEOUT = 10.0

#: The access log's line: client, request line, status, bytes sent, seconds.
ACCESS_LOG_FORMAT = '%a "%r" %s %b %Tf "%{User-Agent}i"'

log = logging.getLogger("pnmval.upload")
access_log = logging.getLogger("pnmval.upload.access")

_FORMATS = {1: "P1", 2: "P2", 3: "P3", 4: "P4", 5: "P5", 6: "P6"}
_KINDS = {1: "PBM", 2: "PGM", 3: "PPM", 4: "PBM", 5: "PGM", 6: "PPM"}


class Uploads:
    """The uploads in progress, app["uploads"].count."""

    count = 0


class TimedOut(Exception):
    """No piece came in time, or the body took too long: the answer's
    message."""


def _answer_body(result: pnmval.Result, received: int) -> dict:
    body = {
        "valid": result.valid,
        "error": result.error.kind,
        "message": result.message,
        "format": _FORMATS.get(result.format),
        "width": result.width,
        "height": result.height,
        "max_value": result.max_value,
        "signature": result.signature,
        "description": None,
        "received": received,
    }
    if result.valid:
        encoding = "plain" if result.format <= 3 else "binary"
        body["description"] = (
            f"{_KINDS[result.format]}, {encoding} ({_FORMATS[result.format]}), {result.width}x{result.height},"
            f" max value {result.max_value}"
        )
    elif result.signature is not None:
        body["description"] = f"not a Netpbm image: {result.signature}"
    return body


def _status_of(result: pnmval.Result) -> int:
    if result.valid:
        return 200
    if result.error == pnmval.Error.LIMIT:
        return 413
    return 422


def _failure_body(error: str, message: str, received: int) -> dict:
    return {
        "valid": False,
        "error": error,
        "message": message,
        "format": None,
        "width": None,
        "height": None,
        "max_value": None,
        "signature": None,
        "description": None,
        "received": received,
    }


class _Body:
    """The pieces of a request's body, each waited for no longer than the
    piece timeout and the body's deadline."""

    def __init__(self, request: web.Request) -> None:
        self.request = request
        app = request.app
        self.piece_timeout = app["piece_timeout"]
        self.body_timeout = app["body_timeout"]
        self.deadline = asyncio.get_running_loop().time() + self.body_timeout
        self.received = 0

    async def wait(self, awaitable):
        left = self.deadline - asyncio.get_running_loop().time()
        try:
            return await asyncio.wait_for(awaitable, min(self.piece_timeout, max(left, 0)))
        except asyncio.TimeoutError:
            if left <= self.piece_timeout:
                raise TimedOut(f"The body took more than {self.body_timeout:g} s") from None
            raise TimedOut(f"No piece of the body for {self.piece_timeout:g} s") from None


async def _check_pieces(checker: pnmval.Checker, body: _Body, next_piece) -> Optional[pnmval.Result]:
    """Feeds each piece that next_piece() gives (b"" at the end) to the
    checker: the result once decided, the end's otherwise."""
    while True:
        piece = await body.wait(next_piece())
        if not piece:
            return checker.finish()
        body.received += len(piece)
        result = checker.feed(piece)
        if result is not None:
            return result


async def _check_form(checker: pnmval.Checker, body: _Body) -> Optional[pnmval.Result]:
    """A multipart/form-data body: its first file (a part with a file name),
    or else its first part named "image" or "file"; None when there is
    none. The parts before it are read and dropped."""
    reader = await body.wait(body.request.multipart())
    while True:
        part = await body.wait(reader.next())
        if part is None:
            return None
        if part.filename is not None or part.name in ("image", "file"):
            return await _check_pieces(checker, body, lambda: part.read_chunk(65536))
        while await body.wait(part.read_chunk(65536)):
            pass


async def _drain(request: web.Request) -> None:
    """Reads and drops the rest of the body, up to the app's bounds, and no
    longer than the piece timeout for each piece."""
    loop = asyncio.get_running_loop()
    app = request.app
    end = loop.time() + app["drain_timeout"]
    left = app["drain_bytes"]
    content = request.content
    try:
        while left > 0 and not content.at_eof():
            remaining = end - loop.time()
            if remaining <= 0:
                break
            piece = await asyncio.wait_for(content.readany(), min(remaining, app["piece_timeout"]))
            if not piece:
                break
            left -= len(piece)
    except (asyncio.TimeoutError, ConnectionError, OSError):
        pass
    except Exception as error:  # a body that breaks its framing: nothing more to read
        log.info("%s: body ended: %s", request.remote, error)


async def _send(request: web.Request, body: dict, status: int, headers: Optional[dict] = None) -> web.StreamResponse:
    """The answer, sent at once; when the body has not ended, the rest of
    it read and dropped, up to the bounds, and the connection closed."""
    response = web.json_response(body, status=status, headers=headers)
    if not request.content.at_eof():
        response.force_close()
        try:
            await response.prepare(request)
            await response.write_eof()
        except ConnectionError:
            return response
        await _drain(request)
    return response


async def upload(request: web.Request) -> web.StreamResponse:
    app = request.app
    uploads = app["uploads"]
    if uploads.count >= app["max_uploads"]:
        body = _failure_body("busy", f"{app['max_uploads']} uploads in progress: try again", 0)
        return await _send(request, body, 503, {"Retry-After": "1"})
    uploads.count += 1
    try:
        checker = pnmval.Checker(max_values=app["max_values"])
        body = _Body(request)
        try:
            if request.content_type == "multipart/form-data":
                result = await _check_form(checker, body)
                if result is None:
                    answer = _failure_body("no-file", "The form holds no file", body.received)
                    return await _send(request, answer, 400)
            else:
                result = await _check_pieces(checker, body, request.content.readany)
        except TimedOut as timed_out:
            return await _send(request, _failure_body("timeout", str(timed_out), body.received), 408)
        except (ConnectionError, OSError) as error:
            # The client went away: nothing to answer, and no traceback.
            log.info("%s: client left after %d bytes: %s", request.remote, body.received, error)
            raise asyncio.CancelledError() from None
        except ValueError as error:  # a form that is not one (aiohttp's multipart reader)
            return await _send(request, _failure_body("bad-form", str(error), body.received), 400)
        return await _send(request, _answer_body(result, body.received), _status_of(result))
    finally:
        uploads.count -= 1


def make_app(
    max_values: int = DEFAULT_MAX_VALUES,
    *,
    max_uploads: int = DEFAULT_MAX_UPLOADS,
    piece_timeout: float = DEFAULT_PIECE_TIMEOUT,
    body_timeout: float = DEFAULT_BODY_TIMEOUT,
    drain_bytes: int = DEFAULT_DRAIN_BYTES,
    drain_timeout: float = DEFAULT_DRAIN_TIMEOUT,
) -> web.Application:
    app = web.Application(client_max_size=0)
    app["max_values"] = max_values
    app["max_uploads"] = max_uploads
    app["piece_timeout"] = piece_timeout
    app["body_timeout"] = body_timeout
    app["drain_bytes"] = drain_bytes
    app["drain_timeout"] = drain_timeout
    app["uploads"] = Uploads()
    app.router.add_post("/upload", upload)
    return app


async def start(
    host: str,
    port: int,
    max_values: int = DEFAULT_MAX_VALUES,
    *,
    access_log_to: Optional[logging.Logger] = access_log,
    **settings,
) -> web.AppRunner:
    """The service started on host:port (port 0: any free one); the runner,
    whose site's address is runner.addresses[0]. `settings` are make_app's;
    access_log_to=None writes no access log."""
    # lingering_time=0: the handler drains the rest of a body itself, within
    # its own bounds.
    runner = web.AppRunner(
        make_app(max_values, **settings),
        lingering_time=0,
        access_log=access_log_to,
        access_log_format=ACCESS_LOG_FORMAT,
    )
    await runner.setup()
    await web.TCPSite(runner, host, port).start()
    return runner


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8080)
    parser.add_argument("--max-values", type=int, default=DEFAULT_MAX_VALUES)
    parser.add_argument("--max-uploads", type=int, default=DEFAULT_MAX_UPLOADS)
    parser.add_argument("--piece-timeout", type=float, default=DEFAULT_PIECE_TIMEOUT)
    parser.add_argument("--body-timeout", type=float, default=DEFAULT_BODY_TIMEOUT)
    parser.add_argument("--drain-bytes", type=int, default=DEFAULT_DRAIN_BYTES)
    parser.add_argument("--drain-timeout", type=float, default=DEFAULT_DRAIN_TIMEOUT)
    logs = parser.add_mutually_exclusive_group()
    logs.add_argument("--access-log", metavar="FILE", default="-", help="the access log (default -: standard error)")
    logs.add_argument("--no-access-log", action="store_true")
    options = parser.parse_args()
    for name in ("max_values", "max_uploads", "piece_timeout", "body_timeout", "drain_timeout"):
        if getattr(options, name) <= 0:
            parser.error(f"--{name.replace('_', '-')} must be more than 0")
    if options.drain_bytes < 0:
        parser.error("--drain-bytes must be 0 or more")

    logging.basicConfig(level=logging.INFO, format="%(asctime)s %(message)s", stream=sys.stderr)
    if not options.no_access_log and options.access_log != "-":
        access_log.propagate = False
        access_log.addHandler(logging.FileHandler(options.access_log))

    async def serve() -> None:
        runner = await start(
            options.host,
            options.port,
            options.max_values,
            access_log_to=None if options.no_access_log else access_log,
            max_uploads=options.max_uploads,
            piece_timeout=options.piece_timeout,
            body_timeout=options.body_timeout,
            drain_bytes=options.drain_bytes,
            drain_timeout=options.drain_timeout,
        )
        print(f"checking uploads on http://{options.host}:{options.port}/upload", file=sys.stderr, flush=True)
        try:
            await asyncio.Event().wait()
        finally:
            await runner.cleanup()

    try:
        asyncio.run(serve())
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
