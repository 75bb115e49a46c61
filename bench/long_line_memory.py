#!/usr/bin/env python3
"""Peak memory of a search whose TOP replies each hold one long body line.

    bench/long_line_memory.py --trawlbox BIN [--base BIN] [--line-bytes N] [--messages 1,2]

Serves, over TLS on loopback (a throwaway CA made with openssl), a mailbox of
M messages whose TOP reply is a Subject line, a blank line and one body line
of N bytes (50,000,000 by default) ending in the word searched for, and runs
`BIN --range all needle` against it for each M. For every binary it prints
the peak resident memory, the same search with a one-byte line (the floor:
the binary, TLS, the UID list), and the copies of the line that were alive
at the peak: (peak - floor) / N. With --base (say, a build of an older
commit), both binaries run side by side and the ratio base / BIN is printed.
Run by hand; nothing here is part of the tests.
"""
import argparse
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading

MiB = 1024 * 1024


def make_certificates(folder):
    def run(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True)

    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.crt", "-days", "1",
        "-subj", "/CN=long line bench CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "srv.key", "-out", "srv.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(folder, "ext.cnf"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "srv.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "srv.crt", "-days", "1", "-extfile", "ext.cnf")


class Mailbox:
    """What the server sends: `count` messages, each body one line of `line_bytes`."""

    def __init__(self):
        self.count = 0
        self.body = b""

    def set(self, count, line_bytes):
        self.count = count
        self.body = b"x" * max(0, line_bytes - len(b"needle")) + b"needle"


def serve(conn, ctx, box):
    try:
        conn = ctx.wrap_socket(conn, server_side=True)
        f = conn.makefile("rwb")

        def send(data):
            f.write(data)
            f.flush()

        send(b"+OK ready\r\n")
        for line in f:
            verb = line.strip().split(b" ")[0].upper()
            n = box.count
            if verb == b"CAPA":
                send(b"+OK\r\nUSER\r\nUIDL\r\nTOP\r\n.\r\n")
            elif verb == b"UIDL":
                send(b"+OK\r\n" + b"".join(b"%d u%d\r\n" % (i, i) for i in range(1, n + 1)) + b".\r\n")
            elif verb == b"LIST":
                size = len(box.body) + 16
                send(b"+OK\r\n" + b"".join(b"%d %d\r\n" % (i, size) for i in range(1, n + 1)) + b".\r\n")
            elif verb == b"STAT":
                send(b"+OK %d %d\r\n" % (n, n * (len(box.body) + 16)))
            elif verb == b"TOP":
                send(b"+OK\r\nSubject: s\r\n\r\n" + box.body + b"\r\n.\r\n")
            elif verb == b"QUIT":
                send(b"+OK bye\r\n")
                return
            elif verb in (b"USER", b"PASS", b"NOOP", b"RSET"):
                send(b"+OK\r\n")
            else:
                send(b"-ERR unknown command\r\n")
    except (OSError, ssl.SSLError):
        pass
    finally:
        conn.close()


def start_server(folder, box):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(folder, "srv.crt"), os.path.join(folder, "srv.key"))
    listener = socket.create_server(("127.0.0.1", 0))

    def accept():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=serve, args=(conn, ctx, box), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return listener.getsockname()[1]


def run_measured(binary, port, env):
    """Peak resident memory of one search, in bytes (the child's own ru_maxrss)."""
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.dup2(devnull, 2)
        try:
            os.execve(binary, [binary, "--login", f"127.0.0.1,u,p,{port}", "--range", "all", "needle"], env)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"long_line_memory: {binary} ended with {code} (want 0: every message matches)")
    return usage.ru_maxrss * 1024


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--trawlbox", required=True)
    ap.add_argument("--base", help="a second binary measured beside it")
    ap.add_argument("--line-bytes", type=int, default=50_000_000)
    ap.add_argument("--messages", default="1,2")
    args = ap.parse_args()

    clients = [("trawlbox", os.path.abspath(args.trawlbox))]
    if args.base:
        clients.append(("base", os.path.abspath(args.base)))
    with tempfile.TemporaryDirectory() as folder:
        make_certificates(folder)
        box = Mailbox()
        port = start_server(folder, box)
        env = dict(os.environ, SSL_CERT_FILE=os.path.join(folder, "ca.crt"), HOME=folder)
        env.pop("TRAWLBOX_CACHE_DIR", None)
        rows = {}
        for count in (int(c) for c in args.messages.split(",")):
            for name, binary in clients:
                box.set(count, 1)
                floor = run_measured(binary, port, env)
                box.set(count, args.line_bytes)
                peak = run_measured(binary, port, env)
                rows[(name, count)] = peak
                print(f"{name:9} {count} message(s) of one {args.line_bytes:,}-byte line: "
                      f"peak {peak / MiB:7.1f} MiB, floor {floor / MiB:5.1f} MiB, "
                      f"{(peak - floor) / args.line_bytes:4.2f} line sizes above the floor")
            if args.base:
                print(f"          base / trawlbox: {rows[('base', count)] / rows[('trawlbox', count)]:.2f}x")


if __name__ == "__main__":
    main()
