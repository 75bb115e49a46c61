// Charset conversion: the built-in converter (code tables, UCS-2/UCS-4,
// UTF-8, UTF-7) and the bridge to the C library's iconv.
//
// Both halves meet in UCS-2 big-endian. When neither half goes through
// iconv, the built-in decoder feeds the built-in encoder directly, one code
// unit at a time, so that a conversion is a single pass without an
// intermediate string.
#include "text/convert.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "text/charset_tables.h"
#include "text/codecs.h"

namespace trawlbox {
namespace {

bool gIconvEnabled = true;

using C = TMimeChar;

// Code-unit classes of the built-in converter. The four-byte class wins.
constexpr TMimeSetChar kTwoByteUnits{C::UCS_2, C::UTF_7, C::UTF_7mod, C::UCS_2LE};
constexpr TMimeSetChar kFourByteUnits{C::UCS_4, C::UTF_8, C::UCS_4LE};
constexpr TMimeSetChar kLittleEndianUnits{C::UCS_2LE, C::UCS_4LE};

int UnitWidth(TMimeChar c) {
  if (kFourByteUnits.Contains(c)) return 4;
  if (kTwoByteUnits.Contains(c)) return 2;
  return 1;
}

// Appends to a string (reserved once by the caller) through a small buffer,
// so that the inner loops write bytes without a capacity check per byte.
class TOutBuffer {
 public:
  explicit TOutBuffer(std::string& out) : out_(out) {}
  TOutBuffer(const TOutBuffer&) = delete;
  TOutBuffer& operator=(const TOutBuffer&) = delete;

  // Makes room for at least `n` (at most 16) more bytes.
  void Need(std::size_t n) {
    if (pos_ + n > sizeof buf_) Flush();
  }
  void Put(std::uint8_t b) { buf_[pos_++] = static_cast<char>(b); }
  void Flush() {
    out_.append(buf_, pos_);
    pos_ = 0;
  }

 private:
  std::string& out_;
  char buf_[8192];
  std::size_t pos_ = 0;
};

// ---- Encoders: each takes 16-bit code units (Put) and ends with Finish. ----

class TSingleByteEncoder {
 public:
  TSingleByteEncoder(TMimeChar target, std::string& out) : table_(SingleByteTable(target)), out_(out) {}
  static constexpr std::size_t kMaxBytesPerUnit = 1;
  void Put(std::uint16_t code) {
    out_.Need(1);
    if (code < 0x80) {
      out_.Put(static_cast<std::uint8_t>(code));
    } else {
      const std::uint8_t b = TableByteFor(table_, code);
      out_.Put(b != 0 ? b : '_');
    }
  }
  void Finish() { out_.Flush(); }

 private:
  const TSingleByteTable& table_;
  TOutBuffer out_;
};

class TUtf8Encoder {
 public:
  explicit TUtf8Encoder(std::string& out) : out_(out) {}
  static constexpr std::size_t kMaxBytesPerUnit = 3;
  void Put(std::uint16_t code) {
    out_.Need(3);
    if (code < 0x80) {
      out_.Put(static_cast<std::uint8_t>(code));
    } else if (code < 0x800) {
      out_.Put(static_cast<std::uint8_t>(0xC0 | (code >> 6)));
      out_.Put(static_cast<std::uint8_t>(0x80 | (code & 0x3F)));
    } else {
      out_.Put(static_cast<std::uint8_t>(0xE0 | (code >> 12)));
      out_.Put(static_cast<std::uint8_t>(0x80 | ((code >> 6) & 0x3F)));
      out_.Put(static_cast<std::uint8_t>(0x80 | (code & 0x3F)));
    }
  }
  void Finish() { out_.Flush(); }

 private:
  TOutBuffer out_;
};

// UCS-2 / UCS-4 in either byte order (and UCS-2 big-endian, the
// intermediate form).
class TUnitEncoder {
 public:
  TUnitEncoder(int width, bool littleEndian, std::string& out) : width_(width), little_(littleEndian), out_(out) {}
  static constexpr std::size_t kMaxBytesPerUnit = 4;
  void Put(std::uint16_t code) {
    const auto high = static_cast<std::uint8_t>(code >> 8);
    const auto low = static_cast<std::uint8_t>(code & 0xFF);
    out_.Need(4);
    if (width_ == 2) {
      out_.Put(little_ ? low : high);
      out_.Put(little_ ? high : low);
    } else if (little_) {
      out_.Put(low);
      out_.Put(high);
      out_.Put(0);
      out_.Put(0);
    } else {
      out_.Put(0);
      out_.Put(0);
      out_.Put(high);
      out_.Put(low);
    }
  }
  void Finish() { out_.Flush(); }

