/*
 * Classifies, folds, trims, searches and parses byte strings without any locale. The case-blind
 * functions fold one byte at a time, and the search and the prefix test fold only the text,
 * relying on the caller to pass the other side already folded. The trims narrow a view of the
 * caller's bytes, so a returned view lives only as long as those bytes; TrimBlanks and TrimSpaces
 * copy the result instead.
 */
#include "text/ascii.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace trawlbox {

namespace {

bool IsTrimmed(char c, TTrimBytes bytes) { return bytes == TTrimBytes::spaces ? c == ' ' : IsAsciiBlank(c); }

}  // namespace

bool IsAllAsciiBlank(std::string_view text) { return std::all_of(text.begin(), text.end(), IsAsciiBlank); }

bool HoldsLineBreakOrNul(std::string_view text) {
  // The length 3 is spelled out because a view made from the bare literal would stop at the NUL
  // and never look for it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string AsciiLower(std::string_view text) {
  std::string out;
  AsciiLowerInto(text, out);
  return out;
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpperChar(c);
  return out;
}

void AppendHexEscape(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  // The unsigned type keeps the shift within 0 to 15: 0x9B gives '9' and then 'B'.
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

void AsciiLowerInto(std::string_view text, std::string& out) {
  out.assign(text);
  for (char& c : out) c = AsciiLowerChar(c);
}

std::size_t FindIgnoreAsciiCase(std::string_view text, std::string_view loweredNeedle) {
  const std::size_t n = loweredNeedle.size();
  if (n == 0) return 0;
  if (n > text.size()) return std::string_view::npos;
  // The first byte in either case, each found by memchr and kept until it
  // is passed, so no byte is scanned twice for the same letter.
  const char lower = loweredNeedle.front();
  const char upper = AsciiUpperChar(lower);
  // The last place where n bytes still fit. No candidate lies beyond it, so reading hit[k] for k
  // below n stays inside the text.
  const char* const lastStart = text.data() + (text.size() - n);
  const auto next = [&](const char* from, char c) {
    return from > lastStart
               ? nullptr
               : static_cast<const char*>(std::memchr(from, c, static_cast<std::size_t>(lastStart - from) + 1));
  };
  const char* atLower = next(text.data(), lower);
  // A first byte without case has one form only, so the second search stays off.
  const char* atUpper = upper != lower ? next(text.data(), upper) : nullptr;
  while (atLower != nullptr || atUpper != nullptr) {
    // Taking the nearer candidate makes the first full match the leftmost one. For "ab" in "xAbab"
    // the candidates are 'A' at 1 and 'a' at 3, and the result is 1.
    const bool lowerFirst = atUpper == nullptr || (atLower != nullptr && atLower < atUpper);
    const char* hit = lowerFirst ? atLower : atUpper;
    std::size_t k = 1;
    while (k < n && AsciiLowerChar(hit[k]) == loweredNeedle[k]) ++k;
    if (k == n) return static_cast<std::size_t>(hit - text.data());
    // Only the candidate just tried moves on; the other still lies ahead and stays valid.
    if (lowerFirst) atLower = next(hit + 1, lower);
    else atUpper = next(hit + 1, upper);
  }
  return std::string_view::npos;
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  // Equal sizes also keep b[i] in range below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLowerChar(a[i]) != AsciiLowerChar(b[i])) return false;
  return true;
}

bool StartsWithUpper(std::string_view text, std::string_view upperKey) {
  if (text.size() < upperKey.size()) return false;
  // Only the text is folded, so a lower-case letter in the key can never match. An empty key
  // matches any text.
  for (std::size_t i = 0; i < upperKey.size(); ++i)
    if (AsciiUpperChar(text[i]) != upperKey[i]) return false;
  return true;
}

std::string_view TrimLeftView(std::string_view text, TTrimBytes bytes) {
  while (!text.empty() && IsTrimmed(text.front(), bytes)) text.remove_prefix(1);
  return text;
}

std::string_view TrimRightView(std::string_view text, TTrimBytes bytes) {
  while (!text.empty() && IsTrimmed(text.back(), bytes)) text.remove_suffix(1);
  return text;
}

std::string_view TrimView(std::string_view text, TTrimBytes bytes) {
  // Text made up wholly of trimmed bytes is already empty after the right trim, and the left trim
  // then stops at once.
  return TrimLeftView(TrimRightView(text, bytes), bytes);
}

std::string TrimBlanks(std::string_view text) { return std::string(TrimView(text, TTrimBytes::blanks)); }
std::string TrimSpaces(std::string_view text) { return std::string(TrimView(text, TTrimBytes::spaces)); }

std::optional<std::int64_t> ReadDecimal(std::string_view text, std::int64_t min, std::int64_t max, TDecimalForm form) {
  if (form.leadingSpaceTab) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  }
  bool negative = false;
  // One sign at most is taken, after the leading blanks: in "+-5" or "- 5" the next byte fails the
  // digit check.
  if (form.sign && !text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Leading zeros count towards maxDigits, the sign does not: "+007" needs a cap of at least 3. A
  // sign alone fails here as empty.
  if (text.empty() || (form.maxDigits != 0 && text.size() > form.maxDigits)) return std::nullopt;
  // The magnitude stops growing past 2^63 (the largest one an int64_t can
  // carry, negated); past that only the digit check goes on.
  constexpr std::uint64_t kBig = std::uint64_t{1} << 63;
  std::uint64_t magnitude = 0;
  for (const char c : text) {
    if (!IsAsciiDigit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Dividing tests for overflow before multiplying. With 922337203685477580 read so far, a digit
    // 8 reaches exactly 2^63, while a 9 exceeds the quotient and sets kBig + 1, which stays until
    // the end.
    if (magnitude <= kBig) magnitude = magnitude > (kBig - digit) / 10 ? kBig + 1 : magnitude * 10 + digit;
  }
  // A magnitude of exactly 2^63 is valid only with a minus sign.
  if (magnitude > kBig || (!negative && magnitude == kBig)) return std::nullopt;
  // 2^63 has no positive int64_t form to negate, so the minimum is named directly.
  const std::int64_t value = !negative           ? static_cast<std::int64_t>(magnitude)
                             : magnitude == kBig ? std::numeric_limits<std::int64_t>::min()
                                                 : -static_cast<std::int64_t>(magnitude);
  if (value < min || value > max) return std::nullopt;
  return value;
}

}  // namespace trawlbox
