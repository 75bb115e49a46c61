#!/usr/bin/env python3
"""Writes a deterministic Maildir for the search benchmarks.

    gen_maildir.py --count 2000 --profile mixed --seed 7 --out DIR

DIR gets cur/ new/ tmp/, a dovecot-uidlist that fixes the message numbers and
UIDs (UIDVALIDITY is fixed, files are listed in order), and bench-manifest.json
with the queries that the benchmark runs and the UIDs each one must print.

Profiles:
  mixed  plain, quoted-printable, base64, multipart/alternative, nested
         multiparts, attachments up to ~1 MB and, for about 1% of the
         messages, multi-megabyte attachments (the 2,000 message case)
  small  the same structures with small bodies and attachments of a few KB
         (the 100,000 message case)

A few messages near the end carry the search target and decoys that must not
match (target only in the HTML alternative, split across a line break, below
the TOP line limit, inside an attachment), so every query walks the whole
mailbox and the clients must agree on what "first text part" means.
"""
import argparse
import base64
import binascii
import email.header
import hashlib
import json
import os
import random
import sys

UIDVALIDITY = 1700000000          # fixed, so UIDs are stable across runs
BASE_TIME = 1700000000
TARGET = "zanzibarquokka"          # the search text (matched case-folded)
NO_MATCH = "xyzzyplughnomatch"     # occurs nowhere
CRIT_FROM = "ada.quokka@"          # From criterion
CRIT_SUBJECT = "quarterly figures"  # Subject criterion
CRIT_TO = "ledger@bench.example"   # To criterion (also present as Cc decoy)
TOP_LINES = 125                    # default TOP line count of the clients

WORDS = ("alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima "
         "mike november oscar papa quebec romeo sierra tango uniform victor whiskey "
         "xray yankee zulu report meeting budget invoice schedule project review "
         "draft summary update notice minutes agenda contract delivery shipment "
         "account balance payment transfer order request reply follow question "
         "answer thanks regards team office weekly monthly annual plan forecast "
         "server network backup release version build test deploy issue ticket "
         "the a of and to in is for on with as by at from that this be are was").split()
ACCENTED = ["café", "naïve", "Größe", "façade", "élève", "Ångström", "señor", "déjà"]
NAMES = ["Alice Martin", "Bob Chen", "Carla Rossi", "Dieter Müller", "Eve Dubois",
         "Farid Haddad", "Greta Olsen", "Hiro Tanaka", "Inés García", "Jon Smith"]
DOMAINS = ["example.com", "example.org", "mail.example.net", "corp.example"]