 private:
  int width_;
  bool little_;
  TOutBuffer out_;
};

std::string Ucs2ToUtf7(std::string_view ucs2, bool modified);

// Collects UCS-2 big-endian and writes it as UTF-7 at the end.
class TUtf7Encoder {
 public:
  TUtf7Encoder(bool modified, std::string& out) : modified_(modified), out_(out) {}
  void Put(std::uint16_t code) {
    units_.push_back(static_cast<char>(code >> 8));
    units_.push_back(static_cast<char>(code & 0xFF));
  }
  void Finish() { out_.append(Ucs2ToUtf7(units_, modified_)); }
  void Reserve(std::size_t units) { units_.reserve(2 * units); }

 private:
  bool modified_;
  std::string& out_;
  std::string units_;
};

// Calls fn(encoder) with the built-in encoder of `target` writing into
// `out`, reserves the output for `units` code units, then finishes it.
template <class Fn>
void WithEncoder(TMimeChar target, std::size_t units, std::string& out, Fn&& fn) {
  auto run = [&](auto& encoder) {
    out.reserve(out.size() + units * encoder.kMaxBytesPerUnit + 16);
    fn(encoder);
    encoder.Finish();
  };
  if (target == C::UTF_8) {
    TUtf8Encoder e(out);
    run(e);
  } else if (target == C::UTF_7 || target == C::UTF_7mod) {
    TUtf7Encoder e(target == C::UTF_7mod, out);
    e.Reserve(units);
    fn(e);
    e.Finish();
  } else if (UnitWidth(target) == 1) {
    TSingleByteEncoder e(target, out);
    run(e);
  } else {
    TUnitEncoder e(UnitWidth(target), kLittleEndianUnits.Contains(target), out);
    run(e);
  }
}

// ---- Decoders: each reads text and hands code units to an encoder. ----

template <class Enc>
void DecodeSingleBytes(std::string_view text, TMimeChar source, Enc& enc) {
  const std::uint16_t* table = SingleByteTable(source).toUnicode;
  for (const char ch : text) {
    const auto b = static_cast<std::uint8_t>(ch);
    enc.Put(b < 0x80 ? b : table[b - 0x80]);
  }
}

// UTF-8 as the lenient reader takes it: the lead byte gives its payload bits
// (none for a stray continuation byte, 0xFE or 0xFF), and every continuation
// byte that follows joins the character, however many there are. Overlong
// forms are accepted. Only the low 16 bits of a character are kept; U+FEFF
// and U+FFFE are dropped.
template <class Enc>
void DecodeUtf8(std::string_view text, Enc& enc) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const std::uint8_t c = *p++;
    if (c < 0x80) {
      enc.Put(c);
      continue;
    }
    std::uint32_t v;
    if ((c & 0xE0) == 0xC0) {
      v = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
      v = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
      v = c & 0x07u;
    } else if ((c & 0xFC) == 0xF8) {
      v = c & 0x03u;
    } else if ((c & 0xFE) == 0xFC) {
      v = c & 0x01u;
    } else {
      v = 0;
    }
    while (p < end && (*p & 0xC0) == 0x80) {
      v = v * 64u + (*p & 0x3Fu);  // 32-bit wrap-around is intended
      ++p;
    }
    if (v == 0xFEFF || v == 0xFFFE) continue;
    enc.Put(static_cast<std::uint16_t>(v & 0xFFFF));
  }
}

// Fixed-width units (2 or 4 bytes). A trailing incomplete unit counts as 0.
// A unit 0xFEFF is dropped; a unit 0xFFFE is dropped and, when
// `markSwapsOrder`, reverses the byte order of all following units.
template <class Enc>
void DecodeUnits(std::string_view text, int width, bool little, bool markSwapsOrder, Enc& enc) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  const auto w = static_cast<std::size_t>(width);
  for (std::size_t pos = 0; pos < n; pos += w) {
    std::uint8_t b[4] = {0, 0, 0, 0};
    if (n - pos >= w) {
      for (std::size_t i = 0; i < w; ++i) b[little ? i : w - 1 - i] = p[pos + i];
    }
    if (b[2] == 0 && b[3] == 0) {
      const unsigned v = (static_cast<unsigned>(b[1]) << 8) | b[0];
      if (v == 0xFFFE) {
        if (markSwapsOrder) little = !little;
        continue;
      }
      if (v == 0xFEFF) continue;
    }
    enc.Put(static_cast<std::uint16_t>((b[1] << 8) | b[0]));
  }
}

std::string Utf7ToUcs2(std::string_view text, bool modified);

