/*
 * Cuts a text into lines and joins lines back; both splitters share one scanner that hands out
 * offsets, and both joiners share one loop, so each pair keeps the same rules.
 */
#include "text/string_list.h"

namespace trawlbox {

namespace {

// Calls `line(start, length)` for each line of `text`, as SplitLines cuts it.
template <typename TLineFn>
void ForEachLine(std::string_view text, TLineFn&& line) {
  std::size_t start = 0;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      line(start, i - start);
      // CR LF is one break: without this extra step "a\r\nb" would give an empty line between "a"
      // and "b".
      if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
      ++i;
      start = i;
    } else {
      ++i;
    }
  }
  // After a final break start equals n, so "a\n" gives one line, not two.
  if (start < n) line(start, n - start);
}

}  // namespace

void SplitLines(std::string_view text, TStringList& out) {
  ForEachLine(text, [&](std::size_t start, std::size_t length) { out.emplace_back(text.substr(start, length)); });
}

TStringList SplitLines(std::string_view text) {
  TStringList out;
  SplitLines(text, out);
  return out;
}

std::string JoinLines(const TStringList& lines) { return JoinLines(lines, "\n"); }

std::string JoinLines(const TStringList& lines, std::string_view separator) {
  std::size_t total = 0;
  for (const auto& l : lines) total += l.size() + separator.size();
  std::string out;
  out.reserve(total);
  for (const auto& l : lines) {
    out += l;
    out += separator;
  }
  return out;
}

}  // namespace trawlbox
