#!/usr/bin/env python3
"""Writes the fixture mailbox of the --query tests into OUTDIR, one .eml a
message in name order (the sandbox gives message n the UID Uid(n)): dates
across months and zones, sizes from 1 KB to 5 MB, RFC 2231 attachment
names, HTML-only mail, Unicode in composed and decomposed forms, a Turkish
dotted I and a German sharp s. The largest message is made here rather than
kept in the tree."""
import base64
import os
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for f in os.listdir(out):
    if f.endswith(".eml"):
        os.remove(os.path.join(out, f))

FILLER = "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod.\n"


def head(date, frm, subject, to="Alice <alice@example.org>", extra=""):
    h = "From: %s\nTo: %s\nSubject: %s\n" % (frm, to, subject)
    if date:
        h += "Date: %s\n" % date
    return h + extra


def plain(body, lines=12):
    return ("MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n"
            + body + "\n" + FILLER * lines)


def attachment(body, name_param, data):
    encoded = base64.encodebytes(data).decode()
    return ("MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"=b=\"\n\n"
            "--=b=\nContent-Type: text/plain; charset=utf-8\n\n" + body + "\n"
            "--=b=\nContent-Type: application/pdf\nContent-Transfer-Encoding: base64\n"
            "Content-Disposition: attachment;\n " + name_param + "\n\n" + encoded + "--=b=--\n")


messages = [
    # 1: about 1 KB, From in an encoded word.
    head("Thu, 15 Jan 2026 10:00:00 +0000", "=?UTF-8?Q?Anna_M=C3=BCller?= <anna@example.de>", "Rechnung Januar")
    + plain("The invoice total is 120 EUR."),
    # 2: 1 February in its own zone, 31 January in UTC.
    head("Sun, 1 Feb 2026 01:30:00 +0200", "Bob <bob@example.com>", "=?UTF-8?Q?Stra=C3=9Fe_gesperrt?=",
         extra="Cc: Carol <carol@example.net>\n")
    + plain("Die Hauptstra\u00dfe ist bis Freitag gesperrt."),
    # 3: 2 March at 22:00 west of UTC, 3 March in UTC; a dotted capital I.
    head("Mon, 2 Mar 2026 22:00:00 -0800", "Travel <travel@example.com>", "=?UTF-8?B?xLBTVEFOQlVMIHRyaXA=?=")
    + plain("Flights to \u0130stanbul are booked."),
    # 4: an attachment named in RFC 2231 sections.
    head("Fri, 10 Apr 2026 12:00:00 +0000", "Office <office@example.org>", "Documents")
    + attachment("Please find the scan attached.",
                 "filename*0*=UTF-8''Gr%C3%BC%C3%9Fe%20;\n filename*1*=M%C3%A4rz.pdf", b"%PDF-1.4\n" * 40),
    # 5: HTML only, with character references.
    head("Wed, 20 May 2026 08:00:00 +0100", "Cafe <menu@cafe.example>", "Menu")
    + "MIME-Version: 1.0\nContent-Type: text/html; charset=utf-8\n\n"
      "<html><body><p>Caf&eacute; au lait &amp; cr&egrave;me</p>\n<p>Open <b>daily</b></p></body></html>\n",
    # 6 and 7: the same name composed and decomposed.
    head("Mon, 1 Jun 2026 09:00:00 +0000", "Press <press@example.com>", "=?UTF-8?Q?M=C3=9CLLER_composed?=")
    + plain("Interview notes."),
    head("Tue, 2 Jun 2026 09:00:00 +0000", "Press <press@example.com>", "=?UTF-8?Q?Mu=CC=88ller_decomposed?=")
    + plain("More notes."),
    # 8: no Date header.
    head(None, "Nobody <nobody@example.com>", "undated") + plain("No date here."),
    # 9: about 5 MB, most of it an attachment.
    head("Wed, 1 Jul 2026 12:00:00 +0000", "Backup <backup@example.com>", "Backup archive")
    + attachment("The archive.", "filename=\"backup.pdf\"", os.urandom(3_800_000)),
    # 10: about 100 KB of text.
    head("Sat, 1 Aug 2026 12:00:00 +0000", "Reports <reports@example.com>", "Monthly report")
    + plain("Figures for July.", 1350),
    # 11: header fields to search, on 31 December west of UTC (1 January in UTC).
    head("Wed, 31 Dec 2025 23:59:00 -0100", "Tracker <tracker@example.org>", "Ticket closed",
         extra="X-Ticket: =?UTF-8?Q?=E2=9C=93_done?=\nList-Id: <dev.lists.example.org>\n")
    + plain("Closed."),
]

for n, text in enumerate(messages, 1):
    with open(os.path.join(out, "%02d.eml" % n), "w", encoding="utf-8") as f:
        f.write(text)
