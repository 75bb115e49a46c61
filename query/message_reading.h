// What a search reads of one message: the fields its criteria and its query
// look at. Built by the find action from a parsed head (or from a stored
// copy); the query library only reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "text/line_block.h"
#include "text/string_list.h"

namespace trawlbox {

// One leaf of the part tree inside the fetched head.
struct TPartFacts {
  std::string type;         // "primary/secondary", ASCII lowered ("text/plain" when the part names none)
  std::string fileName;     // from Content-Disposition or Content-Type, decoded; may be empty
  bool attachment = false;  // Content-Disposition "attachment", or a file name
  friend bool operator==(const TPartFacts&, const TPartFacts&) = default;
};

struct TMessageReading {
  std::string from;  // the From value, encoded words decoded
  TStringList to;    // one entry per address of the To headers, decoded
  std::string subject;
  bool hasText = false;  // a text part was found ...
  TLineBlock text;       // ... and these are its decoded lines
  TStringList cc;        // one entry per address of the Cc headers, decoded
  // Every header field of the message, in order, as "Name: value" (unfolded,
  // trimmed, encoded words decoded). The Date field is read from here.
  TStringList headers;
  // The leaves of the part tree, depth first (empty for a head read without
  // body lines).
  std::vector<TPartFacts> parts;
  // The size the server gave in LIST, when it was asked for (never stored).
  std::optional<std::int64_t> size;
};

// Whether the first text part (the first leaf whose type is text/...) is
// HTML.
bool TextIsHtml(const TMessageReading& r);

// The value of the first header field `name` (ASCII case ignored); none
// when the message has no such field.
std::optional<std::string> HeaderValue(const TMessageReading& r, std::string_view name);

}  // namespace trawlbox
