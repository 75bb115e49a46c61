// The rules of the find action, apart from the server: the criteria of a
// run, what the search reads of one message, and whether that matches.
//
// A criterion holds when the examined text, with its ASCII letters A to Z
// lowered, holds the lowered criterion as a run of bytes; every other byte
// must match exactly. The criteria are tested in this order, and all that
// are set must hold: From; at least one address of the To list; Subject;
// the search text in the Subject or, failing that, in one line of the first
// text part (never across a line break). Criteria left empty are not tested.
// A parsed --query (query/query.h) must hold as well; its head terms are
// tested with the head, and its text terms only when the head leaves the
// verdict open.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/run_settings.h"
#include "mime/mime_mess.h"
#include "query/message_reading.h"
#include "query/query.h"
#include "text/string_list.h"

namespace trawlbox {

// The criteria of one search, lowered once, and whether it stops at the
// first match.
struct TSearchCriteria {
  std::string from;
  std::string to;
  std::string subject;
  std::string text;  // the search text (SearchStr)
  RunRange range = RunRange::range_first;
  std::shared_ptr<const TQuery> query;  // none without --query

  static TSearchCriteria FromSettings(const TRunSettings& rs);
  // Whether any criterion reads the body lines of a head (the text, or the
  // parts a query looks at): when none does, a head is fetched without them.
  bool NeedsBodyLines() const;
};

// What the criteria look at of one message (query/message_reading.h): built
// from a parsed message (ReadHead, then ReadText when MatchHead asks for the
// text), or from a stored copy.

// The verdict on a message.
enum class TMatch : std::uint8_t {
  matches,
  fails,
  no_text_part,  // only the text could decide, and the message has none
};

// The verdict of the head alone (From, To, Subject); needs_text when only
// the text part can decide.
enum class THeadMatch : std::uint8_t { matches, fails, needs_text };

THeadMatch MatchHead(const TSearchCriteria& c, const TMessageReading& r);
// The search text against hasText and the text lines.
TMatch MatchText(const TSearchCriteria& c, const TMessageReading& r);

// Fills in hasText and text of a reading whose head is read.
using TTextReader = std::function<void(TMessageReading& r)>;

// The verdict on a message, and the one place that orders the two steps:
// the head decides first, and only when it cannot is the text read (by
// `readText`, once; unset for a reading whose text is filled in already)
// and tested.
TMatch Match(const TSearchCriteria& c, TMessageReading& r, const TTextReader& readText = {});

// What made a matching message match: the fields of the criteria and terms
// that held, and the first body line that a text criterion found.
TQueryFindings ExplainMatch(const TSearchCriteria& c, const TMessageReading& r);

// Fills the head fields of `r` from `mess` (From, the To and Cc lists,
// Subject; with `allFields` also every header field decoded and the parts
// of the tree) and forgets any text read before (hasText false, no lines,
// no size).
void ReadHead(const TMimeMess& mess, TMessageReading& r, bool allFields = true);
// Finds and decodes the first text part of `mess` into `r`.
void ReadText(TMimeMess& mess, TMessageReading& r);

}  // namespace trawlbox
