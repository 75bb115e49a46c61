#!/usr/bin/env python3
"""The link's limit: send every TOP command at once and read all the replies.

    stream_tops.py --host H --port P --user U --password PW [--maxsize KB] [--cafile CA] [--mode M]

Logs in over TLS (port 110: STLS), sends UIDL, then writes the TOP commands of
all messages without waiting (a window of WINDOW commands keeps the bytes in
flight well under the socket buffers, which for 2,000 messages means all of
them in one write), and reads the replies as one stream, counting their
terminating lines. Nothing is parsed: what is left is the time the server
and the link need to deliver the same TOP replies that a search reads.

Modes: "stream" (the above, login one command at a time), "session" (USER,
PASS and UIDL go out in one write, then every TOP and QUIT: the fewest round
trips a whole search can take), "uidl" (USER, PASS, UIDL and QUIT, one
after the other: what a search costs when it needs no TOP at all).
"""
import argparse
import socket
import ssl
import sys

WINDOW = 2048
END = b"\r\n.\r\n"


class Conn:
    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def line(self):
        while b"\r\n" not in self.buf:
            data = self.sock.recv(65536)
            if not data:
                sys.exit("stream_tops: connection closed")
            self.buf += data
        line, _, self.buf = self.buf.partition(b"\r\n")
        return line

    def command(self, text):
        self.sock.sendall(text.encode() + b"\r\n")
        reply = self.line()
        if not reply.startswith(b"+OK"):
            sys.exit(f"stream_tops: {text.split()[0]} refused: {reply!r}")
        return reply

    def multiline(self):
        out = []
        while True:
            line = self.line()
            if line == b".":
                return out
            out.append(line)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--host", required=True)
    ap.add_argument("--port", type=int, default=995)
    ap.add_argument("--user", required=True)
    ap.add_argument("--password", required=True)
    ap.add_argument("--cafile")
    ap.add_argument("--maxsize", type=int, default=10)
    ap.add_argument("--mode", choices=("stream", "session", "uidl"), default="stream")
    args = ap.parse_args()
    lines = args.maxsize * 1000 // 80

    ctx = ssl.create_default_context(cafile=args.cafile)
    raw = socket.create_connection((args.host, args.port), timeout=60)
    raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    if args.port == 110:
        c = Conn(raw)
        c.line()
        c.command("STLS")
        c = Conn(ctx.wrap_socket(raw, server_hostname=args.host))
    else:
        c = Conn(ctx.wrap_socket(raw, server_hostname=args.host))
        c.line()
    if args.mode != "session":
        c.command(f"USER {args.user}")
        c.command(f"PASS {args.password}")
        c.command("UIDL")
    else:
        c.sock.sendall(f"USER {args.user}\r\nPASS {args.password}\r\nUIDL\r\n".encode())
        for what in ("USER", "PASS", "UIDL"):
            reply = c.line()
            if not reply.startswith(b"+OK"):
                sys.exit(f"stream_tops: {what} refused: {reply!r}")
    numbers = [l.split(b" ")[0].decode() for l in c.multiline()]
    if args.mode == "uidl":
        c.command("QUIT")
        print(f"listed {len(numbers)} UIDs", file=sys.stderr)
        return

    total = len(numbers)
    sent = done = 0
    nbytes = 0
    tail = c.buf
    c.buf = b""
    done += tail.count(END)
    while done < total:
        if sent < total and sent - done < WINDOW // 2:
            batch = numbers[sent:min(total, done + WINDOW)]
            c.sock.sendall("".join(f"TOP {n} {lines}\r\n" for n in batch).encode())
            sent += len(batch)
        data = c.sock.recv(1 << 20)
        if not data:
            sys.exit("stream_tops: connection closed")
        nbytes += len(data)
        chunk = tail[-4:] + data
        done += chunk.count(END)
        tail = chunk
    c.sock.sendall(b"QUIT\r\n")
    print(f"streamed {total} TOP replies, {nbytes / 1e6:.1f} MB", file=sys.stderr)


if __name__ == "__main__":
    main()
