/*
 * Turns a message's reading into one output line, tab-separated or JSON. The two JSON forms start
 * from the same HeadObject, add their own keys and end in Dump, so their head fields cannot drift
 * apart. Both formats take the date through DateOf, where a missing header and an unreadable one
 * give the same empty result.
 */
#include "actions/result_records.h"

#include <nlohmann/json.hpp>

#include <optional>

#include "query/unicode_fold.h"
#include "text/mail_text.h"
#include "text/utf8.h"

namespace trawlbox {

namespace {

using TJson = nlohmann::ordered_json;  // keys in the order written

// Replaces byte for byte, so the length stays the same: a CR LF pair becomes two spaces.
std::string OneLine(std::string_view value) {
  std::string out(value);
  for (char& c : out)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return out;
}

std::optional<TMailDate> DateOf(const TMessageReading& r) {
  const std::optional<std::string> v = HeaderValue(r, "Date");
  return v ? ReadMailDate(*v) : std::nullopt;
}

template <typename TLines>
TJson Strings(const TLines& list) {
  // Starting from an explicit array makes an empty list print as [] and not null.
  TJson a = TJson::array();
  for (const std::string_view s : list) a.push_back(ValidUtf8(s));
  return a;
}

// The first `n` characters of the valid UTF-8 text `s`.
std::string FirstCharacters(const std::string& s, std::size_t n) {
  std::size_t at = 0;
  // Counts characters but moves by bytes: for "aéb" and n = 2, `at` goes 0, 1, 3 and the result is
  // "aé". The minimum step of 1 guarantees that the loop ends.
  for (std::size_t count = 0; at < s.size() && count < n; ++count)
    at += std::max<std::size_t>(1, Utf8SequenceLength(std::string_view(s).substr(at)));
  return s.substr(0, at);
}

TJson HeadObject(const TRecordMessage& m, const TMessageReading& r) {
  TJson j;
  j["uid"] = ValidUtf8(m.uid);
  j["number"] = m.number;
  j["size"] = r.size ? TJson(*r.size) : TJson(nullptr);
  const std::optional<TMailDate> date = DateOf(r);
  j["date"] = date ? TJson(MailDateIso8601(*date)) : TJson(nullptr);
  j["from"] = ValidUtf8(r.from);
  j["to"] = Strings(r.to);
  j["cc"] = Strings(r.cc);
  j["subject"] = ValidUtf8(r.subject);
  return j;
}

// One line: nothing in the text is left unescaped that could break it.
std::string Dump(const TJson& j) { return j.dump(-1, ' ', false, TJson::error_handler_t::replace) + "\n"; }

}  // namespace

std::string TsvRecord(const TRecordMessage& m, const TMessageReading& r) {
  const std::optional<TMailDate> date = DateOf(r);
  std::string line = OneLine(m.uid);
  line += '\t' + std::to_string(m.number);
  // An unknown size still writes its tab, so the later columns keep their places.
  line += '\t' + (r.size ? std::to_string(*r.size) : std::string());
  line += '\t' + (date ? MailDateIso8601(*date) : std::string());
  line += '\t' + OneLine(r.from);
  line += '\t' + OneLine(r.subject);
  line += '\n';
  return line;
}

std::string JsonRecord(const TRecordMessage& m, const TMessageReading& r, const TQueryFindings& findings) {
  TJson j = HeadObject(m, r);
  TJson matched = TJson::array();
  for (std::size_t i = 0; i < kMatchedFieldCount; ++i)
    if (findings.Has(static_cast<TMatchedField>(i))) matched.push_back(MatchedFieldName(static_cast<TMatchedField>(i)));
  j["matched"] = std::move(matched);
  // The text is made valid before the cut, so replacement characters count towards the limit and
  // no sequence is split.
  j["snippet"] =
      findings.snippet ? TJson(FirstCharacters(ValidUtf8(*findings.snippet), kSnippetCharacters)) : TJson(nullptr);
  return Dump(j);
}

std::string JsonView(const TRecordMessage& m, const TMessageReading& r) {
  TJson j = HeadObject(m, r);
  j["text"] = r.hasText ? Strings(r.text) : TJson::array();
  return Dump(j);
}

}  // namespace trawlbox
