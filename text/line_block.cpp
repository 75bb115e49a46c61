#include "text/line_block.h"

#include <algorithm>
#include <cstring>

namespace trawlbox {

TLineBlock::iterator::iterator(const char* at, const char* end) : at_(at), end_(end) {
  if (at_ != end_) lf_ = static_cast<const char*>(std::memchr(at_, '\n', static_cast<std::size_t>(end_ - at_)));
}

TLineBlock::iterator& TLineBlock::iterator::operator++() {
  *this = iterator(lf_ + 1, end_);
  return *this;
}

TLineBlock::TLineBlock(std::initializer_list<std::string_view> lines) {
  for (const std::string_view line : lines) push_back(line);
}

TLineBlock::TLineBlock(const TStringList& lines) {
  for (const std::string& line : lines) push_back(line);
}

TLineBlock TLineBlock::FromText(std::string text) {
  TLineBlock b;
  if (text.find('\r') != std::string::npos) {
    // CR LF and a lone CR become LF, in place: the text only shrinks.
    std::size_t w = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '\r') {
        text[w++] = '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      } else {
        text[w++] = c;
      }
    }
    text.resize(w);
  }
  if (!text.empty() && text.back() != '\n') {
    // The last line's LF, the one byte a text may grow by. Without room for
    // it, the text moves to storage of its size (an append would double it).
    if (text.capacity() == text.size()) {
      std::string grown;
      grown.reserve(text.size() + 1);
      grown.append(text);
      text = std::move(grown);
    }
    text.push_back('\n');
  }
  b.block_ = std::move(text);
  return b;
}

bool TLineBlock::AssignBlock(std::string_view block) {
  clear();
  if (!block.empty() && (block.back() != '\n' || block.find('\r') != std::string_view::npos)) return false;
  block_.assign(block);
  return true;
}

void TLineBlock::push_back(std::string_view line) {
  if (line.find_first_of("\r\n") == std::string_view::npos) {
    block_.append(line);
    block_ += '\n';
    return;
  }
  for (const std::string& part : SplitLines(line)) push_back(part);
}

std::size_t TLineBlock::size() const {
  return static_cast<std::size_t>(std::count(block_.begin(), block_.end(), '\n'));
}

std::string_view TLineBlock::LineAt(std::size_t pos) const {
  if (pos >= block_.size()) return {};
  const std::size_t start = pos == 0 ? 0 : block_.rfind('\n', pos - 1) + 1;  // npos + 1 is 0
  return std::string_view(block_).substr(start, block_.find('\n', pos) - start);
}

bool operator==(const TLineBlock& a, const TStringList& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace trawlbox