class Gen:
    def __init__(self, seed, profile):
        self.rng = random.Random(seed)
        self.profile = profile
        rng = self.rng
        # A pool of ready lines keeps generation fast for 100,000 messages.
        self.ascii_lines = []
        self.intl_lines = []
        for _ in range(4000):
            n = rng.randint(6, 12)
            words = [rng.choice(WORDS) for _ in range(n)]
            line = " ".join(words)
            line = line[0].upper() + line[1:] + "."
            self.ascii_lines.append(line)
            words[rng.randrange(n)] = rng.choice(ACCENTED)
            self.intl_lines.append(" ".join(words) + ".")

    # -- pieces -------------------------------------------------------------
    def text_lines(self, n, intl=False):
        pool = self.intl_lines if intl else self.ascii_lines
        return self.rng.choices(pool, k=n)

    def body_line_count(self):
        if self.profile == "small":
            return self.rng.randint(3, 40)
        return int(self.rng.choice([5, 10, 20, 40, 80, 150, 300, 600]) * self.rng.uniform(0.5, 1.5)) + 1

    def attachment_size(self):
        rng = self.rng
        if self.profile == "small":
            return rng.randint(200, 4000)
        r = rng.random()
        if r < 0.02:
            return rng.randint(2_000_000, 5_000_000)   # multi-megabyte
        if r < 0.15:
            return rng.randint(100_000, 1_000_000)
        return rng.randint(2_000, 60_000)

    def address(self):
        name = self.rng.choice(NAMES)
        local = name.split()[0].lower().encode("ascii", "ignore").decode()
        return name, f"{local}.{self.rng.randint(1, 99)}@{self.rng.choice(DOMAINS)}"

    def boundary(self, tag):
        return f"=_bench_{tag}_{self.rng.getrandbits(48):012x}"

    # -- leaf parts: list of header lines + body text -----------------------
    def leaf_text(self, lines, subtype="plain", cte=None, charset=None):
        intl = any(not l.isascii() for l in lines)
        if charset is None:
            charset = self.rng.choice(["utf-8", "iso-8859-1"]) if intl else "us-ascii"
        if cte is None:
            cte = "quoted-printable" if intl else "7bit"
        if subtype == "html":
            text = "<html><body>\n" + "\n".join(f"<p>{l}</p>" for l in lines) + "\n</body></html>\n"
        else:
            text = "\n".join(lines) + "\n"
        raw = text.encode(charset if charset != "us-ascii" else "ascii", errors="replace")
        body = encode_body(raw, cte)
        hdr = [f'Content-Type: text/{subtype}; charset="{charset}"',
               f"Content-Transfer-Encoding: {cte}"]
        return hdr, body

    def leaf_binary(self, size, ctype="application/octet-stream", name=None):
        data = self.rng.randbytes(size)
        name = name or f"file{self.rng.randint(1, 9999)}.bin"
        hdr = [f'Content-Type: {ctype}; name="{name}"',
               "Content-Transfer-Encoding: base64",
               f'Content-Disposition: attachment; filename="{name}"']
        return hdr, base64.encodebytes(data).decode("ascii")

    def multipart(self, subtype, parts, tag):
        b = self.boundary(tag)
        out = []
        out.append("This is a multi-part message in MIME format.\n")
        for hdr, body in parts:
            out.append(f"\n--{b}\n")
            out.append("\n".join(hdr) + "\n\n")
            out.append(body)
        out.append(f"\n--{b}--\n")
        return [f'Content-Type: multipart/{subtype}; boundary="{b}"'], "".join(out)

    def alternative(self, lines, plain_cte=None):
        return self.multipart("alternative", [
            self.leaf_text(lines, "plain", cte=plain_cte),
            self.leaf_text(lines, "html", cte="quoted-printable")], "alt")

    # -- whole messages -----------------------------------------------------
    def random_body(self):
        rng = self.rng
        kind = rng.choices(
            ["plain", "qp", "b64", "alt", "mixed", "nested", "html", "attach_first"],
            weights=[30, 12, 8, 20, 14, 8, 4, 4])[0]
        n = self.body_line_count()
        intl = rng.random() < 0.4
        lines = self.text_lines(n, intl)
        if kind == "plain":
            return self.leaf_text(self.text_lines(n, False), "plain", cte="7bit")
        if kind == "qp":
            return self.leaf_text(self.text_lines(n, True), "plain", cte="quoted-printable")
        if kind == "b64":
            return self.leaf_text(lines, "plain", cte="base64", charset="utf-8")
        if kind == "html":
            return self.leaf_text(lines, "html", cte="quoted-printable")
        if kind == "alt":
            return self.alternative(lines)
        if kind == "mixed":
            return self.multipart("mixed", [self.alternative(lines),
                                            self.leaf_binary(self.attachment_size())], "mix")
        if kind == "nested":
            related = self.multipart("related", [
                self.alternative(lines, plain_cte=rng.choice(["quoted-printable", "base64"])),
                self.leaf_binary(self.attachment_size() // 4 + 100, "image/png", "logo.png")], "rel")
            return self.multipart("mixed", [related,
                                            self.leaf_binary(self.attachment_size(), "application/pdf", "report.pdf")],
                                  "top")
        # attach_first: the first text leaf comes after a binary part
        return self.multipart("mixed", [self.leaf_binary(self.attachment_size(), "application/zip", "data.zip"),
                                        self.leaf_text(lines, "plain")], "af")

    def headers(self, num, subject=None, sender=None, to=None, cc=None):
        rng = self.rng
        if sender is None:
            name, addr = self.address()
            sender = f"{encode_words(name)} <{addr}>"
        if to is None:
            name, addr = self.address()
            to = f"{encode_words(name)} <{addr}>"
            if rng.random() < 0.2:
                to += f", other.{rng.randint(1, 99)}@{rng.choice(DOMAINS)}"
        if subject is None:
            words = [rng.choice(WORDS) for _ in range(rng.randint(2, 7))]
            if rng.random() < 0.15:
                words.insert(0, rng.choice(ACCENTED))
            subject = encode_words(" ".join(words).capitalize())
        t = BASE_TIME + num * 397
        hdr = [f"Return-Path: <bounce-{num}@{DOMAINS[num % len(DOMAINS)]}>",
               f"Received: from mx{num % 7}.example.net by bench.example with ESMTP id B{num:07d}",
               f"Date: {rfc2822_date(t)}",
               f"From: {sender}",
               f"To: {to}"]
        if cc:
            hdr.append(f"Cc: {cc}")
        hdr += [f"Subject: {subject}",
                f"Message-ID: <{num}.{t}@bench.example>",
                "MIME-Version: 1.0"]
        return hdr


def encode_body(raw, cte):
    if cte == "base64":
        return base64.encodebytes(raw).decode("ascii")
    if cte == "quoted-printable":
        return binascii.b2a_qp(raw).decode("ascii")
    return raw.decode("ascii", errors="replace")


def encode_words(text):
    if text.isascii():
        return text
    return email.header.Header(text, "utf-8").encode()


def rfc2822_date(t):
    import time
    return time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(t))


def build_message(hdr, part):
    part_hdr, body = part
    return "\n".join(hdr + part_hdr) + "\n\n" + body


def special_messages(g, n):
    """Messages near the end: number -> (header kwargs, part). Returns also the
    expected matches of each query."""
    target_body = g.text_lines(20) + [f"Please check the ZanzibarQuokka numbers."] + g.text_lines(10)
    specials = {}
    # Match through the Subject (the body is not looked at).
    specials[n - 7] = (dict(subject="Re: ZANZIBARQUOKKA shipment"), g.leaf_text(g.text_lines(30), "plain"))
    # Decoy: only in the second (HTML) alternative.
    plain = g.leaf_text(g.text_lines(15), "plain")
    html = g.leaf_text(g.text_lines(5) + [f"<b>{TARGET}</b>"], "html", cte="quoted-printable")
    specials[n - 6] = ({}, g.multipart("alternative", [plain, html], "decoy1"))
    # Decoy: split across a line break.
    specials[n - 5] = ({}, g.leaf_text(g.text_lines(8) + ["... zanzibar", "quokka ..."] + g.text_lines(8),
                                      "plain", cte="7bit"))
    # Decoy: below the TOP line limit.
    specials[n - 4] = ({}, g.leaf_text(g.text_lines(TOP_LINES + 60) + [TARGET] + g.text_lines(5),
                                      "plain", cte="7bit"))
    # Decoy: inside an attachment after the text part.
    att_hdr = ['Content-Type: text/csv; name="q.csv"', "Content-Transfer-Encoding: base64",
               'Content-Disposition: attachment; filename="q.csv"']
    att = (att_hdr, base64.encodebytes(f"a,b\n1,{TARGET}\n".encode()).decode())
    specials[n - 3] = ({}, g.multipart("mixed", [g.leaf_text(g.text_lines(10), "plain"), att], "decoy4"))
    # Match in the body: base64 text/plain in an alternative nested in a mixed.
    alt = g.multipart("alternative", [g.leaf_text(target_body, "plain", cte="base64", charset="utf-8"),
                                      g.leaf_text(target_body, "html", cte="quoted-printable")], "talt")
    specials[n - 2] = ({}, g.multipart("mixed", [alt, g.leaf_binary(3000)], "tmix"))
    # Criteria: From + Subject match; the decoy before it has From only; To/Cc.
    specials[n - 8] = (dict(sender="Ada Quokka <ada.quokka@bench.example>", subject="Quarterly figures draft",
                            cc=CRIT_TO), g.leaf_text(g.text_lines(12), "plain"))
    specials[n - 1] = (dict(sender="=?UTF-8?Q?Ada_Qu=C3=B6kka?= <ada.quokka@bench.example>",
                            subject="=?ISO-8859-1?Q?Quarterly_figures_=E9t=E9?=",
                            to=f"Ledger <{CRIT_TO.upper()}>"),
                       g.alternative(g.text_lines(25, True)))
    expected = {
        "target": [n - 7, n - 2],
        "nomatch": [],
        "criteria": [n - 1],
    }
    return specials, expected


def uid_of(num):
    # Dovecot's %08Xu%08Xv writes lower-case hex digits.
    return f"{num:08x}{UIDVALIDITY:08x}"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--count", type=int, required=True)
    ap.add_argument("--profile", choices=["mixed", "small"], default="mixed")
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--out", required=True, help="Maildir to create (must not exist)")
    args = ap.parse_args()
    n = args.count
    if n < 10:
        sys.exit("gen_maildir.py: --count must be at least 10")
    if os.path.exists(args.out):
        sys.exit(f"gen_maildir.py: {args.out} exists")
    tmp_out = args.out + ".partial"
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(tmp_out, sub), exist_ok=True)

    g = Gen(args.seed, args.profile)
    specials, expected = special_messages(g, n)
    uidlist = []
    total = 0
    for num in range(1, n + 1):
        if num in specials:
            kw, part = specials[num]
            hdr = g.headers(num, **kw)
        else:
            part = g.random_body()
            hdr = g.headers(num)
        data = build_message(hdr, part).encode("ascii")
        size = len(data)
        vsize = size + data.count(b"\n")
        base = f"{BASE_TIME + num}.M{num}P{args.seed}.bench,S={size},W={vsize}"
        with open(os.path.join(tmp_out, "cur", base + ":2,"), "wb") as f:
            f.write(data)
        uidlist.append(f"{num} :{base}:2,")
        total += size

    guid = hashlib.md5(f"bench-{args.seed}-{n}".encode()).hexdigest()
    with open(os.path.join(tmp_out, "dovecot-uidlist"), "w") as f:
        f.write(f"3 V{UIDVALIDITY} N{n + 1} G{guid}\n")
        f.write("\n".join(uidlist) + "\n")

    queries = [
        {"name": "target", "search": TARGET, "from": "", "to": "", "subject": "",
         "expected": [uid_of(x) for x in expected["target"]]},
        {"name": "nomatch", "search": NO_MATCH, "from": "", "to": "", "subject": "",
         "expected": []},
        {"name": "criteria", "search": "", "from": CRIT_FROM, "to": CRIT_TO, "subject": CRIT_SUBJECT,
         "expected": [uid_of(x) for x in expected["criteria"]]},
    ]
    manifest = {"count": n, "profile": args.profile, "seed": args.seed, "bytes": total,
                "uidvalidity": UIDVALIDITY, "top_lines": TOP_LINES, "queries": queries}
    with open(os.path.join(tmp_out, "bench-manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1)
    os.rename(tmp_out, args.out)
    print(f"{args.out}: {n} messages, {total / 1e6:.1f} MB")


if __name__ == "__main__":
    main()
