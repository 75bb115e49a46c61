// ConvertText and ConvertMailText between random charset pairs. The first two
// bytes pick the source and target; the third turns the iconv half on or off;
// the rest is the text. Checks that no conversion crashes, hangs or grows
// without bound, and that equal charsets return the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "text/convert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace trawlbox;
  if (size < 3) return 0;
  const auto source = static_cast<TMimeChar>(data[0] % kMimeCharCount);
  const auto target = static_cast<TMimeChar>(data[1] % kMimeCharCount);
  SetIconvEnabled((data[2] & 1) != 0);
  const std::string_view text(reinterpret_cast<const char*>(data + 3), size - 3);
  const std::string out = ConvertText(text, source, target);
  if (source == target && out != text) std::abort();
  // UTF-7 takes at most 5 bytes per character and iconv's longest
  // transliterations some 30; anything far beyond that is a runaway.
  if (out.size() > 64 * text.size() + 64) std::abort();
  // Reading mail text as a superset: at most 4 bytes of UTF-8 per byte read
  // (a Big5-HKSCS pair gives two characters of 2 and 3 bytes).
  const std::string mail = ConvertMailText(text, source, target);
  if (target != TMimeChar::UTF_8 && mail != out) std::abort();
  if (mail.size() > 64 * text.size() + 64) std::abort();
  SetIconvEnabled(true);
  return 0;
}
