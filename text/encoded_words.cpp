// RFC 2047 encoded words: finding them in a header value and decoding them.
#include "text/encoded_words.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "text/ascii.h"
#include "text/codecs.h"
#include "text/convert.h"
#include "text/mail_text.h"

namespace trawlbox {
namespace {

// The value of the hex digit at text[at], or -1 (also past the end).
int HexValue(std::string_view text, std::size_t at) {
  if (at >= text.size()) return -1;
  const char c = AsciiLowerChar(text[at]);
  if (IsAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The position of the "?" of the closing "?=" of the encoded word whose "=?"
// is at `start`, or 0 when there is none. The "?" of the opening "=?" is not
// counted; the first two counted are the separators after the charset and
// after the encoding letter, so a "?=" among them ends nothing.
std::size_t FindEncodedWordEnd(std::string_view text, std::size_t start) {
  int marks = 0;
  for (std::size_t i = start + 2; i + 1 < text.size(); ++i) {
    if (text[i] != '?') continue;
    ++marks;
    if (marks >= 3 && text[i + 1] == '=') return i;
  }
  return 0;
}

// The decoded text of one encoded word (with its "=?" and "?="), or the word
// itself when its separators or encoding letter are not as they must be.
std::string DecodeWord(std::string_view word, TMimeChar target) {
  const std::string_view body = word.substr(2, word.size() - 4);
  const std::size_t z = body.find('?');
  if (z == std::string_view::npos || body.size() < z + 3 || body[z + 2] != '?') {
    return std::string(word);
  }
  std::string_view label = body.substr(0, z);
  label = label.substr(0, label.find('*'));  // an RFC 2231 language tag
  const std::string_view encoded = body.substr(z + 3);
  std::string bytes;
  switch (body[z + 1]) {
    case 'B':
    case 'b': bytes = Base64Decode(encoded); break;
    case 'Q':
    case 'q': {
      std::string text(encoded);
      for (char& c : text) {
        if (c == '_') c = ' ';
      }
      bytes = QuotedPrintableDecode(text);
      break;
    }
    default: return std::string(word);
  }
  // A US-ASCII label on bytes that are UTF-8 was written by a program that
  // sent UTF-8.
  const TMimeChar charset = IsUsAsciiLabel(label) && IsValidUtf8(bytes) ? TMimeChar::UTF_8 : CharsetFromName(label);
  return ConvertMailText(bytes, charset, target);
}

// Appends text that stands outside encoded words: as it is, unless it is
// 8-bit text that is not UTF-8 and the target is UTF-8; then read from
// `rawCharset`.
void AppendRaw(std::string& result, std::string_view raw, TMimeChar target, TMimeChar rawCharset) {
  const bool eightBit =
      std::any_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; });
  if (eightBit && target == TMimeChar::UTF_8 && !IsValidUtf8(raw)) {
    result += ConvertMailText(raw, rawCharset, target);
  } else {
    result += raw;
  }
}

}  // namespace

std::string DecodeHeaderWords(std::string_view value, TMimeChar target, TMimeChar rawCharset) {
  std::string result;
  std::string_view rest = value;
  for (;;) {
    const std::size_t x = rest.find("=?");
    if (x == std::string_view::npos) break;
    const std::size_t y = FindEncodedWordEnd(rest, x);
    if (y <= x) break;
    const std::string_view lead = rest.substr(0, x);
    if (!IsAllAsciiBlank(lead)) AppendRaw(result, lead, target, rawCharset);
    result += DecodeWord(rest.substr(x, y - x + 2), target);
    rest.remove_prefix(y + 2);
  }
  AppendRaw(result, rest, target, rawCharset);
  return result;
}

std::string ExtendedParameterValue(std::string_view value, std::string_view name, TMimeChar target) {
  // Every section's name ends in "*": a value without one has none (most
  // do, and each part of a message is asked).
  if (value.find('*') == std::string_view::npos) return {};
  struct TSection {
    bool present = false;
    bool encoded = false;
    std::string text;
  };
  std::vector<TSection> sections(kMaxParameterSections);
  std::string_view rest = value;
  while (!rest.empty()) {
    const std::string item = CutFirstItem(rest, ";", "\"");
    const std::string_view trimmed = TrimView(item);
    const std::size_t eq = trimmed.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = TrimView(trimmed.substr(0, eq));
    if (key.size() <= name.size() || !EqualsIgnoreAsciiCase(key.substr(0, name.size()), name) ||
        key[name.size()] != '*')
      continue;
    std::string_view index = key.substr(name.size() + 1);
    const bool encoded = index.empty() || index.back() == '*';
    if (!index.empty() && index.back() == '*') index.remove_suffix(1);
    const std::optional<std::int64_t> n =
        index.empty() ? std::optional<std::int64_t>(0) : ReadDecimal(index, 0, kMaxParameterSections - 1);
    if (!n) continue;
    TSection& section = sections[static_cast<std::size_t>(*n)];
    section = {true, encoded, StripQuotes(TrimView(trimmed.substr(eq + 1)), '"')};
  }
  if (!sections[0].present) return {};
  std::string charset;
  std::string bytes;
  for (std::size_t i = 0; i < sections.size() && sections[i].present; ++i) {
    std::string_view text = sections[i].text;
    if (i == 0 && sections[i].encoded) {
      // charset'language'text; a value without the two quotes is all text.
      const std::size_t q1 = text.find('\'');
      const std::size_t q2 = q1 == std::string_view::npos ? q1 : text.find('\'', q1 + 1);
      if (q2 != std::string_view::npos) {
        charset = std::string(text.substr(0, q1));
        text.remove_prefix(q2 + 1);
      }
    }
    if (!sections[i].encoded) {
      bytes.append(text);
      continue;
    }
    for (std::size_t k = 0; k < text.size(); ++k) {
      const int hi = HexValue(text, k + 1);
      const int lo = HexValue(text, k + 2);
      if (text[k] == '%' && hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        k += 2;
      } else {
        bytes.push_back(text[k]);
      }
    }
  }
  const TMimeChar source = charset.empty() ? TMimeChar::UTF_8 : CharsetFromName(charset);
  return ConvertMailText(bytes, source, target);
}

}  // namespace trawlbox
