#!/usr/bin/env python3
"""Typical 50 KiB multipart/alternative message (quoted-printable text part):
read and decode the first text part with trawlbox's MIME reader and with
Python's email package, on the same bytes, and print MiB/s side by side.

    python3 bench/mime_vs_python.py [path/to/bench_mime_read]
"""
import email
import email.policy
import json
import os
import subprocess
import sys
import tempfile
import time


def python_rate(data, policy, seconds=2.0):
    def once():
        msg = email.message_from_bytes(data, policy=policy)
        for part in msg.walk():
            if part.get_content_maintype() == "text" and not part.is_multipart():
                raw = part.get_payload(decode=True)
                charset = part.get_content_charset() or "utf-8"
                return raw.decode(charset, "replace")
        return None

    assert once() is not None
    runs, start = 0, time.perf_counter()
    while time.perf_counter() - start < seconds:
        once()
        runs += 1
    elapsed = time.perf_counter() - start
    return runs * len(data) / elapsed / (1024 * 1024)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "build", "bench", "bench_mime_read")
    binary = sys.argv[1] if len(sys.argv) > 1 else default
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "typical.eml")
        subprocess.run([binary, "--dump-typical=" + path], check=True)
        with open(path, "rb") as f:
            data = f.read()
        out = subprocess.run(
            [binary, "--benchmark_filter=BM_Typical50K$", "--benchmark_format=json",
             "--benchmark_min_time=2"],
            check=True, capture_output=True, text=True).stdout
    ours = json.loads(out)["benchmarks"][0]["bytes_per_second"] / (1024 * 1024)
    compat = python_rate(data, email.policy.compat32)
    modern = python_rate(data, email.policy.default)
    print(f"message: {len(data)} bytes")
    print(f"trawlbox ReadMessage + DecodeBody: {ours:8.1f} MiB/s")
    print(f"python email (compat32 policy):    {compat:8.1f} MiB/s   ratio {ours / compat:5.1f}x")
    print(f"python email (default policy):     {modern:8.1f} MiB/s   ratio {ours / modern:5.1f}x")


if __name__ == "__main__":
    main()
