// The records --out writes for a message: a tab-separated line (tsv) or a
// JSON object on one line (json, RFC 8259; JSON Lines for a search). Values
// come from the message and are untrusted: every text is made valid UTF-8
// (U+FFFD for a byte that is not) and escaped as JSON asks; in tsv, tabs and
// line breaks inside a value become spaces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "query/message_reading.h"
#include "query/query.h"

namespace trawlbox {

// The listed message a record is about.
struct TRecordMessage {
  std::string_view uid;
  std::int32_t number = 0;
};

// The longest snippet, in characters.
inline constexpr std::size_t kSnippetCharacters = 200;

// "UID\tnumber\tsize\tdate\tfrom\tsubject\n": the size empty unless LIST
// gave one, the date in ISO 8601 with the header's own offset (empty
// without a usable Date).
std::string TsvRecord(const TRecordMessage& m, const TMessageReading& r);

// {"uid","number","size","date","from","to","cc","subject","matched",
// "snippet"} and a line end; size, date and snippet null when unknown,
// `matched` the names of `findings`' fields.
std::string JsonRecord(const TRecordMessage& m, const TMessageReading& r, const TQueryFindings& findings);

// The object of a viewed message: the head fields of JsonRecord (without
// matched and snippet) and `text`, the lines of its first text part (an
// empty array without one), and a line end.
std::string JsonView(const TRecordMessage& m, const TMessageReading& r);

}  // namespace trawlbox
