// The line buffer gives the same lines however the bytes are cut: the
// first two input bytes pick two cut points in the rest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "net/line_buffer.h"

namespace {

std::vector<std::string> Lines(bool convert, const std::vector<std::string_view>& blocks) {
  trawlbox::TLineBuffer buf;
  buf.ConvertLineEnd = convert;
  std::vector<std::string> out;
  std::string line;
  for (std::string_view b : blocks) {
    buf.Feed(b);
    while (buf.TakeLine(line)) out.push_back(line);
  }
  out.push_back(buf.TakeAll());  // the unfinished rest must agree as well
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::size_t a = data[0] * text.size() / 255, b = data[1] * text.size() / 255;
  if (a > b) std::swap(a, b);
  for (bool convert : {true, false}) {
    const auto whole = Lines(convert, {text});
    const auto cut = Lines(convert, {text.substr(0, a), text.substr(a, b - a), text.substr(b)});
    if (whole != cut) std::abort();
  }
  return 0;
}
