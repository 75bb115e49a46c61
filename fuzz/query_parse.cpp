// The query parser on any bytes: it returns a query or an error whose
// column lies inside the text (or just past it); a parsed query is then
// matched against a reading made of the same bytes (HTML text included),
// which must give a verdict without failing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "query/query.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace trawlbox;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const TQueryParse p = ParseQuery(text, 1773576000);
  if (!p.query) {
    if (p.error.column < 1 || p.error.column > size + 1 || p.error.expected.empty()) std::abort();
    return 0;
  }
  TMessageReading r;
  r.from = r.subject = std::string(text);
  r.to = r.cc = r.headers = {std::string(text), "Date: " + std::string(text)};
  r.parts = {{"text/html", std::string(text), true}};
  r.hasText = true;
  r.text = {std::string(text), "<p>" + std::string(text)};
  r.size = static_cast<std::int64_t>(size);
  TQueryFindings findings;
  if (MatchQuery(*p.query, r, false) == TQueryVerdict::needs_text && !p.query->NeedsBodyLines()) std::abort();
  if (MatchQuery(*p.query, r, true, &findings) == TQueryVerdict::needs_text) std::abort();
  return 0;
}
