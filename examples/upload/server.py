"""An upload service that checks each image as its body arrives.

    python3 examples/upload/server.py [--host 127.0.0.1] [--port 8080] [--max-values N]

POST an image to /upload: each piece of the body goes to a pnmval.Checker
as it arrives, and the answer comes as soon as the bytes received decide it:

- 422 with the checker's message, at the first piece that holds a bad byte,
  without reading the rest of the body;
- 413 for an image over the limit on its values (pixels times samples),
  right after its header, before any raster byte is waited for;
- 200 for a valid image, once its raster is complete.

Each answer is a JSON object: {"valid", "error", "message", "width",
"height", "received"}, `received` the bytes of the body read. An answer
given before the body's end closes the connection (lingering_time=0), so
the rest of the body is never read.
"""

from __future__ import annotations

import argparse
import asyncio

from aiohttp import web

import pnmval

#: The largest image accepted, in values (pixels times samples).
DEFAULT_MAX_VALUES = 100_000_000


def _answer(result: pnmval.Result, received: int) -> web.Response:
    if result.valid:
        status = 200
    elif result.error == pnmval.Error.LIMIT:
        status = 413
    else:
        status = 422
    body = {
        "valid": result.valid,
        "error": result.error.kind,
        "message": result.message,
        "width": result.width,
        "height": result.height,
        "received": received,
    }
    return web.json_response(body, status=status)


async def upload(request: web.Request) -> web.Response:
    checker = pnmval.Checker(max_values=request.app["max_values"])
    received = 0
    # iter_any: each piece as the socket gave it, never the whole body.
    async for piece in request.content.iter_any():
        received += len(piece)
        result = checker.feed(piece)
        if result is not None:
            return _answer(result, received)
    return _answer(checker.finish(), received)


def make_app(max_values: int = DEFAULT_MAX_VALUES) -> web.Application:
    app = web.Application(client_max_size=0)
    app["max_values"] = max_values
    app.router.add_post("/upload", upload)
    return app


async def start(host: str, port: int, max_values: int = DEFAULT_MAX_VALUES) -> web.AppRunner:
    """The service started on host:port (port 0: any free one); the runner,
    whose site's address is runner.addresses[0]."""
    # lingering_time=0: an answer before the body's end closes the
    # connection instead of reading the rest of the body.
    runner = web.AppRunner(make_app(max_values), lingering_time=0)
    await runner.setup()
    await web.TCPSite(runner, host, port).start()
    return runner


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8080)
    parser.add_argument("--max-values", type=int, default=DEFAULT_MAX_VALUES)
    options = parser.parse_args()

    async def serve() -> None:
        runner = await start(options.host, options.port, options.max_values)
        print(f"checking uploads on http://{options.host}:{options.port}/upload", flush=True)
        try:
            await asyncio.Event().wait()
        finally:
            await runner.cleanup()

    asyncio.run(serve())


if __name__ == "__main__":
    main()
