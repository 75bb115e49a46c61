#include "text/printable.h"

#include <algorithm>

#include "text/ascii.h"
#include "text/utf8.h"

namespace trawlbox {

namespace {

bool IsC0Shown(unsigned char c, TPrintable form) {
  if (c == 0x7F) return true;
  if (c >= 0x20) return false;
  return form == TPrintable::reason || (c != '\t' && c != '\n');
}

// Whether the well-formed sequence `seq` (two to four bytes) is escaped.
bool IsSequenceShown(std::string_view seq, TPrintable form) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(seq[i]); };
  if (seq.size() == 2) return b(0) == 0xC2 && b(1) < 0xA0;  // C1 control
  if (form != TPrintable::terminal_header || seq.size() != 3 || b(0) != 0xE2) return false;
  // U+202A to U+202E are E2 80 AA to E2 80 AE; U+2066 to U+2069 are E2 81 A6
  // to E2 81 A9.
  return (b(1) == 0x80 && b(2) >= 0xAA && b(2) <= 0xAE) || (b(1) == 0x81 && b(2) >= 0xA6 && b(2) <= 0xA9);
}

}  // namespace

std::string Printable(std::string_view text, TPrintable form, std::size_t maxBytes) {
  std::string out;
  out.reserve(std::min(text.size(), maxBytes));
  if (form == TPrintable::one_line) {
    std::size_t cut = std::min(text.size(), maxBytes);
    // A well-formed character that the limit would cut is left out whole.
    for (std::size_t lead = cut; cut < text.size() && lead > 0 && cut - lead < 3;) {
      --lead;
      const auto b = static_cast<unsigned char>(text[lead]);
      if ((b & 0xC0) == 0x80) continue;
      if (b >= 0xC0 && lead + Utf8SequenceLength(text.substr(lead)) > cut) cut = lead;
      break;
    }
    out.assign(text.substr(0, cut));
    for (char& c : out)
      if (c == '\r' || c == '\n') c = ' ';
    return out;
  }
  std::string unit;
  std::size_t i = 0;
  while (i < text.size()) {
    unit.clear();
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    if (c < 0x80) {
      const bool shown =
          IsC0Shown(c, form) || (form != TPrintable::reason && c == '\\' && i + 1 < text.size() && text[i + 1] == 'x');
      if (shown) AppendHexEscape(unit, c);
      else unit += static_cast<char>(c);
    } else if (const std::size_t seq = Utf8SequenceLength(text.substr(i)); seq >= 2) {
      len = seq;
      const std::string_view bytes = text.substr(i, seq);
      if (IsSequenceShown(bytes, form)) {
        for (const char b : bytes) AppendHexEscape(unit, static_cast<unsigned char>(b));
      } else {
        unit.append(bytes);
      }
    } else if (form == TPrintable::reason || c < 0xA0) {
      // Not part of well-formed UTF-8: a lone 0x80 to 0x9F is a C1 control
      // to a terminal in an 8-bit mode.
      AppendHexEscape(unit, c);
    } else {
      unit += static_cast<char>(c);
    }
    if (out.size() + unit.size() > maxBytes) break;
    out += unit;
    i += len;
  }
  return out;
}

}  // namespace trawlbox
