// The search language of --query: parsing an expression into a tree of
// terms, and testing the tree against the reading of a message.
//
//   query   := or
//   or      := and { "OR" and }
//   and     := unary { unary }               (terms side by side)
//   unary   := "-" unary | "NOT" unary | primary
//   primary := "(" or ")" | term
//   term    := value                          (in the Subject or the body)
//            | FIELD ":" value                (from to cc subject body filename type)
//            | "header:" NAME ":" value
//            | ("after:" | "before:") DATE    (YYYY-MM-DD or YYYY/MM/DD, a local day)
//            | ("older_than:" | "newer_than:") N ("d" | "m" | "y")
//            | ("larger:" | "smaller:") N ["k" | "M"]
//            | "has:attachment"
//   value   := WORD | '"' PHRASE '"' | "/" PATTERN "/" ["i"]
//
// "OR" and "NOT" count only in capitals; operator names in any case. A word
// ends at a blank or a parenthesis; inside a phrase \" is a quote and \\ a
// backslash. A word whose start up to a ':' is letters and '_' names an
// operator, and an operator that is not in the list is an error.
//
// Words and phrases match as unicode_fold.h describes; patterns are
// pattern.h's. A message without a usable Date matches no date term, one
// without a LIST size no size term.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query/message_reading.h"
#include "query/pattern.h"
#include "query/unicode_fold.h"

namespace trawlbox {

// Parentheses and negations nest at most this deep (the parser and the
// matcher recurse along them).
inline constexpr std::size_t kDefaultMaxQueryDepth = 64;

// What a text term looks at.
enum class TQueryField : std::uint8_t { subject_or_body, from, to, cc, subject, body, header, filename, type };

enum class TQueryNodeKind : std::uint8_t {
  all_of,    // every child
  any_of,    // at least one child
  negation,  // not the one child
  text,      // a word, phrase or pattern in `field`
  after,     // the Date at or after `value` (seconds since 1970 UTC)
  before,    // the Date before `value`
  larger,    // the LIST size above `value` bytes
  smaller,   // the LIST size below `value` bytes
  has_attachment,
};

struct TQueryNode {
  TQueryNodeKind kind = TQueryNodeKind::all_of;
  std::vector<TQueryNode> children;
  TQueryField field = TQueryField::subject_or_body;
  std::string headerName;                   // for TQueryField::header
  TFoldedNeedle needle;                     // a word or phrase ...
  std::shared_ptr<const TPattern> pattern;  // ... or a pattern
  std::int64_t value = 0;
};

// A parsed query.
struct TQuery {
  TQueryNode root;
  // Whether a term reads the body lines of the head: text of the body, or
  // the parts (has:, filename:, type:).
  bool NeedsBodyLines() const;
  // Whether a term asks for the LIST size.
  bool NeedsSize() const;
};

// Why a query cannot be parsed: the column (from 1, in characters) and what
// was expected there.
struct TQueryError {
  std::size_t column = 1;
  std::string expected;
  // "column 7: expected ..."
  std::string Reason() const;
};

struct TQueryParse {
  std::optional<TQuery> query;  // set on success ...
  TQueryError error;            // ... else why not
};

struct TQueryLimits {
  std::size_t maxDepth = kDefaultMaxQueryDepth;
};

// Parses `text`. Relative dates count back from `now` (seconds since 1970
// UTC); days of after: and before: start at local midnight.
TQueryParse ParseQuery(std::string_view text, std::int64_t now, TQueryLimits limits = {});

// Which parts of a message made a term hold.
enum class TMatchedField : std::uint8_t { subject, body, from, to, cc, header, attachment };
inline constexpr std::size_t kMatchedFieldCount = 7;
const char* MatchedFieldName(TMatchedField f);

// What the terms that held found: the fields (a set), and the first body
// line a body term found.
struct TQueryFindings {
  std::uint8_t fields = 0;  // bit (1 << TMatchedField)
  std::optional<std::string> snippet;
  void Add(TMatchedField f) { fields = static_cast<std::uint8_t>(fields | 1u << static_cast<unsigned>(f)); }
  bool Has(TMatchedField f) const { return (fields >> static_cast<unsigned>(f) & 1u) != 0; }
};

enum class TQueryVerdict : std::uint8_t {
  matches,
  fails,
  needs_text,  // only the text of the first text part can decide
};

// Tests `query` against `r`. With `textRead` false the text of `r` is not
// known yet: terms on it are undecided, and the verdict is needs_text when
// they decide it. `findings` (may be null) receives what the terms that held
// outside a negation found.
TQueryVerdict MatchQuery(const TQuery& query, const TMessageReading& r, bool textRead,
                         TQueryFindings* findings = nullptr);

}  // namespace trawlbox
