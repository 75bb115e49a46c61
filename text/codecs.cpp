#include "text/codecs.h"

#include <openssl/evp.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "text/ascii.h"

namespace trawlbox {
namespace {

constexpr std::uint32_t kBad = 0x01000000;  // above every 24-bit group

// Four lookup tables for base64: table k holds a character's 6-bit value
// already moved to its place in the 24-bit group (k = 0 most significant),
// or kBad for bytes outside the alphabet, so that one OR of four lookups
// both assembles a group and flags any byte that must be skipped.
struct Base64Tables {
  std::array<std::array<std::uint32_t, 256>, 4> shifted{};
  constexpr Base64Tables() {
    for (auto& t : shifted) t.fill(kBad);
    for (std::uint32_t v = 0; v < 64; ++v) {
      const auto c = static_cast<unsigned char>(kBase64Alphabet[v]);
      shifted[0][c] = v << 18;
      shifted[1][c] = v << 12;
      shifted[2][c] = v << 6;
      shifted[3][c] = v;
    }
  }
};
constexpr Base64Tables kB64{};

// Value table of a group-coder alphabet: position of a byte's first
// occurrence, 0 for bytes not in it.
using ValueTable = std::array<std::uint8_t, 256>;

constexpr ValueTable MakeValueTable(std::string_view alphabet) {
  ValueTable t{};
  std::array<bool, 256> seen{};
  for (std::size_t i = 0; i < alphabet.size() && i < 65; ++i) {
    const auto c = static_cast<unsigned char>(alphabet[i]);
    if (!seen[c]) {
      seen[c] = true;
      t[c] = static_cast<std::uint8_t>(i);
    }
  }
  return t;
}

constexpr ValueTable kModifiedValues = MakeValueTable(kModifiedBase64Alphabet);
constexpr ValueTable kUUValues = MakeValueTable(kUUAlphabet);
constexpr ValueTable kXXValues = MakeValueTable(kXXAlphabet);

std::string DecodeGroups(std::string_view text, const ValueTable& values) {
  std::string out;
  out.resize(text.size());
  char* o = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; i += 4) {
    const unsigned w = values[p[i]];
    const unsigned x = i + 1 < n ? values[p[i + 1]] : 64u;
    const unsigned y = i + 2 < n ? values[p[i + 2]] : 64u;
    const unsigned z = i + 3 < n ? values[p[i + 3]] : 64u;
    *o++ = static_cast<char>(((w & 63u) << 2) | ((x & 48u) >> 4));
    if (y == 64) continue;
    *o++ = static_cast<char>(((x & 15u) << 4) | ((y & 60u) >> 2));
    if (z == 64) continue;
    *o++ = static_cast<char>(((y & 3u) << 6) | (z & 63u));
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

std::string EncodeGroups(std::string_view bytes, std::string_view alphabet) {
  std::string out;
  if (alphabet.size() < 64) return out;  // no usable alphabet
  const bool hasPad = alphabet.size() > 64;
  out.resize((bytes.size() + 2) / 3 * 4);
  char* o = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const unsigned b0 = p[i], b1 = p[i + 1], b2 = p[i + 2];
    *o++ = alphabet[b0 >> 2];
    *o++ = alphabet[((b0 & 3u) << 4) | (b1 >> 4)];
    *o++ = alphabet[((b1 & 15u) << 2) | (b2 >> 6)];
    *o++ = alphabet[b2 & 63u];
  }
  if (n - i == 1) {
    const unsigned b0 = p[i];
    *o++ = alphabet[b0 >> 2];
    *o++ = alphabet[(b0 & 3u) << 4];
    if (hasPad) {
      *o++ = alphabet[64];
      *o++ = alphabet[64];
    }
  } else if (n - i == 2) {
    const unsigned b0 = p[i], b1 = p[i + 1];
    *o++ = alphabet[b0 >> 2];
    *o++ = alphabet[((b0 & 3u) << 4) | (b1 >> 4)];
    *o++ = alphabet[(b1 & 15u) << 2];
    if (hasPad) *o++ = alphabet[64];
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

// Value of a hexadecimal digit (either case), -1 for any other byte.
constexpr std::array<std::int8_t, 256> kHexValues = [] {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<std::int8_t>(i);
  for (int i = 0; i < 6; ++i) {
    t['A' + i] = static_cast<std::int8_t>(10 + i);
    t['a' + i] = static_cast<std::int8_t>(10 + i);
  }
  return t;
}();

// One line of a uuencoded or xxencoded body.
std::string DecodeCountedLine(std::string_view line, std::string_view alphabet, const ValueTable& values,
                              bool skipTable) {
  const std::string_view trimmed = TrimView(line);
  if (trimmed.empty()) return {};
  if (StartsWithUpper(trimmed, "BEGIN") || StartsWithUpper(trimmed, "END") ||
      (skipTable && StartsWithUpper(trimmed, "TABLE")))
    return {};
  if (alphabet.find(line[0]) == std::string_view::npos) return {};
  const std::size_t count = values[static_cast<unsigned char>(line[0])];
  std::size_t chars = count / 3 * 4;
  if (count % 3 == 1) chars += 2;
  if (count % 3 == 2) chars += 3;
  std::string_view data = line.substr(1, chars);
  if (data.empty()) return {};
  if (data.size() == chars) return DecodeGroups(data, values);
  std::string padded(data);
  padded.resize(chars, ' ');
  return DecodeGroups(padded, values);
}

}  // namespace

std::string Base64Decode(std::string_view text) {
  std::string out;
  out.resize(text.size());
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  const auto& t0 = kB64.shifted[0];
  const auto& t1 = kB64.shifted[1];
  const auto& t2 = kB64.shifted[2];
  const auto& t3 = kB64.shifted[3];
  std::uint32_t acc = 0;
  int have = 0;
  while (p < end) {
    // Fast path: whole groups of four alphabet characters.
    while (end - p >= 4) {
      const std::uint32_t g = t0[p[0]] | t1[p[1]] | t2[p[2]] | t3[p[3]];
      if (g & kBad) break;
      o[0] = static_cast<unsigned char>(g >> 16);
      o[1] = static_cast<unsigned char>(g >> 8);
      o[2] = static_cast<unsigned char>(g);
      o += 3;
      p += 4;
    }
    // Slow path: one byte at a time until a group is complete again, or
    // the input ends.
    while (p < end) {
      const std::uint32_t v = t3[*p++];
      if (v & kBad) continue;
      acc = (acc << 6) | v;
      if (++have == 4) {
        o[0] = static_cast<unsigned char>(acc >> 16);
        o[1] = static_cast<unsigned char>(acc >> 8);
        o[2] = static_cast<unsigned char>(acc);
        o += 3;
        acc = 0;
        have = 0;
        break;
      }
    }
  }
  if (have == 3) {
    o[0] = static_cast<unsigned char>(acc >> 10);
    o[1] = static_cast<unsigned char>(acc >> 2);
    o += 2;
  } else if (have == 2) {
    o[0] = static_cast<unsigned char>(acc >> 4);
    o += 1;
  }
  out.resize(static_cast<std::size_t>(o - reinterpret_cast<unsigned char*>(out.data())));
  return out;
}

std::string Base64Encode(std::string_view bytes) { return EncodeGroups(bytes, kBase64Alphabet); }

std::string ModifiedBase64Decode(std::string_view text) { return DecodeGroups(text, kModifiedValues); }

std::string ModifiedBase64Encode(std::string_view bytes) { return EncodeGroups(bytes, kModifiedBase64Alphabet); }

std::string QuotedPrintableDecode(std::string_view text) {
  std::string out;
  out.resize(text.size());
  char* o = out.data();
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    // Copy up to the next "=" a word at a time: each step stores eight
    // bytes and keeps those before the first "=" among them. The output
    // never runs ahead of the input, so a whole word always fits, and bytes
    // stored past the "=" are overwritten later or cut off at the end.
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      std::memcpy(o, &word, 8);
      const std::uint64_t x = word ^ 0x3D3D3D3D3D3D3D3DULL;  // "=" bytes become 0
      const std::uint64_t found = (x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL;
      if (found == 0) {
        o += 8;
        p += 8;
        continue;
      }
      // The lowest flagged byte is exact (false flags only sit above a
      // true one); on little-endian machines it is the first "=" in memory.
      if constexpr (std::endian::native == std::endian::little) {
        const int skip = std::countr_zero(found) >> 3;
        o += skip;
        p += skip;
      }
      break;
    }
    while (p < end && *p != '=') *o++ = *p++;
    if (end - p < 3) break;  // "=" with fewer than two bytes after it (or the end)
    const char c1 = p[1];
    if (c1 == '\r') {
      p += 2;
      if (*p == '\n') ++p;
      continue;
    }
    if (c1 == '\n') {
      p += 2;
      if (*p == '\r') ++p;
      continue;
    }
    const int hi = kHexValues[static_cast<unsigned char>(c1)];
    const int lo = kHexValues[static_cast<unsigned char>(p[2])];
    if ((hi | lo) >= 0) {
      *o++ = static_cast<char>((hi << 4) | lo);
      p += 3;
    } else {
      *o++ = '=';
      ++p;
    }
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

std::string UUDecode(std::string_view line) { return DecodeCountedLine(line, kUUAlphabet, kUUValues, true); }

std::string XXDecode(std::string_view line) { return DecodeCountedLine(line, kXXAlphabet, kXXValues, false); }

std::string DecodeGroupsOf4(std::string_view text, std::string_view alphabet) {
  return DecodeGroups(text, MakeValueTable(alphabet));
}

std::string EncodeGroupsOf3(std::string_view bytes, std::string_view alphabet) { return EncodeGroups(bytes, alphabet); }

std::string Md5Digest(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_md5(), nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(md), len);
}

std::string LowerHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.resize(bytes.size() * 2);
  char* o = out.data();
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    *o++ = kDigits[c >> 4];
    *o++ = kDigits[c & 15u];
  }
  return out;
}

}  // namespace trawlbox
