// The decoders of the transfer encodings on any bytes. The first byte picks
// the decoder; the rest is its input. Base64 and quoted-printable are checked
// against plain byte-at-a-time decoders written from their rules, so a fault
// in the fast paths shows up as a difference; the encoders must round-trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/codecs.h"

namespace {

using trawlbox::kBase64Alphabet;

// Bytes outside the alphabet are skipped and do not end the text, so a "=" in the middle leaves
// the group being collected open.
std::string SlowBase64Decode(std::string_view text) {
  std::string out;
  std::uint32_t acc = 0;
  int have = 0;
  for (const char c : text) {
    const std::size_t v = kBase64Alphabet.substr(0, 64).find(c);
    if (v == std::string_view::npos) continue;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    if (++have == 4) {
      out.push_back(static_cast<char>(acc >> 16));
      out.push_back(static_cast<char>(acc >> 8));
      out.push_back(static_cast<char>(acc));
      acc = 0;
      have = 0;
    }
  }
  // Three left-over characters hold 18 bits, of which the low 2 are dropped: "TWE" gives acc
  // 79236, and the shifts by 10 and 2 yield "Ma". Two hold 12 bits and give one byte; a single one
  // holds only 6 and gives none.
  if (have == 3) {
    out.push_back(static_cast<char>(acc >> 10));
    out.push_back(static_cast<char>(acc >> 2));
  } else if (have == 2) {
    out.push_back(static_cast<char>(acc >> 4));
  }
  return out;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string SlowQuotedPrintableDecode(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '=') {
      out.push_back(text[i++]);
      continue;
    }
    // An "=" with fewer than two bytes after it ends the decoding and is dropped with them: "ab=4"
    // gives "ab". This also keeps the reads at i + 1 and i + 2, and those after a line break,
    // inside the text.
    if (text.size() - i < 3) break;
    if (text[i + 1] == '\r') {
      i += 2;
      if (text[i] == '\n') ++i;
    } else if (text[i + 1] == '\n') {
      i += 2;
      if (text[i] == '\r') ++i;
    } else if (Hex(text[i + 1]) >= 0 && Hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2])));
      i += 3;
    } else {
      // Only the "=" is consumed, so the next byte is looked at afresh: "==41" gives "=A".
      out.push_back('=');
      ++i;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace trawlbox;
  if (size < 1) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 6) {
    case 0:
      if (Base64Decode(in) != SlowBase64Decode(in)) std::abort();
      if (Base64Decode(Base64Encode(in)) != in) std::abort();
      break;
    case 1:
      if (QuotedPrintableDecode(in) != SlowQuotedPrintableDecode(in)) std::abort();
      break;
    case 2:
      if (UUDecode(in).size() > 63) std::abort();
      break;
    case 3:
      if (XXDecode(in).size() > 63) std::abort();
      break;
    case 4: {
      const std::string out = ModifiedBase64Decode(in);
      // Each started group of four characters may give three bytes: 5 characters allow 6.
      if (out.size() > (in.size() + 3) / 4 * 3) std::abort();
      if (ModifiedBase64Decode(ModifiedBase64Encode(in)) != in) std::abort();
      break;
    }
    default: {
      // An alphabet of the first up to 65 bytes, then text.
      const std::size_t n = in.empty() ? 0 : static_cast<unsigned char>(in[0]) % 66;
      // substr throws when its start lies past the end, so an empty input must start at 0.
      const std::string_view rest = in.substr(1 < in.size() ? 1 : in.size());
      const std::string_view alphabet = rest.substr(0, n);
      // Skips alphabet.size(), not n: the alphabet is clipped when fewer than n bytes remain.
      const std::string_view text = rest.substr(alphabet.size());
      // Only sizes are checked here, since an alphabet that is short or repeats a byte cannot
      // round-trip.
      if (DecodeGroupsOf4(text, alphabet).size() > (text.size() + 3) / 4 * 3) std::abort();
      const std::string enc = EncodeGroupsOf3(text, alphabet);
      if (enc.size() > (text.size() + 2) / 3 * 4) std::abort();
      break;
    }
  }
  return 0;
}
