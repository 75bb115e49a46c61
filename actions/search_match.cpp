#include "actions/search_match.h"

#include <string_view>

#include "actions/message_head.h"
#include "core/str_helpers.h"
#include "text/ascii.h"

namespace trawlbox {

namespace {

// Whether `text` with its ASCII letters lowered (str_lower) holds
// `loweredNeedle`: searched in place, with no lowered copy.
bool Contains(std::string_view text, const std::string& loweredNeedle) {
  return FindIgnoreAsciiCase(text, loweredNeedle) != std::string_view::npos;
}

bool AnyContains(const TStringList& texts, const std::string& loweredNeedle) {
  for (const std::string& t : texts)
    if (Contains(t, loweredNeedle)) return true;
  return false;
}

}  // namespace

TSearchCriteria TSearchCriteria::FromSettings(const TRunSettings& rs) {
  return {str_lower(rs.fromaddr), str_lower(rs.toaddr), str_lower(rs.subject), str_lower(rs.SearchStr), rs.range};
}

THeadMatch MatchHead(const TSearchCriteria& c, const TMessageReading& r) {
  if (!c.from.empty() && !Contains(r.from, c.from)) return THeadMatch::fails;
  if (!c.to.empty() && !AnyContains(r.to, c.to)) return THeadMatch::fails;
  if (!c.subject.empty() && !Contains(r.subject, c.subject)) return THeadMatch::fails;
  if (!c.text.empty() && !Contains(r.subject, c.text)) return THeadMatch::needs_text;
  return THeadMatch::matches;
}

TMatch MatchText(const TSearchCriteria& c, const TMessageReading& r) {
  if (!r.hasText) return TMatch::no_text_part;
  return AnyContains(r.text, c.text) ? TMatch::matches : TMatch::fails;
}

TMatch Match(const TSearchCriteria& c, TMessageReading& r, const TTextReader& readText) {
  switch (MatchHead(c, r)) {
    case THeadMatch::matches: return TMatch::matches;
    case THeadMatch::fails: return TMatch::fails;
    case THeadMatch::needs_text: break;
  }
  if (readText) readText(r);
  return MatchText(c, r);
}

void ReadHead(const TMimeMess& mess, TMessageReading& r) {
  const TMessHeader& h = mess.Header();
  r.from = h.From;
  r.to = h.ToList();
  r.subject = h.Subject;
  r.hasText = false;
  r.text.clear();
}

void ReadText(TMimeMess& mess, TMessageReading& r) {
  r.hasText = FindTextPart(mess.MessagePart(), r.text);
  if (!r.hasText) r.text.clear();
}

}  // namespace trawlbox
