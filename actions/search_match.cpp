#include "actions/search_match.h"

#include <ctime>
#include <string_view>
#include <vector>

#include "actions/message_head.h"
#include "core/str_helpers.h"
#include "text/ascii.h"
#include "text/encoded_words.h"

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

// Where the first line of `lines` that holds `loweredNeedle` holds it, as a
// place in the block, or npos. The block is searched at once: a needle
// without LF found there lies within one line, and no line holds an LF.
std::size_t FindInLines(const TLineBlock& lines, const std::string& loweredNeedle) {
  if (loweredNeedle.find('\n') != std::string::npos) return std::string_view::npos;
  return FindIgnoreAsciiCase(lines.Block(), loweredNeedle);
}

}  // namespace

TSearchCriteria TSearchCriteria::FromSettings(const TRunSettings& rs) {
  TSearchCriteria c{
      str_lower(rs.fromaddr), str_lower(rs.toaddr), str_lower(rs.subject), str_lower(rs.SearchStr), rs.range, {}};
  // The option parser has parsed it once already: it parses.
  if (!rs.query.empty()) {
    TQueryParse parsed = ParseQuery(rs.query, std::time(nullptr));
    if (parsed.query) c.query = std::make_shared<const TQuery>(std::move(*parsed.query));
  }
  return c;
}

bool TSearchCriteria::NeedsBodyLines() const { return !text.empty() || (query && query->NeedsBodyLines()); }

THeadMatch MatchHead(const TSearchCriteria& c, const TMessageReading& r) {
  if (!c.from.empty() && !Contains(r.from, c.from)) return THeadMatch::fails;
  if (!c.to.empty() && !AnyContains(r.to, c.to)) return THeadMatch::fails;
  if (!c.subject.empty() && !Contains(r.subject, c.subject)) return THeadMatch::fails;
  const TQueryVerdict query = c.query ? MatchQuery(*c.query, r, false) : TQueryVerdict::matches;
  if (query == TQueryVerdict::fails) return THeadMatch::fails;
  if (!c.text.empty() && !Contains(r.subject, c.text)) return THeadMatch::needs_text;
  return query == TQueryVerdict::matches ? THeadMatch::matches : THeadMatch::needs_text;
}

TMatch MatchText(const TSearchCriteria& c, const TMessageReading& r) {
  // The search text is tested only when the Subject lacks it.
  if (!c.text.empty() && !Contains(r.subject, c.text)) {
    if (!r.hasText) return TMatch::no_text_part;
    if (FindInLines(r.text, c.text) == std::string_view::npos) return TMatch::fails;
  }
  if (!c.query || MatchQuery(*c.query, r, true) == TQueryVerdict::matches) return TMatch::matches;
  return r.hasText ? TMatch::fails : TMatch::no_text_part;
}

TQueryFindings ExplainMatch(const TSearchCriteria& c, const TMessageReading& r) {
  TQueryFindings f;
  if (!c.from.empty()) f.Add(TMatchedField::from);
  if (!c.to.empty()) f.Add(TMatchedField::to);
  if (!c.subject.empty()) f.Add(TMatchedField::subject);
  if (!c.text.empty()) {
    if (Contains(r.subject, c.text)) {
      f.Add(TMatchedField::subject);
    } else if (const std::size_t at = FindInLines(r.text, c.text); at != std::string_view::npos) {
      f.Add(TMatchedField::body);
      f.snippet = std::string(r.text.LineAt(at));
    }
  }
  if (c.query) MatchQuery(*c.query, r, r.hasText, &f);
  return f;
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

namespace {

// The file name a part gives: RFC 2231 first (Content-Disposition's
// filename, then Content-Type's name), else what the part read (RFC 2047
// decoded); without any folder part.
std::string PartFileName(const TMimePart& part) {
  std::string name;
  for (const std::string_view line : part.Headers()) {
    if (StartsWithUpper(line, "CONTENT-DISPOSITION:")) {
      name = ExtendedParameterValue(line.substr(line.find(':') + 1), "filename", TMimeChar::UTF_8);
      if (!name.empty()) break;
    }
  }
  for (const std::string_view line : part.Headers()) {
    if (!name.empty()) break;
    if (StartsWithUpper(line, "CONTENT-TYPE:"))
      name = ExtendedParameterValue(line.substr(line.find(':') + 1), "name", TMimeChar::UTF_8);
  }
  if (name.empty()) return part.FileName;
  const std::size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The leaves of the tree below `root`, depth first.
void ReadParts(const TMimePart& root, std::vector<TPartFacts>& parts) {
  parts.clear();
  std::vector<const TMimePart*> pending = {&root};
  while (!pending.empty()) {
    const TMimePart* p = pending.back();
    pending.pop_back();
    if (p->SubPartCount() != 0) {
      for (std::int32_t i = p->SubPartCount(); i-- > 0;) pending.push_back(p->SubPartAt(i));
      continue;
    }
    TPartFacts facts;
    facts.type = AsciiLower(p->Primary()) + "/" + AsciiLower(p->Secondary);
    facts.fileName = PartFileName(*p);
    facts.attachment = StartsWithUpper(p->Disposition, "ATTACHMENT") || !facts.fileName.empty();
    parts.push_back(std::move(facts));
  }
}

}  // namespace

void ReadHead(const TMimeMess& mess, TMessageReading& r, bool allFields) {
  const TMessHeader& h = mess.Header();
  r.from = h.From;
  r.to = h.ToList();
  r.cc = h.CCList();
  r.subject = h.Subject;
  r.headers.clear();
  r.parts.clear();
  r.size.reset();
  r.hasText = false;
  r.text.clear();
  if (!allFields) return;
  for (const std::string_view line : mess.MessagePart().Headers()) {
    const std::size_t colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) continue;
    r.headers.push_back(std::string(line.substr(0, colon)) + ": " +
                        DecodeHeaderWords(TrimView(line.substr(colon + 1)), h.CharsetCode, h.RawTextCharset));
  }
  ReadParts(mess.MessagePart(), r.parts);
}

void ReadText(TMimeMess& mess, TMessageReading& r) {
  r.hasText = FindTextPart(mess.MessagePart(), r.text);
  if (!r.hasText) r.text.clear();
}

}  // namespace trawlbox
