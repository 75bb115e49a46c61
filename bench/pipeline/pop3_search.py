#!/usr/bin/env python3
"""The search a user would otherwise write with poplib and the email package.

    pop3_search.py --host H --port P --user U --password PW [--maxsize KB]
                   [--from TEXT] [--to TEXT] [--subject TEXT] [--range first|all]
                   [--cafile CA] [WORD ...]

Logs in like trawlbox does (port 110: plain, upgraded with STLS when the server
offers it; any other port: TLS from the start, certificate and host name
checked), lists the messages with UIDL, fetches the head of each with TOP
(KB * 1000 / 80 lines), parses it, decodes the first text part, and prints the
UID of the first (or every) message whose Subject or first text part contains
the words and whose From, To and Subject contain the given texts. Comparisons
fold the ASCII letters only. Ends with status 1 when nothing matched.
"""
import argparse
import email
import email.header
import email.utils
import poplib
import ssl
import sys


def fold(text):
    # bytes.lower() folds A-Z only, like the tool; other bytes must match exactly.
    return text.encode("utf-8", "surrogateescape").lower()


def header_text(msg, name):
    raw = msg.get(name)
    if raw is None:
        return ""
    try:
        return str(email.header.make_header(email.header.decode_header(str(raw))))
    except (LookupError, UnicodeError, email.errors.HeaderParseError):
        return str(raw)


def to_addresses(msg):
    out = []
    for raw in msg.get_all("To", []):
        for name, addr in email.utils.getaddresses([str(raw)]):
            try:
                name = str(email.header.make_header(email.header.decode_header(name)))
            except (LookupError, UnicodeError, email.errors.HeaderParseError):
                pass
            out.append(f"{name} <{addr}>" if name else addr)
    return out


def first_text(part):
    """Decoded text of the first text leaf in pre-order, or None."""
    if part.is_multipart():
        for sub in part.get_payload():
            text = first_text(sub)
            if text is not None:
                return text
        return None
    if part.get_content_maintype() != "text":
        return None
    payload = part.get_payload(decode=True) or b""
    charset = part.get_content_charset() or "us-ascii"
    try:
        return payload.decode(charset, errors="replace")
    except LookupError:
        return payload.decode("latin-1")


def top_lines(maxsize):
    n = abs(maxsize) * 1000 // 80
    return n if maxsize >= 0 else -n


def connect(args):
    ctx = ssl.create_default_context(cafile=args.cafile)
    if args.port == 110:
        pop = poplib.POP3(args.host, args.port, timeout=60)
        try:
            caps = pop.capa()
        except poplib.error_proto:
            caps = {}
        if "STLS" in caps:
            pop.stls(context=ctx)
    else:
        pop = poplib.POP3_SSL(args.host, args.port, context=ctx, timeout=60)
    pop.user(args.user)
    pop.pass_(args.password)
    caps = {k.upper() for k in pop.capa()}
    if "UIDL" not in caps or "TOP" not in caps:
        sys.exit("pop3_search: the server lacks UIDL or TOP")
    return pop


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--host", required=True)
    ap.add_argument("--port", type=int, default=110)
    ap.add_argument("--user", required=True)
    ap.add_argument("--password", required=True)
    ap.add_argument("--cafile")
    ap.add_argument("--maxsize", type=int, default=10)
    ap.add_argument("--from", dest="fromaddr", default="")
    ap.add_argument("--to", dest="toaddr", default="")
    ap.add_argument("--subject", default="")
    ap.add_argument("--range", choices=["first", "all"], default="first")
    ap.add_argument("words", nargs="*")
    args = ap.parse_args()

    search = fold(" ".join(args.words).strip(" "))
    want_from = fold(args.fromaddr.strip(" "))
    want_to = fold(args.toaddr.strip(" "))
    want_subject = fold(args.subject.strip(" "))
    lines = top_lines(args.maxsize)

    pop = connect(args)
    _, listing, _ = pop.uidl()
    matched = False
    for entry in listing:
        num, uid = entry.decode("ascii", "replace").split(" ")
        try:
            _, head, _ = pop.top(num, lines)
        except poplib.error_proto:
            head = []
        msg = email.message_from_bytes(b"\n".join(head))
        if want_from and want_from not in fold(header_text(msg, "From")):
            continue
        if want_to and not any(want_to in fold(a) for a in to_addresses(msg)):
            continue
        subject = fold(header_text(msg, "Subject"))
        if want_subject and want_subject not in subject:
            continue
        if search and search not in subject:
            body = first_text(msg)
            # The search text holds no line break, so it cannot match across lines.
            if body is None or search not in fold(body):
                continue
        print(uid, flush=True)
        matched = True
        if args.range == "first":
            break
    pop.quit()
    sys.exit(0 if matched else 1)


if __name__ == "__main__":
    main()
