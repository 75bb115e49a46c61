// Arbitrary bytes as the reply of a token endpoint, with a success and an
// error status.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "secrets/oauth_token.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  for (long status : {200L, 400L}) {
    const trawlbox::TTokenReply r = trawlbox::ReadTokenReply(status, body);
    // A success carries a token out of the reply; a refusal says why.
    if (r.ok && (r.accessToken.empty() || r.accessToken.size() > size)) __builtin_trap();
    if (!r.ok && r.reason.empty()) __builtin_trap();
  }
  return 0;
}
