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
      if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
      ++i;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < n) line(start, n - start);
}

}  // namespace

void SplitLines(std::string_view text, TStringList& out) {
  ForEachLine(text, [&](std::size_t start, std::size_t length) { out.emplace_back(text.substr(start, length)); });
}

void SplitOwnedLines(std::string text, TStringList& out) {
  std::size_t count = 0, longest = 0, longestStart = 0, longestLength = 0;
  ForEachLine(text, [&](std::size_t start, std::size_t length) {
    if (length > longestLength) {
      longest = count;
      longestStart = start;
      longestLength = length;
    }
    ++count;
  });
  if (count == 0) return;
  const std::string_view view(text);
  const std::size_t first = out.size();
  out.reserve(first + count);
  std::size_t index = 0;
  ForEachLine(view, [&](std::size_t start, std::size_t length) {
    if (index++ == longest) out.emplace_back();
    else out.emplace_back(view.substr(start, length));
  });
  text.resize(longestStart + longestLength);
  text.erase(0, longestStart);
  out[first + longest] = std::move(text);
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
