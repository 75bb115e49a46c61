// A /PATTERN/ of a query: a PCRE2 regular expression in UTF mode with
// Unicode properties (\w, \d, [[:alpha:]] and caseless matching know every
// script), compiled once and JIT-compiled where the library can. Subjects
// that are not UTF-8 are matched as they are (invalid sequences never
// match a character), never rejected.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace trawlbox {

// Guards against a pattern that backtracks without end on a hostile text:
// the most match steps, and the deepest backtracking, one subject may cost.
inline constexpr std::uint32_t kDefaultPatternMatchLimit = 1'000'000;
inline constexpr std::uint32_t kDefaultPatternDepthLimit = 10'000;

class TPattern {
 public:
  // Compiles `pattern`; Error() says why when it cannot be.
  TPattern(std::string_view pattern, bool caseless, std::uint32_t matchLimit = kDefaultPatternMatchLimit,
           std::uint32_t depthLimit = kDefaultPatternDepthLimit);
  ~TPattern();
  TPattern(const TPattern&) = delete;
  TPattern& operator=(const TPattern&) = delete;

  // Empty once compiled; else the library's message.
  const std::string& Error() const { return error_; }
  // Where in the pattern (in bytes from 0) the compile error lies.
  std::size_t ErrorOffset() const { return errorOffset_; }

  // Whether the pattern matches somewhere in `subject`. A match that runs
  // into a limit counts as no match.
  bool MatchesIn(std::string_view subject) const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
  std::string error_;
  std::size_t errorOffset_ = 0;
};

}  // namespace trawlbox
