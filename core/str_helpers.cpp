/*
 * Cuts, searches, converts and splits byte strings by 1-based signed positions, turning them into
 * 0-based offsets just before each access. The functions keep no state between calls. Splitting
 * builds on the smaller helpers: str_delimit_TSL finds the field limits, and AddField cuts with
 * str_mid, trims, then unquotes. Most out-of-range positions give an empty or shortened result,
 * but str_delete and str_delimit_TSL end the process through Misuse when their arguments break the
 * rules.
 */
#include "core/str_helpers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "text/ascii.h"

namespace trawlbox {

namespace {

std::int32_t Len(std::string_view s) {
  // Texts of this program never come near 2 GiB; clamp rather than wrap.
  constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(s.size() < kMax ? s.size() : kMax);
}

// The explicit flushes are needed because std::_Exit need not write out stdio's buffer; the first
// one keeps earlier output ahead of the report.
[[noreturn]] void Misuse(const std::string& text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  std::_Exit(1);
}

// Trimming comes before unquoting, so blanks inside the quotes survive. An empty range such as 3
// to 2, from the middle of "a,,b", makes str_mid return nothing and still adds an empty field.
void AddField(std::string_view s, std::int32_t from, std::int32_t to, std::string_view quote, TStringList& list) {
  std::string field = str_trim(str_mid(s, from, to));
  str_unquote(field, quote);
  list.push_back(std::move(field));
}

}  // namespace

std::int32_t str_len(std::string_view s) { return Len(s); }

// Raising `from` to 1 does not reduce `count`: from -2 with count 3 gives the first three bytes. A
// count past the end is cut by substr.
std::string str_sub(std::string_view s, std::int32_t from, std::int32_t count) {
  if (from < 1) from = 1;
  if (count <= 0 || from > Len(s)) return {};
  return std::string(s.substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(count)));
}

// Unlike str_sub, a `from` below 1 gives an empty result. For "abcd", 2 to 9 becomes 2 to 4, which
// is 4 - 2 + 1 = 3 bytes.
std::string str_mid(std::string_view s, std::int32_t from, std::int32_t to) {
  const std::int32_t len = Len(s);
  if (to > len) to = len;
  if (from < 1 || to < 1 || from > len || to < from) return {};
  return std::string(s.substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(to - from + 1)));
}

std::string str_triml(std::string_view s) { return std::string(TrimLeftView(s, TTrimBytes::spaces)); }

std::string str_trimr(std::string_view s) { return std::string(TrimRightView(s, TTrimBytes::spaces)); }

std::string str_trim(std::string_view s) { return TrimSpaces(s); }

std::string str_lower(std::string_view s) { return AsciiLower(s); }

std::int32_t str_pos(std::string_view s, std::string_view sub) {
  if (sub.empty()) return 0;
  const auto p = s.find(sub);
  return p == std::string_view::npos ? 0 : static_cast<std::int32_t>(p + 1);
}

std::string str_from_int(std::int32_t n) { return std::to_string(n); }

std::int32_t str_to_int(std::string_view s) {
  return static_cast<std::int32_t>(ReadDecimal(s, std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max(),
                                               {.sign = true, .leadingSpaceTab = true})
                                       .value_or(0));
}

// Checks the form only, not the range: "3000000000" passes here, yet str_to_int gives 0 for it.
bool str_is_int(std::string_view s) {
  if (s.empty()) return false;
  std::string t = str_trim(s);
  if (t.empty()) return false;
  std::string_view rest(t);
  if (rest.front() == '-') rest.remove_prefix(1);
  return std::all_of(rest.begin(), rest.end(), IsAsciiDigit);
}

// Turns the 94 printable bytes 33 to 126 by 47 places, half the cycle, so a second call restores
// the text: '!' (33) becomes 33 + 47 = 80, 'P', and 'P' becomes 33 + 94 % 94 = 33. Other bytes
// stay.
std::string str_rot47(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 33 && b <= 126) c = static_cast<char>(33 + (b + 14) % 94);
  }
  return out;
}

