#!/usr/bin/env python3
"""Times the search clients side by side against the bench Dovecot and prints
the ratios. Called by run.sh, which builds, generates and starts the server.

    bench.py --root ROOT --case NAME[:links[:repeat[:queries]]] ... --trawlbox BIN --trawlbox-seq BIN
             [--trawlbox-base BIN] [--limit-client BIN]

A case names a Maildir under ROOT/mail (its bench-manifest.json holds the
queries and the UIDs each must print); links is "loopback", "rttN" (through
the delay proxy, N ms round trip: N/2 each way) or several joined by "+"
("loopback+rtt40+rtt200"; "delay" is the round trip of --delay-ms each way);
"rttN@M" also limits the link to M megabits a second each way;
"rttN-tls" goes through a proxy that ends TLS on both sides, "rttN-nopipe"
through one that also drops PIPELINING from the server's CAPA replies;
queries picks some of target, nomatch, criteria and the --query cases
qheader, qfrom, qword, qregex (joined by "+"; default the first three;
a link through the proxy runs the first only unless the case names them).
The --query cases come from the generator's special messages and run with
trawlbox alone: qheader is a header-only query (after: and from:, fetched
with TOP n 0) beside qfrom, the same matches by --from with the default
line count; qregex is a /pattern/ beside qword, the same word. Every run is checked: standard
output must be exactly the expected UIDs and the status 0 (1 for a query
without match), else its row says why. Times are wall clock of the whole
process (start, TLS, login, UIDL, the walk, QUIT): the best of the
repetitions on loopback, their median through the proxy; CPU is user+sys of
the client process from wait4, least of the repetitions; peak memory is the
maximum resident set size reported by /usr/bin/time -v, most of the
repetitions.

Clients: trawlbox and trawlbox-seq (no head cache); trawlbox-cold (an empty
head cache before every run) and trawlbox-warm (a cache filled by one
untimed run first), and the same of trawlbox-base; python (pop3_search.py); and three sessions of
stream_tops.py that parse nothing: stream (sequential login, then every TOP
at once), session (login, UIDL and every TOP pipelined) and uidl (login,
UIDL, QUIT: the floor of a search that needs no TOP). trawlbox-base is
trawlbox built from an earlier commit (run.sh's BENCH_BASE), timed beside
the current build. limit and limit-uidl are limit_client.c: USER, PASS and
UIDL in one write, then every TOP at once without a window (limit), or
nothing more (limit-uidl), QUIT not awaited: the limit of the link.
limit-uidl-list sends LIST behind UIDL and reads its reply too: the listing
a warm search asks for, as the cache binds each reading to its size.
"""
import shutil
import argparse
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))


