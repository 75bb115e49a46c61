// The header text helpers on any bytes: unfolding, items, parameters,
// quotes, addresses. The input is split into lines for NextHeaderLine and
// used whole for the rest; the checks are the ones every caller relies on
// (progress, results no longer than their input).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/mail_text.h"
#include "text/string_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace trawlbox;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const TStringList lines = SplitLines(text);
  std::size_t index = 0;
  while (index < lines.size()) {
    const std::size_t before = index;
    const std::string line = NextHeaderLine(lines, index);
    if (index <= before) std::abort();
    if (!line.empty() && static_cast<unsigned char>(line.back()) <= 0x20) std::abort();
  }

  std::string rest(text);
  std::size_t total = 0;
  while (!rest.empty()) {
    const std::size_t before = rest.size();
    total += CutFirstItem(rest, ",", "\"").size();
    if (rest.size() >= before) std::abort();
  }
  if (total > size) std::abort();

  if (ParameterValue(text, "charset").size() > size) std::abort();
  if (ParameterValue(text, "").size() > size) std::abort();
  if (StripQuotes(text, '"').size() > size) std::abort();
  if (ExtractAddress(text).size() > size) std::abort();
  if (ReplaceAll(text, "-", "--").size() > 2 * size) std::abort();
  std::string tokens(text);
  while (!tokens.empty()) {
    const std::size_t before = tokens.size();
    TakeToken(tokens, " ");
    if (tokens.size() >= before) std::abort();
  }
  return 0;
}
