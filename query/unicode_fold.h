// Caseless, normalization-blind text comparison for the query's words and
// phrases: both sides in NFKC with full Unicode case folding (utf8proc), so
// "MÜLLER", "müller" and a decomposed "mu\u0308ller" compare equal, "ß"
// equals "ss" and the ligature "ﬁ" equals "fi". A needle written without any
// combining mark is also compared with the marks of the text removed:
// "muller" finds "Müller", while "müller" does not find "Muller".
//
// Bytes that are not UTF-8 count as U+FFFD on both sides; nothing here fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "text/line_block.h"

namespace trawlbox {

// A word or phrase of a query, folded once.
class TFoldedNeedle {
 public:
  TFoldedNeedle() = default;
  explicit TFoldedNeedle(std::string_view needle);

  bool empty() const { return folded_.empty(); }

  // Whether the folded `text` holds the folded needle as a run of bytes.
  // Uses a buffer of the needle's own, so it is not for several threads.
  bool FoundIn(std::string_view text) const;
  // The first of `lines` that FoundIn finds the needle in, or none.
  std::optional<std::string_view> FirstLineIn(const TLineBlock& lines) const;

 private:
  std::string folded_;
  bool stripMarks_ = false;
  mutable std::string buffer_;
};

// `text` in NFKC with full case folding into `out`; with `stripMarks`, every
// combining mark (general category Mn, Mc, Me) removed after decomposition.
// Invalid UTF-8 bytes become U+FFFD. Pure ASCII takes a fast path.
void FoldText(std::string_view text, bool stripMarks, std::string& out);
std::string FoldText(std::string_view text, bool stripMarks = false);

// `text` with every byte that does not begin a well-formed UTF-8 sequence
// (text/utf8.h) replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

}  // namespace trawlbox