template <class Enc>
void DecodeBuiltIn(std::string_view text, TMimeChar source, Enc& enc) {
  switch (source) {
    case C::UTF_8: DecodeUtf8(text, enc); return;
    case C::UTF_7:
    case C::UTF_7mod:
      // Byte order marks in UTF-7 are dropped but change nothing else.
      DecodeUnits(Utf7ToUcs2(text, source == C::UTF_7mod), 2, false, false, enc);
      return;
    default: break;
  }
  const int width = UnitWidth(source);
  if (width == 1) {
    DecodeSingleBytes(text, source, enc);
  } else {
    DecodeUnits(text, width, kLittleEndianUnits.Contains(source), true, enc);
  }
}

// An upper bound of the code units the built-in decoder makes of `n` bytes.
std::size_t UnitBound(std::size_t n) { return n + 1; }

// ---- UTF-7 ----

bool InBase64Alphabet(char c, bool modified) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == (modified ? ',' : '/');
}

void AppendUnit(std::string& out, char high, char low) {
  out.push_back(high);
  out.push_back(low);
}

std::string Utf7ToUcs2(std::string_view text, bool modified) {
  const char shift = modified ? '&' : '+';
  std::string out;
  out.reserve(2 * text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i++];
    if (c != shift) {
      AppendUnit(out, 0, c);
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && InBase64Alphabet(text[i], modified)) ++i;
    const std::string_view run = text.substr(start, i - start);
    if (i < text.size() && text[i] == '-') ++i;
    if (run.empty()) {
      AppendUnit(out, 0, shift);
      continue;
    }
    const std::string bytes = modified ? ModifiedBase64Decode(run) : Base64Decode(run);
    if (bytes.size() % 2 == 0) {
      out += bytes;
    } else {
      AppendUnit(out, 0, shift);
      for (const char r : run) AppendUnit(out, 0, r);
    }
  }
  return out;
}

std::string Ucs2ToUtf7(std::string_view ucs2, bool modified) {
  const char shift = modified ? '&' : '+';
  const std::size_t units = ucs2.size() / 2;
  auto unit = [&](std::size_t k) {
    return (static_cast<unsigned>(static_cast<std::uint8_t>(ucs2[2 * k])) << 8) |
           static_cast<std::uint8_t>(ucs2[2 * k + 1]);
  };
  std::string out;
  out.reserve(ucs2.size() * 3 + 2);
  std::size_t k = 0;
  while (k < units) {
    const unsigned code = unit(k);
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
      if (code == static_cast<unsigned>(shift)) out.push_back('-');
      ++k;
      continue;
    }
    std::size_t j = k;
    while (j < units && unit(j) >= 0x80) ++j;
    const std::string_view run = ucs2.substr(2 * k, 2 * (j - k));
    std::string encoded = modified ? ModifiedBase64Encode(run) : Base64Encode(run);
    encoded.erase(std::min(encoded.find('='), encoded.size()));
    out.push_back(shift);
    out += encoded;
    out.push_back('-');
    k = j;
  }
  return out;
}

// ---- The iconv bridge ----

const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);

// A descriptor from `fixedLabel` to one of the labels of `value` (or the
// reverse when `valueIsTarget`): the canonical label first, then the value's
// other labels in table order, since the C library refuses several canonical
// labels. Korean mail labelled "ks_c_5601-1987" is really code page 949.
// UCS-2, UCS-4 and UTF-7 get none: the library reads its "UCS-2" and "UCS-4"
// in the machine's byte order, while these values are big-endian with byte
// order marks, and its UTF-7 decoder drops "~" and "\" and the byte after a
// run with leftover bits; the built-in half, exact for all three, reads and
// writes them. ISO-2022-CN-EXT gets none either: the library's converter
// reads past the end of a cut input and writes past the end of its output
// (CVE-2024-2961); the built-in half treats it as it does without iconv.
iconv_t IconvOpen(TMimeChar value, bool valueIsTarget, const char* fixedLabel, const char* suffix) {
  if (value == C::UCS_2 || value == C::UCS_4 || value == C::UTF_7 || value == C::ISO_2022_CNE) return kNoIconv;
  std::vector<std::string_view> labels;
  if (value == C::ISO_IR_149) {
    labels = {"CP949"};
  } else {
    labels = CharsetLabels(value);
  }
  for (const std::string_view label : labels) {
    std::string name(label);
    iconv_t cd;
    if (valueIsTarget) {
      name += suffix;
      cd = iconv_open(name.c_str(), fixedLabel);
    } else {
      cd = iconv_open(fixedLabel, name.c_str());
    }
    if (cd != kNoIconv) return cd;
  }
  return kNoIconv;
}

