/*
 * Linear lookups over a message reading that stop at the first hit, so a later text part or a
 * repeated header does not count.
 */
#include "query/message_reading.h"

#include "text/ascii.h"

namespace trawlbox {

bool TextIsHtml(const TMessageReading& r) {
  for (const TPartFacts& p : r.parts)
    if (p.type.starts_with("text")) return p.type.ends_with("/html");
  return false;
}

std::optional<std::string> HeaderValue(const TMessageReading& r, std::string_view name) {
  for (const std::string& h : r.headers) {
    // Splitting at the first colon keeps later ones: "Subject: a: b" gives "a: b".
    const std::size_t colon = h.find(':');
    if (colon != std::string::npos && EqualsIgnoreAsciiCase(std::string_view(h).substr(0, colon), name))
      return std::string(TrimView(std::string_view(h).substr(colon + 1)));
  }
  return std::nullopt;
}

}  // namespace trawlbox
