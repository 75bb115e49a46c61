#include "query/unicode_fold.h"

#include <utf8proc.h>

#include <cstdlib>

#include "text/ascii.h"
#include "text/utf8.h"

namespace trawlbox {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool IsAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Whether `folded` (in NFKC) holds a combining mark once decomposed.
bool HasMarks(std::string_view folded) {
  utf8proc_uint8_t* decomposed = nullptr;
  const utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(folded.data()),
                                          static_cast<utf8proc_ssize_t>(folded.size()), &decomposed,
                                          static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE));
  bool marks = false;
  for (utf8proc_ssize_t i = 0; i < n;) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t len = utf8proc_iterate(decomposed + i, n - i, &cp);
    if (len <= 0) break;
    const utf8proc_category_t cat = utf8proc_category(cp);
    if (cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_MC || cat == UTF8PROC_CATEGORY_ME) {
      marks = true;
      break;
    }
    i += len;
  }
  std::free(decomposed);
  return marks;
}

}  // namespace

std::string ValidUtf8(std::string_view text) {
  if (IsAscii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = Utf8SequenceLength(text.substr(i));
    if (len == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

void FoldText(std::string_view text, bool stripMarks, std::string& out) {
  if (IsAscii(text)) {
    AsciiLowerInto(text, out);
    return;
  }
  const std::string valid = ValidUtf8(text);
  int options = UTF8PROC_STABLE | UTF8PROC_COMPAT | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD;
  if (stripMarks) options |= UTF8PROC_STRIPMARK;
  utf8proc_uint8_t* mapped = nullptr;
  const utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()), static_cast<utf8proc_ssize_t>(valid.size()),
                   &mapped, static_cast<utf8proc_option_t>(options));
  if (n < 0) {
    // Valid UTF-8 maps; only memory could fail. Compare the bytes as they are.
    AsciiLowerInto(valid, out);
  } else {
    out.assign(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(n));
  }
  std::free(mapped);
}

std::string FoldText(std::string_view text, bool stripMarks) {
  std::string out;
  FoldText(text, stripMarks, out);
  return out;
}

TFoldedNeedle::TFoldedNeedle(std::string_view needle) {
  folded_ = FoldText(needle, false);
  stripMarks_ = !HasMarks(folded_);
  if (stripMarks_) folded_ = FoldText(folded_, true);
}

bool TFoldedNeedle::FoundIn(std::string_view text) const {
  if (folded_.empty()) return true;
  // ASCII text folds to its lowered self: searched in place, no copy (and
  // a needle that folded to anything but ASCII cannot be in it).
  if (IsAscii(text)) return IsAscii(folded_) && FindIgnoreAsciiCase(text, folded_) != std::string_view::npos;
  FoldText(text, stripMarks_, buffer_);
  return buffer_.find(folded_) != std::string::npos;
}

std::optional<std::string_view> TFoldedNeedle::FirstLineIn(const TLineBlock& lines) const {
  // ASCII lines are searched in place, so an ASCII block is searched at
  // once: a needle without LF found there lies within one line, and no line
  // holds an LF. Other text is folded a line at a time.
  const std::string& block = lines.Block();
  if (!folded_.empty() && folded_.find('\n') == std::string::npos && IsAscii(block)) {
    if (!IsAscii(folded_)) return std::nullopt;
    const std::size_t at = FindIgnoreAsciiCase(block, folded_);
    if (at == std::string_view::npos) return std::nullopt;
    return lines.LineAt(at);
  }
  for (const std::string_view line : lines)
    if (FoundIn(line)) return line;
  return std::nullopt;
}

}  // namespace trawlbox