void IconvClose(iconv_t& cd) {
  if (cd != kNoIconv) iconv_close(cd);
  cd = kNoIconv;
}

// Runs all of `input` through `cd` (unlike a single call, which loses what
// does not fit, what follows a sequence the library stops at, and what it
// holds back at the end). Output space grows as needed. Where the
// library stops at a sequence it cannot read (even with //IGNORE), `skip`
// bytes are passed over and conversion goes on with the rest; an incomplete
// sequence at the very end is dropped. The shift state is closed at the end.
std::string IconvConvert(iconv_t cd, std::string_view input, std::size_t skip) {
  // Twice the input holds every conversion into UCS-2 and from UCS-2 into
  // UTF-8 or UCS-4; transliterations and escape sequences may need more.
  std::string out(input.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(input.data());
  std::size_t inLeft = input.size();
  std::size_t used = 0;
  auto call = [&](bool flush) {
    char* outPtr = out.data() + used;
    std::size_t outLeft = out.size() - used;
    const std::size_t r =
        flush ? iconv(cd, nullptr, nullptr, &outPtr, &outLeft) : iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    used = static_cast<std::size_t>(outPtr - out.data());
    return r == static_cast<std::size_t>(-1) ? errno : 0;
  };
  while (inLeft > 0) {
    const std::size_t before = inLeft;
    const int err = call(false);
    if (err == 0) break;
    if (err == E2BIG) {
      out.resize(out.size() * 2);
    } else if (err == EILSEQ) {
      if (inLeft == before) {
        const std::size_t n = std::min(skip, inLeft);
        in += n;
        inLeft -= n;
      }
    } else {
      break;  // EINVAL: an incomplete sequence at the end
    }
  }
  while (call(true) == E2BIG) out.resize(out.size() * 2);
  out.resize(used);
  return out;
}

// ---- Mail text: labels read as their supersets ----

// One character at the start of `in` through `cd` into UTF-8: the smallest
// k (1 to 4) for which `cd` reads exactly the first k bytes, with the
// character appended to `out`; 0 (and `out` untouched) when there is none.
std::size_t ReadOneCharacter(iconv_t cd, std::string_view in, std::string& out) {
  char buf[64];
  for (std::size_t k = 1; k <= 4 && k <= in.size(); ++k) {
    char* ip = const_cast<char*>(in.data());
    std::size_t il = k;
    char* op = buf;
    std::size_t ol = sizeof buf;
    const std::size_t r = iconv(cd, &ip, &il, &op, &ol);
    // Emits what a reader holds back (a possible first half of a pair) and
    // returns to the initial state for the next attempt.
    iconv(cd, nullptr, nullptr, &op, &ol);
    if (r != static_cast<std::size_t>(-1) && il == 0) {
      out.append(buf, static_cast<std::size_t>(op - buf));
      return k;
    }
    if (errno != EINVAL) return 0;  // no character starts here
  }
  return 0;
}

// Whether UTF-8 `text` holds a character of the private use area U+E000 to
// U+F8FF (bytes EE 80 80 to EF A3 BF), where a table has no real character.
bool HoldsPrivateUse(std::string_view text) {
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    const auto c = static_cast<std::uint8_t>(text[i + 1]);
    if (b == 0xEE || (b == 0xEF && c <= 0xA3)) return true;
  }
  return false;
}

// All of `text` through `cd` into `out` in one run; false (with `out`
// unfinished) at the first sequence that `cd` cannot read.
bool ReadAll(iconv_t cd, std::string_view text, std::string& out) {
  out.assign(text.size() * 3 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  std::size_t used = 0;
  bool flushing = false;  // the input is used up: emit what the reader holds
  for (;;) {
    char* op = out.data() + used;
    std::size_t ol = out.size() - used;
    const std::size_t r = flushing ? iconv(cd, nullptr, nullptr, &op, &ol) : iconv(cd, &in, &inLeft, &op, &ol);
    used = static_cast<std::size_t>(op - out.data());
    if (r != static_cast<std::size_t>(-1)) {
      if (flushing) {
        out.resize(used);
        return true;
      }
      flushing = true;
      continue;
    }
    if (errno != E2BIG) return false;
    out.resize(out.size() * 2);
  }
}

// `text` read by `first`, character by character where `first` cannot read
// a character or reads it as one of private use: then by `second` when it
// reads a character that is not of private use there. Bytes that neither
// reads are dropped, as the C library's //IGNORE drops them.
std::string ReadWithFallback(std::string_view text, iconv_t first, iconv_t second) {
  std::string out;
  if (ReadAll(first, text, out) && !HoldsPrivateUse(out)) return out;
  iconv(first, nullptr, nullptr, nullptr, nullptr);
  out.clear();
  out.reserve(text.size() * 3);
  std::string a;
  std::string b;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<std::uint8_t>(text[pos]) < 0x80) {
      out.push_back(text[pos++]);
      continue;
    }
    const std::string_view rest = text.substr(pos);
    a.clear();
    const std::size_t ka = ReadOneCharacter(first, rest, a);
    if (ka > 0 && !HoldsPrivateUse(a)) {
      out += a;
      pos += ka;
      continue;
    }
    b.clear();
    const std::size_t kb = second != kNoIconv ? ReadOneCharacter(second, rest, b) : 0;
    if (kb > 0 && (ka == 0 || !HoldsPrivateUse(b))) {
      out += b;
      pos += kb;
    } else if (ka > 0) {
      out += a;
      pos += ka;
    } else {
      ++pos;
    }
  }
  return out;
}

