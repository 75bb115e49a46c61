// Arbitrary bytes as the JSON of a SASL error continuation (base64-encoded
// as a server sends it, and as the raw line), and as a SASL capability line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pop3/pop3_sasl.h"
#include "text/codecs.h"
#include "text/limits.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  using trawlbox::kMaxSaslErrorField;
  for (const std::string& line : {"+ " + trawlbox::Base64Encode(bytes), std::string(bytes)}) {
    const trawlbox::TSaslError e = trawlbox::ReadSaslError(line);
    if (e.status.size() > kMaxSaslErrorField || e.scope.size() > kMaxSaslErrorField ||
        e.schemes.size() > kMaxSaslErrorField)
      __builtin_trap();
  }
  trawlbox::ChooseBearerMechanism(bytes);
  if (trawlbox::OfferedMechanisms(bytes).size() > kMaxSaslErrorField + 4) __builtin_trap();
  return 0;
}
