#include "text/string_list.h"

namespace trawlbox {

void SplitLines(std::string_view text, TStringList& out) {
  std::size_t start = 0;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      out.emplace_back(text.substr(start, i - start));
      if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
      ++i;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < n) out.emplace_back(text.substr(start));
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