std::string str_delete(std::string_view s, std::int32_t index, std::int32_t count) {
  if (count == 0) return std::string(s);
  const std::int64_t len = Len(s);
  // The sum is taken in 64 bits so that a large count cannot overflow. For "abc", index 2 and
  // count 9, 10 exceeds 3, so count becomes 2 and "a" is left.
  if (std::int64_t{index} + count - 1 > len) count = static_cast<std::int32_t>(len - index + 1);
  if (count < 0 || index < 1 || index > len) {
    std::string text = "str_delete: bounds problem.\n";
    text += "parm 1   : " + std::string(s) + "\n";
    text += "parm 2   : " + str_from_int(index) + "\n";
    text += "parm 3   : " + str_from_int(count) + "\n";
    Misuse(text);
  }
  std::string out(s.substr(0, static_cast<std::size_t>(index - 1)));
  out += s.substr(static_cast<std::size_t>(index - 1 + count));
  return out;
}

void str_unquote(std::string& s, std::string_view quote) {
  if (quote.size() != 1) return;  // empty: nothing to remove
  if (!s.empty() && s.front() == quote.front()) s = str_delete(s, 1, 1);
  // Each end is handled on its own, so a quote at just one end is removed too. The text is tested
  // for emptiness again because a lone quote is already gone.
  if (!s.empty() && s.back() == quote.front()) s.pop_back();
}

void str_delimit_TSL(std::string_view s, std::string_view separator, std::string_view quote, TStringList& list) {
  list.clear();
  if (separator.size() > 1 || quote.size() > 1)
    Misuse("str_delimite_TSL: separator and delimiter cannot be more than 1 character.\n");
  if (s.empty()) return;
  if (separator.empty()) {
    std::string field = str_trim(s);
    str_unquote(field, quote);
    list.push_back(std::move(field));
    return;
  }
  const char sep = separator.front();
  const bool quoting = !quote.empty();
  const char q = quoting ? quote.front() : '\0';
  const std::int32_t len = Len(s);
  std::int32_t start = 1;
  bool inside = false;
  for (std::int32_t i = 1; i <= len; ++i) {
    const char c = s[static_cast<std::size_t>(i - 1)];
    // Inside quotes the separator is plain text: 'a,b',c gives a,b and c. A quote may open
    // anywhere in a field, and one left open takes the rest of the text into the last field.
    if (inside) {
      if (c == q) inside = false;
    } else if (quoting && c == q) {
      inside = true;
    } else if (c == sep) {
      AddField(s, start, i - 1, quote, list);
      start = i + 1;
    }
  }
  // The last field has no separator after it, so it is added here; "a," therefore yields a second,
  // empty field.
  AddField(s, start, len, quote, list);
}

std::int32_t str_skip(std::string_view s, std::int32_t from, bool skipMembers, const TCharSet& set) {
  if (from < 1) from = 1;
  const std::int32_t len = Len(s);
  while (from <= len && set[static_cast<unsigned char>(s[static_cast<std::size_t>(from - 1)])] == skipMembers) ++from;
  return from;
}

void str_get_quoted(std::string_view s, std::int32_t& pos, std::string& result, std::int32_t& error) {
  constexpr int kMaxLevels = 32;
  error = 0;
  TCharSet spaces;
  spaces.set(' ');
  pos = str_skip(s, pos, true, spaces);
  const std::int32_t len = Len(s);
  auto at = [&](std::int32_t p) { return s[static_cast<std::size_t>(p - 1)]; };
  auto isQuote = [](char c) { return c == '\'' || c == '"'; };
  result.clear();
  if (pos > len || !isQuote(at(pos))) {
    error = 1;
    return;
  }
  char open[kMaxLevels];
  int depth = 0;
  for (;;) {
    if (pos > len) {
      error = 2;
      break;
    }
    const char c = at(pos++);
    result += c;
    if (!isQuote(c)) continue;
    if (depth == 0) {
      open[depth++] = c;
    } else if (c == open[depth - 1]) {
      // Tested before closing, so 'it''s' reads as it's: the first of the pair is already in
      // `result` and the second is skipped. At deeper levels a pair closes and reopens, and both
      // bytes stay.
      if (depth == 1 && pos <= len && at(pos) == c) {
        ++pos;  // doubled quote at the outer level: one literal quote
        continue;
      }
      if (--depth == 0) break;
    } else {
      // The other kind of quote opens a level of its own, which must close before the outer one
      // can. A 33rd level would overrun `open`.
      if (depth == kMaxLevels) {
        error = 2;
        break;
      }
      open[depth++] = c;
    }
  }
  if (error != 0) result.clear();
  else result = result.substr(1, result.size() - 2);
}

}  // namespace trawlbox
