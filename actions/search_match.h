// The rules of the find action, apart from the server: the criteria of a
// run, what the search reads of one message, and whether that matches.
//
// A criterion holds when the examined text, with its ASCII letters A to Z
// lowered, holds the lowered criterion as a run of bytes; every other byte
// must match exactly. The criteria are tested in this order, and all that
// are set must hold: From; at least one address of the To list; Subject;
// the search text in the Subject or, failing that, in one line of the first
// text part (never across a line break). Criteria left empty are not tested.
#pragma once

#include <cstdint>
#include <string>

#include "core/run_settings.h"
#include "mime/mime_mess.h"
#include "text/string_list.h"

namespace trawlbox {

// The criteria of one search, lowered once.
struct TSearchCriteria {
  std::string from;
  std::string to;
  std::string subject;
  std::string text;  // the search text (SearchStr)

  static TSearchCriteria FromSettings(const TRunSettings& rs);
};

// What the criteria look at of one message: its decoded From, To list and
// Subject, and its first text part. Built from a parsed message (ReadHead,
// then ReadText when MatchHead asks for the text), or from a stored copy.
struct TMessageReading {
  std::string from;
  TStringList to;
  std::string subject;
  bool hasText = false;  // a text part was found ...
  TStringList text;      // ... and these are its decoded lines
};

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
// Both, for a reading whose text is filled in.
TMatch Match(const TSearchCriteria& c, const TMessageReading& r);

// Fills the head fields of `r` from `mess` and forgets any text read
// before (hasText false, no lines).
void ReadHead(const TMimeMess& mess, TMessageReading& r);
// Finds and decodes the first text part of `mess` into `r`.
void ReadText(TMimeMess& mess, TMessageReading& r);

}  // namespace trawlbox