struct TSuperset {
  TMimeChar label;
  TMimeChar superset;
  bool labelFirst;  // the label reads what it can; the superset the rest
};

constexpr TSuperset kMultiByteSupersets[] = {
    {C::GB2312, C::GB18030, false},   {C::GB2312_80, C::GB18030, false}, {C::EUC_KR, C::CP949, false},
    {C::ISO_IR_149, C::CP949, false}, {C::SHIFT_JIS, C::CP932, false},   {C::BIG5, C::BIG5_HKSCS, true},
};

}  // namespace

std::string ConvertMailText(std::string_view text, TMimeChar source, TMimeChar target) {
  if (target != C::UTF_8) return ConvertText(text, source, target);
  if (const std::uint16_t* table = SupersetReadingTable(source)) {
    std::string out;
    WithEncoder(C::UTF_8, UnitBound(text.size()), out, [&](auto& enc) {
      for (const char ch : text) {
        const auto b = static_cast<std::uint8_t>(ch);
        enc.Put(b < 0x80 ? b : table[b - 0x80]);
      }
    });
    return out;
  }
  if (gIconvEnabled) {
    for (const TSuperset& s : kMultiByteSupersets) {
      if (s.label != source) continue;
      iconv_t label = IconvOpen(s.label, false, "UTF-8", "");
      iconv_t superset = IconvOpen(s.superset, false, "UTF-8", "");
      std::string out;
      const bool done = label != kNoIconv || superset != kNoIconv;
      if (s.labelFirst && label != kNoIconv) {
        out = ReadWithFallback(text, label, superset);
      } else if (superset != kNoIconv) {
        out = ReadWithFallback(text, superset, label);
      } else if (label != kNoIconv) {
        out = ReadWithFallback(text, label, kNoIconv);
      }
      IconvClose(label);
      IconvClose(superset);
      if (done) return out;
      break;
    }
  }
  return ConvertText(text, source, target);
}

void SetIconvEnabled(bool enabled) { gIconvEnabled = enabled; }
bool IconvEnabled() { return gIconvEnabled; }

std::string ConvertText(std::string_view text, TMimeChar source, TMimeChar target) {
  if (source == target) return std::string(text);

  iconv_t decoder = kNoIconv;
  iconv_t encoder = kNoIconv;
  if (gIconvEnabled) {
    decoder = IconvOpen(source, false, "UCS-2BE//IGNORE", "");
    encoder = IconvOpen(target, true, "UCS-2BE", "//IGNORE//TRANSLIT");
  }

  std::string result;
  if (decoder == kNoIconv && encoder == kNoIconv) {
    WithEncoder(target, UnitBound(text.size()), result, [&](auto& enc) { DecodeBuiltIn(text, source, enc); });
    return result;
  }

  std::string ucs2;
  if (decoder != kNoIconv) {
    ucs2 = IconvConvert(decoder, text, 1);
  } else {
    WithEncoder(C::UCS_2, UnitBound(text.size()), ucs2, [&](auto& enc) { DecodeBuiltIn(text, source, enc); });
  }
  IconvClose(decoder);

  if (encoder == kNoIconv) {
    WithEncoder(target, ucs2.size() / 2, result, [&](auto& enc) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(ucs2.data());
      for (std::size_t i = 0; i + 1 < ucs2.size(); i += 2) {
        enc.Put(static_cast<std::uint16_t>((p[i] << 8) | p[i + 1]));
      }
    });
    return result;
  }
  result = IconvConvert(encoder, ucs2, 2);
  IconvClose(encoder);
  return result;
}

}  // namespace trawlbox
