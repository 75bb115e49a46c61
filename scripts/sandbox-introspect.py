#!/usr/bin/env python3
"""OAuth 2.0 token introspection (RFC 7662) for the sandbox Dovecot.

    sandbox-introspect.py ADDRESS TOKENS PORTFILE LOG

Listens on ADDRESS (loopback) at a port of the system's choosing, writes that
port to PORTFILE once it accepts connections, and answers every POST (the
form field "token") and GET (an "Authorization: Bearer" header) with
{"active": true, "username": USER} when TOKENS has the line "TOKEN USER",
else {"active": false}. TOKENS is one file or several joined by ":" (a
token endpoint of the tests adds what it issues to one of them); they are
read anew for every request. One line per
request goes to LOG (the user, or "refused"; never the token).
"""
import http.server
import json
import os
import sys
import urllib.parse

address, tokens_path, port_path, log_path = sys.argv[1:5]


def known_tokens():
    users = {}
    for path in tokens_path.split(":"):
        try:
            with open(path, encoding="utf-8") as f:
                for line in f:
                    parts = line.split()
                    if len(parts) == 2:
                        users[parts[0]] = parts[1]
        except OSError:
            pass
    return users


class Introspection(http.server.BaseHTTPRequestHandler):
    def answer(self, token):
        user = known_tokens().get(token) if token else None
        reply = {"active": True, "username": user} if user else {"active": False}
        body = json.dumps(reply).encode()
        with open(log_path, "a", encoding="utf-8") as log:
            log.write(f"{self.command} {self.path} -> {user or 'refused'}\n")
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = min(int(self.headers.get("Content-Length") or 0), 65536)
        form = urllib.parse.parse_qs(self.rfile.read(length).decode("latin-1"))
        self.answer(form.get("token", [""])[0])

    def do_GET(self):
        auth = self.headers.get("Authorization") or ""
        self.answer(auth[7:].strip() if auth.lower().startswith("bearer ") else "")

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer((address, 0), Introspection)
tmp = port_path + ".tmp"
with open(tmp, "w", encoding="utf-8") as f:
    f.write(f"{server.server_address[1]}\n")
os.replace(tmp, port_path)
server.serve_forever()
