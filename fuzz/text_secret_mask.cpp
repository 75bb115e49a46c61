// The mask of secrets on any text: the first byte gives the length of the
// secret (at most 63 bytes), the next bytes are the secret, the rest is the
// text. No piece of 12 bytes or more of the secret, plain or in Base64, may
// be left in the masked text (checked for secrets without "*", the mask's
// own byte).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/codecs.h"
#include "text/secret_mask.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t length = std::min<std::size_t>(static_cast<unsigned char>(all[0]) % 64, size - 1);
  const std::string_view secret = all.substr(1, length);
  const std::string_view text = all.substr(1 + length);
  trawlbox::TSecretMask mask;
  mask.AddSecret(secret);
  const std::string masked = mask.Mask(text);
  if (secret.find('*') != std::string_view::npos) return 0;
  for (const std::string& form : {std::string(secret), trawlbox::Base64Encode(secret)}) {
    for (std::size_t at = 0; at + trawlbox::kMinMaskedPiece <= form.size(); ++at) {
      if (masked.find(form.substr(at, trawlbox::kMinMaskedPiece)) != std::string::npos) std::abort();
    }
  }
  return 0;
}
