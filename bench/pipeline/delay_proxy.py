#!/usr/bin/env python3
"""A TCP forwarder on loopback that adds a fixed delay in each direction.

    delay_proxy.py --listen 127.0.0.1:20995 --target 127.0.0.1:10995 --delay-ms 20

Every chunk read from one side is stamped with its arrival time and written to
the other side once that time plus the delay has passed, in order. Bandwidth
is not limited: reading never waits for the delayed writes, so a stream of
replies keeps flowing and only its latency grows (20 ms each way gives a
40 ms round trip). Half-closes are forwarded with the same delay.

Prints "ready HOST:PORT" on standard output once it listens (port 0 in
--listen picks a free one); stops on SIGTERM or SIGINT.
"""
import argparse
import asyncio
import signal
import socket
import sys

CHUNK = 256 * 1024


def split_addr(text):
    host, _, port = text.rpartition(":")
    return host.strip("[]"), int(port)


def no_delay(writer):
    sock = writer.get_extra_info("socket")
    if sock is not None:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)


async def pump(reader, writer, delay):
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    sender = asyncio.create_task(deliver())
    try:
        while True:
            data = await reader.read(CHUNK)
            queue.put_nowait((loop.time() + delay, data or None))
            if not data:
                break
        await sender
    except (ConnectionError, OSError):
        sender.cancel()
        raise


async def handle(client_r, client_w, target, delay):
    try:
        server_r, server_w = await asyncio.open_connection(*target)
    except OSError as e:
        print(f"delay_proxy: cannot reach {target[0]}:{target[1]}: {e}", file=sys.stderr)
        client_w.close()
        return
    no_delay(client_w)
    no_delay(server_w)
    tasks = [asyncio.create_task(pump(client_r, server_w, delay)),
             asyncio.create_task(pump(server_r, client_w, delay))]
    try:
        done, pending = await asyncio.wait(tasks, return_when=asyncio.FIRST_EXCEPTION)
        for t in pending:
            t.cancel()
        for t in done:
            t.exception()  # a reset peer just ends the connection
    except asyncio.CancelledError:
        for t in tasks:
            t.cancel()     # the proxy is stopping
    finally:
        for w in (client_w, server_w):
            w.close()


async def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--listen", required=True, help="HOST:PORT to listen on (loopback)")
    ap.add_argument("--target", required=True, help="HOST:PORT to forward to")
    ap.add_argument("--delay-ms", type=float, default=20.0, help="delay added in each direction")
    args = ap.parse_args()
    listen = split_addr(args.listen)
    target = split_addr(args.target)
    delay = args.delay_ms / 1000.0

    server = await asyncio.start_server(lambda r, w: handle(r, w, target, delay),
                                        listen[0], listen[1], reuse_address=True)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    bound = server.sockets[0].getsockname()
    print(f"ready {bound[0]}:{bound[1]}", flush=True)
    async with server:
        await stop.wait()


if __name__ == "__main__":
    asyncio.run(main())
