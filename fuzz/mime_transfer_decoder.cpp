// The transfer decoder over arbitrary lines: fed in small pieces it must
// give the bytes it gives when the whole body is one piece. The first byte
// picks the encoding and the piece size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mime/body_decoder.h"
#include "text/string_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace trawlbox;
  if (size == 0) return 0;
  const auto encoding = static_cast<TMimeEncoding>(data[0] % 6);
  const std::size_t piece = 1 + data[0] / 6;
  const TStringList lines = SplitLines(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  const auto decode = [&](std::size_t pieceBytes) {
    TTransferDecoder decoder(encoding, pieceBytes);
    std::string out;
    for (const std::string& line : lines) decoder.Add(line, out);
    decoder.Finish(out);
    return out;
  };
  if (decode(piece) != decode(size + 1)) __builtin_trap();
  return 0;
}
