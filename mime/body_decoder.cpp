#include "mime/body_decoder.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "text/ascii.h"
#include "text/codecs.h"
#include "text/convert.h"
#include "text/mail_text.h"

namespace trawlbox {

namespace {

// Whether each byte belongs to the RFC 2045 base64 alphabet: the bytes that
// the decoder does not skip.
constexpr std::array<std::uint8_t, 256> kBase64Member = [] {
  std::array<std::uint8_t, 256> t{};
  for (const char c : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"))
    t[static_cast<unsigned char>(c)] = 1;
  return t;
}();

bool IsBase64Char(char ch) { return kBase64Member[static_cast<unsigned char>(ch)] != 0; }

// Number of base64 alphabet characters in `text`.
std::size_t CountBase64Chars(std::string_view text) {
  // Four sums side by side, so the table lookups do not wait on each other.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t a = 0, b = 0, c = 0, d = 0, i = 0;
  for (; i + 4 <= n; i += 4) {
    a += kBase64Member[p[i]];
    b += kBase64Member[p[i + 1]];
    c += kBase64Member[p[i + 2]];
    d += kBase64Member[p[i + 3]];
  }
  for (; i < n; ++i) a += kBase64Member[p[i]];
  return a + b + c + d;
}

bool HoldsContentTypeDeclaration(std::string_view upperText) {
  const std::string h = ReplaceAll(ReplaceAll(upperText, "\"", ""), " ", "");
  return h.find("HTTP-EQUIV=CONTENT-TYPE") != std::string::npos;
}

// Whether an HTML document declares its own content type in a meta element:
// looked for in its head, or else in its first 2048 bytes.
bool DeclaresContentType(std::string_view text) {
  const std::string u = AsciiUpper(text);
  if (u.find("</HEAD>") != std::string::npos) {
    const std::string head = TextAfter(TextBefore(u, "</HEAD>"), "<HEAD>");
    if (HoldsContentTypeDeclaration(head)) return true;
  }
  return HoldsContentTypeDeclaration(std::string_view(u).substr(0, 2048));
}

bool LineByLine(TMimeEncoding e) { return e == TMimeEncoding::ME_UU || e == TMimeEncoding::ME_XX; }

}  // namespace

TTransferDecoder::TTransferDecoder(TMimeEncoding encoding, std::size_t pieceBytes)
    : encoding_(encoding), pieceBytes_(pieceBytes) {
  if (!LineByLine(encoding_)) piece_.reserve(pieceBytes_ + 256);
}

void TTransferDecoder::Add(std::string_view line, std::string& out) {
  switch (encoding_) {
    case TMimeEncoding::ME_UU: out += UUDecode(line); return;
    case TMimeEncoding::ME_XX: out += XXDecode(line); return;
    case TMimeEncoding::ME_QUOTED_PRINTABLE:
    case TMimeEncoding::ME_BASE64: break;
    default:
      out += line;
      out += '\n';
      return;
  }
  // A long line goes in slices of about pieceBytes, so that no piece holds
  // the whole line beside the message's own copy. Quoted-printable is not
  // cut within two bytes after a "=": an escape or a soft line break reads
  // the two bytes after its "=".
  while (line.size() > pieceBytes_) {
    std::size_t cut = std::max<std::size_t>(pieceBytes_, 1);
    if (encoding_ == TMimeEncoding::ME_QUOTED_PRINTABLE) {
      while (cut < line.size() && (line[cut - 1] == '=' || (cut >= 2 && line[cut - 2] == '='))) ++cut;
      if (cut >= line.size()) break;
    }
    piece_ += line.substr(0, cut);
    line.remove_prefix(cut);
    Flush(false, out);
  }
  piece_ += line;
  piece_ += '\n';
  if (piece_.size() < pieceBytes_) return;
  // Quoted-printable is cut after the LF of a line that does not end in
  // "=": no escape or soft line break looks past that LF.
  if (encoding_ == TMimeEncoding::ME_QUOTED_PRINTABLE && !line.empty() && line.back() == '=') return;
  Flush(false, out);
}

void TTransferDecoder::Finish(std::string& out) { Flush(true, out); }

void TTransferDecoder::Flush(bool last, std::string& out) {
  if (encoding_ == TMimeEncoding::ME_QUOTED_PRINTABLE) {
    out += QuotedPrintableDecode(piece_);
    piece_.clear();
  } else if (encoding_ == TMimeEncoding::ME_BASE64) {
    // Base64 is cut after a whole number of groups of four alphabet
    // characters: the decoder skips every other byte and carries nothing
    // else over.
    std::size_t cut = piece_.size();
    if (!last) {
      for (std::size_t open = CountBase64Chars(piece_) % 4; open > 0;) {
        if (IsBase64Char(piece_[--cut])) --open;
      }
    }
    out += Base64Decode(std::string_view(piece_).substr(0, cut));
    piece_.erase(0, cut);
    // What is left is at most three alphabet characters among bytes that
    // the decoder skips: only they are kept, so a body of such bytes does
    // not make every later piece longer (each flush counts its piece).
    std::erase_if(piece_, [](char ch) { return !IsBase64Char(ch); });
  }
}

std::optional<TMimeChar> ReadingCharset(std::string_view bytes, const TCharsetClaim& claim, const THtmlCharset& html) {
  if (!html.fromMeta && !html.forced && html.html && DeclaresContentType(bytes)) return std::nullopt;
  TMimeChar code = claim.code;
  std::string meta;
  std::string_view label = claim.label;
  bool declared = claim.declared;
  if (html.html && html.fromMeta) {
    meta = TMimePart::MetaCharsetLabel(bytes);
    if (IsKnownCharsetLabel(meta)) {
      code = CharsetFromName(meta);
      static constexpr TMimeSetChar kWide{TMimeChar::UCS_2,   TMimeChar::UCS_2LE, TMimeChar::UCS_4,
                                          TMimeChar::UCS_4LE, TMimeChar::UTF_16,  TMimeChar::UTF_16LE,
                                          TMimeChar::UTF_32,  TMimeChar::UTF_32LE};
      if (kWide.Contains(code)) code = TMimeChar::UTF_8;
      label = meta;
      declared = true;
    }
  }
  if (IsUsAsciiLabel(label) && IsValidUtf8(bytes, true)) return TMimeChar::UTF_8;
  if (!declared && code == TMimeChar::UTF_8 && !IsValidUtf8(bytes, true)) return TMimeChar::ISO_8859_1;
  return code;
}

}  // namespace trawlbox
