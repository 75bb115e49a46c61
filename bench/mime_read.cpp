// Reading a message and decoding its first text part, as a search does.
//
//   bench_mime_read                       all benchmarks
//   bench_mime_read --dump-typical=FILE   write the typical 50 KiB message
//                                         (for bench/mime_vs_python.py)
//
// Linear growth: BM_Base64Part (one big base64 text part) and BM_ManyParts
// (10,000 small parts per MiB) at 1, 16 and 128 MiB; the counter s_per_MiB
// should stay within 1.5x across the three sizes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "mime/mime_mess.h"
#include "text/codecs.h"
#include "text/string_list.h"

namespace trawlbox {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// Deterministic filler text with some non-ASCII (UTF-8) words.
std::string Prose(std::size_t bytes, unsigned seed) {
  static const char* const words[] = {
      "the",    "mailbox", "server", "caf\xC3\xA9",         "message", "line", "na\xC3\xAFve",
      "search", "of",      "and",    "r\xC3\xA9sum\xC3\xA9"};
  std::string out;
  out.reserve(bytes + 16);
  while (out.size() < bytes) {
    seed = seed * 1103515245u + 12345u;
    out += words[(seed >> 16) % (sizeof words / sizeof *words)];
    out += ((seed >> 8) % 13 == 0) ? ".\n" : " ";
  }
  out.resize(bytes);
  return out;
}

// Quoted-printable lines of at most 76 bytes with soft line breaks.
void AppendQuotedPrintable(std::string_view text, std::string& out) {
  static const char hex[] = "0123456789ABCDEF";
  std::size_t column = 0;
  for (unsigned char c : text) {
    if (c == '\n') {
      out += '\n';
      column = 0;
      continue;
    }
    std::string piece;
    if (c == '=' || c >= 0x80) {
      piece = {'=', hex[c >> 4], hex[c & 15]};
    } else {
      piece = static_cast<char>(c);
    }
    if (column + piece.size() > 75) {
      out += "=\n";
      column = 0;
    }
    out += piece;
    column += piece.size();
  }
  out += '\n';
}

const char kHeader[] =
    "Return-Path: <alice@example.org>\n"
    "Received: from mx.example.org (mx.example.org [192.0.2.10])\n"
    "\tby pop.example.net (Postfix) with ESMTPS id 4F2A1C0042\n"
    "\tfor <bob@example.net>; Tue, 15 Dec 2015 05:56:40 +0100 (CET)\n"
    "Received: from [10.0.0.5] (unknown [198.51.100.7])\n"
    "\tby mx.example.org (Postfix) with ESMTPSA id 1B2C3D4E5F\n"
    "\tfor <bob@example.net>; Tue, 15 Dec 2015 05:56:39 +0100 (CET)\n"
    "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.org; s=mail;\n"
    "\tt=1450155399; bh=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=;\n"
    "\th=From:To:Subject:Date:From;\n"
    "\tb=Zm9vYmFyZm9vYmFyZm9vYmFyZm9vYmFyZm9vYmFyZm9vYmFyZm9vYmFyZm9vYmFy\n"
    "Message-ID: <5670E1A7.2040705@example.org>\n"
    "Date: Tue, 15 Dec 2015 05:56:38 +0100\n"
    "From: =?UTF-8?Q?Al=C3=AFce_Example?= <alice@example.org>\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:38.0) Gecko/20100101\n"
    "MIME-Version: 1.0\n"
    "To: Bob <bob@example.net>, \"Carol, C.\" <carol@example.net>\n"
    "Cc: dave@example.net\n"
    "Subject: =?UTF-8?Q?Quarterly_r=C3=A9sum=C3=A9?= and notes\n"
    "X-Priority: 3 (Normal)\n";

// A typical message: multipart/alternative, a quoted-printable text part and
// a quoted-printable HTML part, about 50 KiB.
std::string TypicalMessage() {
  std::string m = kHeader;
  m += "Content-Type: multipart/alternative;\n boundary=\"------------030405060708090102030405\"\n\n";
  m += "This is a multi-part message in MIME format.\n";
  m += "--------------030405060708090102030405\n";
  m += "Content-Type: text/plain; charset=utf-8; format=flowed\n";
  m += "Content-Transfer-Encoding: quoted-printable\n\n";
  AppendQuotedPrintable(Prose(20 * 1024, 1), m);
  m += "\n--------------030405060708090102030405\n";
  m += "Content-Type: text/html; charset=utf-8\n";
  m += "Content-Transfer-Encoding: quoted-printable\n\n";
  std::string html =
      "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\">"
      "</head><body bgcolor=\"#FFFFFF\" text=\"#000000\">\n<p>";
  html += Prose(24 * 1024, 1);
  html += "</p></body></html>\n";
  AppendQuotedPrintable(html, m);
  m += "\n--------------030405060708090102030405--\n";
  return m;
}

// A multipart/mixed message of about `bytes`: a short text part, then one
// text part holding a big base64 body.
std::string Base64Message(std::size_t bytes) {
  std::string m = kHeader;
  m += "Content-Type: multipart/mixed; boundary=\"XyZ\"\n\n--XyZ\n";
  m += "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n";
  const std::string encoded = Base64Encode(Prose(bytes / 4 * 3, 2));
  for (std::size_t at = 0; at < encoded.size(); at += 76) {
    m.append(encoded, at, 76);
    m += '\n';
  }
  m += "--XyZ--\n";
  return m;
}

// A multipart/mixed message of about `bytes` in small QP text parts, 10,000
// per MiB (about 100 bytes each, most of it part header).
std::string ManyPartsMessage(std::size_t bytes) {
  std::string m = kHeader;
  m += "Content-Type: multipart/mixed; boundary=\"XyZ\"\n\n";
  const std::size_t parts = bytes / kMiB * 10000;
  const std::string body = Prose(bytes / parts - 92, 3);
  for (std::size_t k = 0; k < parts; ++k) {
    m += "--XyZ\nContent-Type: text/plain; charset=utf-8\n"
         "Content-Transfer-Encoding: quoted-printable\n\n";
    AppendQuotedPrintable(body, m);
  }
  m += "--XyZ--\n";
  return m;
}

const TMimePart* FirstTextLeaf(const TMimePart& part) {
  if (part.SubPartCount() == 0) return part.PrimaryCode == TMimePrimary::MP_TEXT ? &part : nullptr;
  for (std::int32_t k = 0; k < part.SubPartCount(); ++k) {
    if (const TMimePart* found = FirstTextLeaf(*part.SubPartAt(k))) return found;
  }
  return nullptr;
}

// What a search does with one downloaded message.
void ReadAndDecode(benchmark::State& state, const std::string& text) {
  TMimeMess mess;
  mess.Lines() = SplitLines(text);
  for (auto _ : state) {
    mess.ReadMessage();  // rebuilds everything from the same Lines
    TMimePart* part = const_cast<TMimePart*>(FirstTextLeaf(mess.MessagePart()));
    if (part == nullptr) {
      state.SkipWithError("no text part");
      return;
    }
    part->DecodeBody();
    benchmark::DoNotOptimize(part->DecodedLines().Data().data());
  }
  const double mib = static_cast<double>(text.size()) / kMiB;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["MiB"] = mib;
  state.counters["s_per_MiB"] =
      benchmark::Counter(mib, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Typical50K(benchmark::State& state) { ReadAndDecode(state, TypicalMessage()); }
BENCHMARK(BM_Typical50K)->Unit(benchmark::kMicrosecond);

void BM_Base64Part(benchmark::State& state) {
  ReadAndDecode(state, Base64Message(static_cast<std::size_t>(state.range(0)) * kMiB));
}
BENCHMARK(BM_Base64Part)->Arg(1)->Arg(16)->Arg(128)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ManyParts(benchmark::State& state) {
  ReadAndDecode(state, ManyPartsMessage(static_cast<std::size_t>(state.range(0)) * kMiB));
}
BENCHMARK(BM_ManyParts)->Arg(1)->Arg(16)->Arg(128)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace trawlbox

int main(int argc, char** argv) {
  for (int k = 1; k < argc; ++k) {
    const char prefix[] = "--dump-typical=";
    if (std::strncmp(argv[k], prefix, sizeof prefix - 1) == 0) {
      const std::string text = trawlbox::TypicalMessage();
      std::FILE* f = std::fopen(argv[k] + sizeof prefix - 1, "wb");
      if (f == nullptr) return 1;
      const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
      return (std::fclose(f) == 0 && ok) ? 0 : 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
