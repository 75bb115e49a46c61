/*
 * Checks UTF-8 by byte ranges without decoding code points: the lead byte fixes the length and the
 * second byte's range, and the validator advances by those lengths.
 */
#include "text/utf8.h"

#include <cstdint>

namespace trawlbox {

std::size_t Utf8SequenceLength(std::string_view s, bool* cutShort) {
  if (cutShort != nullptr) *cutShort = false;
  if (s.empty()) return 0;
  const auto lead = static_cast<std::uint8_t>(s[0]);
  if (lead < 0x80) return 1;
  std::size_t len = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    // F0 80 to F0 8F would be overlong too.
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    // Earlier bytes have passed by now: E2 82 at the end counts as cut short, while E0 80 fails on
    // its second byte and does not.
    if (k >= s.size()) {
      if (cutShort != nullptr) *cutShort = true;
      return 0;
    }
    const auto b = static_cast<std::uint8_t>(s[k]);
    if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) return 0;
  }
  return len;
}

bool IsValidUtf8(std::string_view text, bool cutEnd) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<std::uint8_t>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    bool cut = false;
    const std::size_t len = Utf8SequenceLength(text.substr(i), &cut);
    // The substring runs to the end of the text, so a malformed byte before it fails even with
    // cutEnd.
    if (len == 0) return cut && cutEnd;
    i += len;
  }
  return true;
}

}  // namespace trawlbox
