// DecodeHeaderWords on arbitrary header values; the first byte picks the
// target charset. Checks that no value crashes or hangs, and that a value
// without "=?" comes back unchanged, or, when it is 8-bit text that is not
// UTF-8 and the target is UTF-8, as UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "text/convert.h"
#include "text/encoded_words.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace trawlbox;
  if (size < 1) return 0;
  const auto target = static_cast<TMimeChar>(data[0] % kMimeCharCount);
  const std::string_view value(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string out = DecodeHeaderWords(value, target);
  if (value.find("=?") == std::string_view::npos) {
    const bool read = target == TMimeChar::UTF_8 && !IsValidUtf8(value);
    if (read ? !IsValidUtf8(out) : out != value) std::abort();
  }
  return 0;
}
