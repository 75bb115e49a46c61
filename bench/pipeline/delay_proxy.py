#!/usr/bin/env python3
"""A TCP forwarder on loopback that adds a fixed delay in each direction.

    delay_proxy.py --listen 127.0.0.1:20995 --target 127.0.0.1:10995 --delay-ms 20

Every chunk read from one side is stamped with its arrival time and written to
the other side once that time plus the delay has passed, in order. Bandwidth
is not limited: reading never waits for the delayed writes, so a stream of
replies keeps flowing and only its latency grows (20 ms each way gives a
40 ms round trip). Half-closes are forwarded with the same delay.

With --rate-mbit R each direction also carries at most R megabits a second,
as a real link does: a chunk leaves once the one before it has gone out and
its own bytes have had their time on the wire (its length over the rate),
and never before its delay has passed.

With --tls DIR the proxy ends TLS on both sides: it presents DIR/server.crt
(key DIR/server.key) to the client and checks the target's certificate
against DIR/ca.crt, so it sees the POP3 dialogue in the clear. With
--strip-capa WORD (which needs --tls) it also drops the line WORD from what
the server sends until the client has sent UIDL: a server that announces
PIPELINING becomes one that does not (as Gmail's and Microsoft's do not).

Prints "ready HOST:PORT" on standard output once it listens (port 0 in
--listen picks a free one); stops on SIGTERM or SIGINT.
"""
import argparse
import asyncio
import os
import signal
import socket
import ssl
import sys

CHUNK = 256 * 1024


def split_addr(text):
    host, _, port = text.rpartition(":")
    return host.strip("[]"), int(port)


def no_delay(writer):
    sock = writer.get_extra_info("socket")
    if sock is not None:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)


async def pump(reader, writer, delay, strip=None, listing=None, watch=False, rate=0.0):
    """strip: a line (bytes, upper case) dropped from the stream until the
    event `listing` is set; watch: set `listing` once UIDL passes; rate:
    bytes a second (0: no limit)."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()
    wire_free = 0.0  # when the last chunk queued has left the wire

    def due(size):
        nonlocal wire_free
        at = loop.time() + delay
        if rate > 0:
            wire_free = max(wire_free, loop.time()) + size / rate
            at = max(at, wire_free + delay)
        return at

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
        while strip is not None and not listing.is_set():
            line = await reader.readline()
            if not line:
                break
            if line.rstrip(b"\r\n").upper() != strip:
                queue.put_nowait((due(len(line)), line))
        while True:
            data = await reader.read(CHUNK)
            if watch and not listing.is_set() and b"UIDL" in data.upper():
                listing.set()
            queue.put_nowait((due(len(data)), data or None))
            if not data:
                break
        await sender
    except (ConnectionError, OSError):
        sender.cancel()
        raise


async def handle(client_r, client_w, target, delay, target_tls, strip, rate):
    try:
        server_r, server_w = await asyncio.open_connection(*target, ssl=target_tls,
                                                          server_hostname=target[0] if target_tls else None)
    except OSError as e:
        print(f"delay_proxy: cannot reach {target[0]}:{target[1]}: {e}", file=sys.stderr)
        client_w.close()
        return
    no_delay(client_w)
    no_delay(server_w)
    listing = asyncio.Event()
    tasks = [asyncio.create_task(pump(client_r, server_w, delay, listing=listing, watch=strip is not None, rate=rate)),
             asyncio.create_task(pump(server_r, client_w, delay, strip=strip, listing=listing, rate=rate))]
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
    ap.add_argument("--tls", help="folder with server.crt, server.key and ca.crt: end TLS on both sides")
    ap.add_argument("--strip-capa", help="a CAPA line dropped before UIDL (needs --tls)")
    ap.add_argument("--rate-mbit", type=float, default=0.0, help="megabits a second each way (0: no limit)")
    args = ap.parse_args()
    if args.strip_capa and not args.tls:
        sys.exit("delay_proxy: --strip-capa needs --tls")
    client_tls = target_tls = None
    if args.tls:
        client_tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        client_tls.load_cert_chain(os.path.join(args.tls, "server.crt"), os.path.join(args.tls, "server.key"))
        target_tls = ssl.create_default_context(cafile=os.path.join(args.tls, "ca.crt"))
    strip = args.strip_capa.upper().encode() if args.strip_capa else None
    listen = split_addr(args.listen)
    target = split_addr(args.target)
    delay = args.delay_ms / 1000.0

    rate = args.rate_mbit * 1e6 / 8
    server = await asyncio.start_server(lambda r, w: handle(r, w, target, delay, target_tls, strip, rate),
                                        listen[0], listen[1], reuse_address=True, ssl=client_tls)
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