class Proxy:
    def __init__(self, listen_host, listen_port, target, delay_ms, extra=()):
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "delay_proxy.py"), "--listen", f"{listen_host}:{listen_port}",
             "--target", f"{target[0]}:{target[1]}", "--delay-ms", str(delay_ms), *extra],
            stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("ready "):
            sys.exit("bench: the delay proxy did not start")
        host, _, port = line.split()[1].rpartition(":")
        self.addr = (host, int(port))

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def run_measured(cmd, env, timeout):
    """Runs cmd under /usr/bin/time -v; returns (rc, stdout, wall, cpu, rss_kb)."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as tf, \
            tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        start = time.monotonic()
        proc = subprocess.Popen(["/usr/bin/time", "-v", "-o", tf.name] + cmd, env=env,
                                stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        killer = threading.Timer(timeout, proc.kill)
        killer.start()
        _, status, ru = os.wait4(proc.pid, 0)
        killer.cancel()
        wall = time.monotonic() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        rss = 0
        rc = proc.returncode
        for line in tf.read().splitlines():
            line = line.strip()
            if line.startswith("Maximum resident set size"):
                rss = int(line.rsplit(":", 1)[1])
            elif line.startswith("Exit status:"):
                rc = int(line.rsplit(":", 1)[1])
        out.seek(0)
        err.seek(0)
        return rc, out.read(), err.read(), wall, ru.ru_utime + ru.ru_stime, rss


SESSIONS = ("stream", "session", "uidl", "limit", "limit-uidl", "limit-uidl-list")
DEFAULT_CLIENTS = "trawlbox,trawlbox-cold,trawlbox-warm,trawlbox-seq,python,stream,session,uidl"


def median(values):
    v = sorted(values)
    return v[len(v) // 2] if len(v) % 2 else (v[len(v) // 2 - 1] + v[len(v) // 2]) / 2


def measure(kind, cmd, env, timeout, q):
    rc, out, err, wall, cpu, rss = run_measured(cmd, env, timeout)
    if kind in SESSIONS:
        ok = rc == 0
        note = "ok" if ok else f"exit {rc}: {err.strip()[-200:]}"
    else:
        want_rc = 0 if q["expected"] else 1
        got = out.split()
        ok = rc == want_rc and got == q["expected"]
        note = "ok" if ok else (f"exit {rc}, printed {got[:3]}{' ...' if len(got) > 3 else ''}; "
                                f"{err.strip()[-160:]!r}")
    return dict(wall=wall, cpu=cpu, rss=rss, ok=ok, note=note)


QUERY_CASES = ("qheader", "qfrom", "qword", "qregex")


def query_cases(manifest):
    """The --query cases of a mailbox of gen_maildir.py: the messages from
    ada.quokka@ are its specials n-8 and n-1 (Date of message k: 1700000000
    + 397 k, in UTC); the target word's matches are the target query's."""
    n = manifest["count"]
    uid = lambda k: f"{k:08x}{manifest['uidvalidity']:08x}"
    day = time.strftime("%Y-%m-%d", time.gmtime(1700000000 + (n - 8) * 397))
    target = next(q for q in manifest["queries"] if q["name"] == "target")
    word = target["search"].lower()
    base = {"search": "", "from": "", "to": "", "subject": ""}
    quokka = [uid(n - 8), uid(n - 1)]
    return [
        dict(base, name="qheader", query=f"after:{day} from:ada.quokka@", expected=quokka),
        dict(base, name="qfrom", **{"from": "ada.quokka@"}, expected=quokka),
        dict(base, name="qword", query=word, expected=target["expected"]),
        dict(base, name="qregex", query=f"/{word}/i", expected=target["expected"]),
    ]


def client_cmd(kind, bins, host, port, user, password, cafile, query):
    if kind.startswith("trawlbox"):
        cmd = [bins.get(kind, bins["trawlbox"]), "--login", f"{host},{user},{password},{port}", "--range", "all"]
        if query.get("query"):
            cmd += ["--query", query["query"]]
        for opt, key in (("--from", "from"), ("--to", "to"), ("--subject", "subject")):
            if query[key]:
                cmd += [opt, query[key]]
        if query["search"]:
            cmd += ["--", query["search"]]
        return cmd
    if kind == "python":
        cmd = [sys.executable, os.path.join(HERE, "pop3_search.py"), "--host", host, "--port", str(port),
               "--user", user, "--password", password, "--cafile", cafile, "--range", "all"]
        for opt, key in (("--from", "from"), ("--to", "to"), ("--subject", "subject")):
            if query[key]:
                cmd += [opt, query[key]]
        if query["search"]:
            cmd += ["--", query["search"]]
        return cmd
    if kind in ("limit", "limit-uidl", "limit-uidl-list"):
        mode = {"limit": "session", "limit-uidl": "uidl", "limit-uidl-list": "uidl-list"}[kind]
        return [bins["limit"], "--host", host, "--port", str(port), "--user", user, "--password", password,
                "--cafile", cafile, "--mode", mode]
    if kind in SESSIONS:
        return [sys.executable, os.path.join(HERE, "stream_tops.py"), "--host", host, "--port", str(port),
                "--user", user, "--password", password, "--cafile", cafile, "--mode", kind]
    raise ValueError(kind)


def fmt(x, spec):
    return "-" if x is None else format(x, spec)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--root", required=True)
    ap.add_argument("--case", action="append", required=True)
    ap.add_argument("--trawlbox", required=True)
    ap.add_argument("--trawlbox-seq", required=True)
    ap.add_argument("--trawlbox-base", help="trawlbox built from an earlier commit")
    ap.add_argument("--limit-client", help="limit_client built from limit_client.c")
    ap.add_argument("--delay-ms", type=float, default=20.0)
    ap.add_argument("--proxy-port", type=int, default=0, help="0: a free port")
    ap.add_argument("--timeout", type=float, default=3600.0)
    ap.add_argument("--clients", default=DEFAULT_CLIENTS)
    args = ap.parse_args()

    root = os.path.abspath(args.root)
    host = open(os.path.join(root, "address")).read().strip()
    port = int(open(os.path.join(root, "port")).read())
    password = open(os.path.join(root, "password")).read().strip()
    cafile = os.path.join(root, "tls", "ca.crt")
    # UTC: the days of the after: term are the generator's.
    env = dict(os.environ, SSL_CERT_FILE=cafile, TZ="UTC0")
    bins = {"trawlbox": args.trawlbox, "trawlbox-cold": args.trawlbox, "trawlbox-warm": args.trawlbox,
            "trawlbox-seq": args.trawlbox_seq, "trawlbox-base": args.trawlbox_base,
            "trawlbox-base-cold": args.trawlbox_base, "trawlbox-base-warm": args.trawlbox_base,
            "limit": args.limit_client}
    clients = [k for k in args.clients.split(",")
               if not (k.startswith("trawlbox-base") and not args.trawlbox_base)
               and not (k.startswith("limit") and not args.limit_client)]

    proxies = {}  # round trip in ms -> Proxy
    results = {}   # (case, link, query, client) -> dict
    warmed = set()  # warm cache folders filled in this run
    try:
        for spec in args.case:
            name, _, rest = spec.partition(":")
            links_text, _, rest = rest.partition(":")
            repeat_text, _, query_text = rest.partition(":")
            links = (links_text or "loopback").split("+")
            repeat = int(repeat_text or 1)
            wanted = query_text.split("+") if query_text else None
            manifest = json.load(open(os.path.join(root, "mail", name, "bench-manifest.json")))
            manifest["queries"] += query_cases(manifest)
            n = manifest["count"]
            print(f"\n== {name}: {n} messages, {manifest['bytes'] / 1e6:.0f} MB, TOP {manifest['top_lines']} lines"
                  f", {repeat} run(s): best on loopback, median through the delay proxy;"
                  f" load {open('/proc/loadavg').read().split()[0]}", flush=True)
            print(f"{'link':<9} {'query':<9} {'client':<14} {'wall s':>8} {'CPU s':>7} {'CPU us/msg':>10}"
                  f" {'peak MiB':>8}  result", flush=True)
            for link in links:
                if link != "loopback" and link not in proxies:
                    rtt_text, _, kind = (link if link != "delay" else f"rtt{2 * args.delay_ms:g}").partition("-")
                    rtt_text, _, rate_text = rtt_text.partition("@")
                    extra = ["--rate-mbit", rate_text] if rate_text else []
                    if kind in ("tls", "nopipe"):
                        extra += ["--tls", os.path.join(root, "tls")]
                    if kind == "nopipe":
                        extra += ["--strip-capa", "PIPELINING"]
                    proxies[link] = Proxy(host, args.proxy_port, (host, port), float(rtt_text[3:]) / 2, extra)
                at = (host, port) if link == "loopback" else proxies[link].addr
                queries = [q for q in manifest["queries"]
                           if (q["name"] in wanted if wanted is not None else q["name"] not in QUERY_CASES)]
                if link != "loopback" and not any(q["name"] in QUERY_CASES for q in queries):
                    queries = queries[:1]
                reps = repeat
                for q in queries:
                    kinds = [k for k in clients if k not in SESSIONS or q["name"] == "target"]
                    if q["name"] in QUERY_CASES:
                        kinds = [k for k in kinds if k == "trawlbox"]
                    best = {}
                    runs = {k: [] for k in kinds}
                    # Repetitions go round all clients, so a busy moment of
                    # the machine does not fall on one client only.
                    for _ in range(reps):
                        for kind in kinds:
                            if kind in best and not best[kind]["ok"]:
                                continue
                            cmd = client_cmd(kind, bins, at[0], at[1], name, password, cafile, q)
                            run_env = env
                            if kind.endswith("-cold"):
                                cache = os.path.join(root, "cache-cold")
                                shutil.rmtree(cache, ignore_errors=True)
                                run_env = dict(env, TRAWLBOX_CACHE_DIR=cache)
                            elif kind.endswith("-warm"):
                                cache = os.path.join(root, "cache-warm", f"{kind}-{name}-{link}")
                                run_env = dict(env, TRAWLBOX_CACHE_DIR=cache)
                                if cache not in warmed:
                                    shutil.rmtree(cache, ignore_errors=True)
                                    measure(kind, cmd, run_env, args.timeout, q)
                                    warmed.add(cache)
                            r = measure(kind, cmd, run_env, args.timeout, q)
                            if r["ok"]:
                                runs[kind].append(r)
                            if kind not in best or (r["ok"] and (not best[kind]["ok"] or r["wall"] < best[kind]["wall"])):
                                best[kind] = r
                    for kind in kinds:
                        b = best[kind]
                        if runs[kind] and link != "loopback":
                            b["wall"] = median(r["wall"] for r in runs[kind])
                        if runs[kind]:
                            # Least CPU and most memory over the good runs.
                            b["cpu"] = min(r["cpu"] for r in runs[kind])
                            b["rss"] = max(r["rss"] for r in runs[kind])
                        results[(name, link, q["name"], kind)] = b
                        print(f"{link:<9} {q['name']:<9} {kind:<14} {b['wall']:>8.2f} {b['cpu']:>7.2f}"
                              f" {b['cpu'] / n * 1e6:>10.1f} {b['rss'] / 1024:>8.1f}  {b['note']}",
                              flush=True)
    finally:
        for proxy in proxies.values():
            proxy.stop()

    print("\n== ratios (targets in brackets)")

    def get(case, link, query, kind, field):
        r = results.get((case, link, query, kind))
        return r[field] if r and r["ok"] else None

    def ratio(label, a, b, target, higher_is_better=True):
        if a is None or b is None or b == 0:
            return  # a client not run (a failed run is listed at the end)
        v = a / b
        print(f"  {label}: {v:.2f}x [{target}]")

    # A mailbox named by several cases gets its ratios once.
    for name in dict.fromkeys(spec.partition(":")[0] for spec in args.case):
        manifest = json.load(open(os.path.join(root, "mail", name, "bench-manifest.json")))
        n = manifest["count"]
        print(f" {name}:")
        for link in sorted({k[1] for k in results if k[0] == name and k[1] != "loopback"}):
            d = lambda kind: get(name, link, "target", kind, "wall")
            rtt_text, _, kind = link.partition("-")
            rtt_ms, _, rate_text = rtt_text[3:].partition("@")
            label = "40 ms link" if link == "delay" else f"{rtt_ms} ms link" + (
                f" at {rate_text} Mbit/s" if rate_text else "") + (
                ", TLS proxy" if kind == "tls" else ", TLS proxy without PIPELINING" if kind == "nopipe" else "")
            # The limits send USER and PASS in one write, which a server
            # without PIPELINING never gets before its login succeeded:
            # there the target is the announcing case, and the limits are
            # shown for information.
            bound = lambda target: "info" if kind == "nopipe" else target
            if kind == "nopipe":
                ratio(f"{label}, trawlbox / the same with PIPELINING announced", d("trawlbox"),
                      get(name, f"{rtt_text}-tls", "target", "trawlbox", "wall"), "<= 1.5x")
            ratio(f"{label}, trawlbox / limit (every TOP at once)", d("trawlbox"), d("limit"), bound("<= 1.3x"))
            ratio(f"{label}, earlier trawlbox / limit", d("trawlbox-base"), d("limit"), "info")
            ratio(f"{label}, earlier trawlbox / trawlbox (speed-up)", d("trawlbox-base"), d("trawlbox"), "info")
            ratio(f"{label}, sequential / pipelined trawlbox", d("trawlbox-seq"), d("trawlbox"), ">= 10x")
            ratio(f"{label}, trawlbox / stream of all TOP replies", d("trawlbox"), d("stream"), "<= 2x")
            ratio(f"{label}, trawlbox warm cache / limit of login, UIDL, QUIT", d("trawlbox-warm"),
                  d("limit-uidl"), bound("<= 1.3x"))
            ratio(f"{label}, trawlbox warm cache / limit of login, UIDL, LIST, QUIT", d("trawlbox-warm"),
                  d("limit-uidl-list"), "info")
            ratio(f"{label}, trawlbox cold cache / trawlbox without cache", d("trawlbox-cold"), d("trawlbox"),
                  "<= 1.1x")
            ratio(f"{label}, python / pipelined trawlbox", d("python"), d("trawlbox"), "info")
            q = lambda query: get(name, link, query, "trawlbox", "wall")
            ratio(f"{label}, header-only query (TOP n 0) / the same by --from (TOP n {manifest['top_lines']})",
                  q("qheader"), q("qfrom"), "< 0.5x")
        for q in manifest["queries"]:
            if (name, "loopback", q["name"], "trawlbox") not in results:
                continue
            ratio(f"loopback {q['name']}, python / trawlbox wall time",
                  get(name, "loopback", q["name"], "python", "wall"),
                  get(name, "loopback", q["name"], "trawlbox", "wall"), ">= 5x")
            ratio(f"loopback {q['name']}, python / trawlbox CPU per message",
                  get(name, "loopback", q["name"], "python", "cpu"),
                  get(name, "loopback", q["name"], "trawlbox", "cpu"), ">= 10x")
        ratio("loopback, regex query / word query wall time", get(name, "loopback", "qregex", "trawlbox", "wall"),
              get(name, "loopback", "qword", "trawlbox", "wall"), "<= 1.2x")
        ratio("loopback, regex query / word query CPU", get(name, "loopback", "qregex", "trawlbox", "cpu"),
              get(name, "loopback", "qword", "trawlbox", "cpu"), "info")
        lo = lambda kind, field="wall": get(name, "loopback", "target", kind, field)
        ratio("loopback target, earlier trawlbox / trawlbox wall time", lo("trawlbox-base"), lo("trawlbox"), "info")
        ratio("loopback target, trawlbox / limit", lo("trawlbox"), lo("limit"), "info")
        ratio("loopback target, trawlbox cold cache / trawlbox without cache", lo("trawlbox-cold"), lo("trawlbox"),
              "<= 1.1x")
        ratio("loopback target, trawlbox warm cache / limit of login, UIDL, QUIT", lo("trawlbox-warm"),
              lo("limit-uidl"), "info")
        ratio("loopback target, earlier / current trawlbox warm cache CPU", lo("trawlbox-base-warm", "cpu"),
              lo("trawlbox-warm", "cpu"), "info")
        cpu = lo("trawlbox-warm", "cpu")
        if cpu is not None and n >= 100000:
            print(f"  loopback target, trawlbox warm cache CPU ({n} messages): {cpu:.2f} s [< 0.5 s]")
        for kind in ("trawlbox", "trawlbox-warm"):
            rss = get(name, "loopback", "target", kind, "rss")
            if rss is not None:
                print(f"  {kind} peak memory ({n} messages): {rss / 1024:.1f} MiB [< 64 MiB]")
        wall = get(name, "loopback", "target", "trawlbox-warm", "wall")
        if wall is not None:
            print(f"  loopback target, trawlbox warm cache ({n} messages): {wall:.2f} s"
                  f"{' [< 1 s]' if n >= 100000 else ''}")
    bad = [k for k, r in results.items() if not r["ok"]]
    if bad:
        print(f"\n{len(bad)} run(s) failed their check (see the result column).")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
