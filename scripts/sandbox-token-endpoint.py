#!/usr/bin/env python3
"""An OAuth 2.0 token endpoint (RFC 6749 section 6) for the sandbox and the
tests: it trades a refresh token for an access token over HTTPS.

    sandbox-token-endpoint.py ADDRESS CERT KEY STATE PORTFILE [OPTIONS]

Listens on ADDRESS (loopback) at a port of the system's choosing, with the
certificate CERT and its key KEY, and writes that port to PORTFILE once it
accepts connections. STATE is a folder: STATE/refresh holds the refresh
token that is valid now (one line), STATE/requests gets one line per request
(its grant type and outcome, never a token). A POST of
grant_type=refresh_token with that refresh token and the client id
"trawlbox-test" gets a new access token; each access token issued is added
as the line "TOKEN USER" to the file given by --tokens, where the sandbox's
introspection (sandbox-introspect.py) finds it. Anything else gets the
error reply of RFC 6749 section 5.2.

Options:
  --user USER       the user the tokens are for (default alice)
  --tokens FILE     where issued access tokens go (default STATE/issued)
  --expires-in N    the lifetime the reply announces (default 3600)
  --rotate          each refresh also replaces the refresh token (as
                    Microsoft's endpoint does); the old one is refused after
  --delay SECONDS   wait that long before each reply (a slow endpoint)
  --echo            quote the refresh token it refuses in its error text
"""
import argparse
import http.server
import json
import os
import secrets
import ssl
import sys
import threading
import time
import urllib.parse

parser = argparse.ArgumentParser()
parser.add_argument("address")
parser.add_argument("cert")
parser.add_argument("key")
parser.add_argument("state")
parser.add_argument("portfile")
parser.add_argument("--user", default="alice")
parser.add_argument("--tokens")
parser.add_argument("--expires-in", type=int, default=3600)
parser.add_argument("--rotate", action="store_true")
parser.add_argument("--delay", type=float, default=0.0)
parser.add_argument("--echo", action="store_true")
args = parser.parse_args()
tokens_path = args.tokens or os.path.join(args.state, "issued")
refresh_path = os.path.join(args.state, "refresh")
lock = threading.Lock()


def write_replace(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def log(line):
    with open(os.path.join(args.state, "requests"), "a", encoding="utf-8") as f:
        f.write(line + "\n")


class Endpoint(http.server.BaseHTTPRequestHandler):
    def reply(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        if args.delay:
            time.sleep(args.delay)
        length = min(int(self.headers.get("Content-Length") or 0), 65536)
        form = urllib.parse.parse_qs(self.rfile.read(length).decode("latin-1"))
        field = lambda name: form.get(name, [""])[0]
        with lock:
            try:
                with open(refresh_path, encoding="utf-8") as f:
                    valid = f.read().strip()
            except OSError:
                valid = ""
            if field("grant_type") != "refresh_token":
                log("unsupported_grant_type")
                return self.reply(400, {"error": "unsupported_grant_type"})
            if field("client_id") != "trawlbox-test":
                log("invalid_client")
                return self.reply(401, {"error": "invalid_client", "error_description": "Unknown client."})
            if not valid or field("refresh_token") != valid:
                log("invalid_grant")
                said = f"Token {field('refresh_token')} has" if args.echo else "Token has"
                return self.reply(400, {"error": "invalid_grant",
                                        "error_description": said + " been expired or revoked."})
            access = "sandbox-at-" + secrets.token_hex(16)
            with open(tokens_path, "a", encoding="utf-8") as f:
                f.write(f"{access} {args.user}\n")
            body = {"access_token": access, "token_type": "Bearer", "expires_in": args.expires_in,
                    "scope": "https://mail.example/pop"}
            if args.rotate:
                body["refresh_token"] = "sandbox-rt-" + secrets.token_hex(16)
                write_replace(refresh_path, body["refresh_token"] + "\n")
            log("issued" + (" rotated" if args.rotate else ""))
        self.reply(200, body)

    def log_message(self, *unused):
        pass


server = http.server.ThreadingHTTPServer((args.address, 0), Endpoint)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(args.cert, args.key)
server.socket = context.wrap_socket(server.socket, server_side=True)
write_replace(args.portfile, f"{server.server_address[1]}\n")
try:
    server.serve_forever()
except KeyboardInterrupt:
    sys.exit(0)
