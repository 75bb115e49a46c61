// The charset registry: every charset the program knows, the labels that
// name them (as written in charset= parameters and encoded words), and the
// charset of the running system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace trawlbox {

// Every known charset; the ordinal is what a TMimeChar field holds.
// clang-format off
enum class TMimeChar : std::uint8_t {
  ISO_8859_1, ISO_8859_2, ISO_8859_3, ISO_8859_4, ISO_8859_5, ISO_8859_6,
  ISO_8859_7, ISO_8859_8, ISO_8859_9, ISO_8859_10, ISO_8859_13, ISO_8859_14,
  ISO_8859_15, CP1250, CP1251, CP1252, CP1253, CP1254, CP1255, CP1256,
  CP1257, CP1258, KOI8_R, CP895, CP852, UCS_2, UCS_4, UTF_8, UTF_7, UTF_7mod,
  UCS_2LE, UCS_4LE, UTF_16, UTF_16LE, UTF_32, UTF_32LE, C99, JAVA,
  ISO_8859_16, KOI8_U, KOI8_RU, CP862, CP866, MAC, MACCE, MACICE, MACCRO,
  MACRO, MACCYR, MACUK, MACGR, MACTU, MACHEB, MACAR, MACTH, ROMAN8, NEXTSTEP,
  ARMASCII, GEORGIAN_AC, GEORGIAN_PS, KOI8_T, MULELAO, CP1133, TIS620, CP874,
  VISCII, TCVN, ISO_IR_14, JIS_X0201, JIS_X0208, JIS_X0212, GB1988_80,
  GB2312_80, ISO_IR_165, ISO_IR_149, EUC_JP, SHIFT_JIS, CP932, ISO_2022_JP,
  ISO_2022_JP1, ISO_2022_JP2, GB2312, CP936, GB18030, ISO_2022_CN,
  ISO_2022_CNE, HZ, EUC_TW, BIG5, CP950, BIG5_HKSCS, EUC_KR, CP949, CP1361,
  ISO_2022_KR, CP737, CP775, CP853, CP855, CP857, CP858, CP860, CP861, CP863,
  CP864, CP865, CP869, CP1125,
};
// clang-format on

// Number of TMimeChar values (ordinals 0 .. kMimeCharCount - 1).
inline constexpr std::size_t kMimeCharCount = 108;

// A set of TMimeChar values, one bit per ordinal.
class TMimeSetChar {
 public:
  constexpr TMimeSetChar() = default;
  constexpr TMimeSetChar(std::initializer_list<TMimeChar> values) {
    for (TMimeChar v : values) Include(v);
  }

  constexpr void Include(TMimeChar v) { bits_[Word(v)] |= Bit(v); }
  constexpr void Exclude(TMimeChar v) { bits_[Word(v)] &= ~Bit(v); }
  constexpr bool Contains(TMimeChar v) const { return (bits_[Word(v)] & Bit(v)) != 0; }
  constexpr bool Empty() const { return bits_[0] == 0 && bits_[1] == 0; }

  friend constexpr bool operator==(const TMimeSetChar&, const TMimeSetChar&) = default;

 private:
  static constexpr std::size_t Word(TMimeChar v) { return static_cast<std::size_t>(v) / 64; }
  static constexpr std::uint64_t Bit(TMimeChar v) { return std::uint64_t{1} << (static_cast<std::size_t>(v) % 64); }
  std::uint64_t bits_[2] = {0, 0};
};

// The charset of the running system: always UTF_8 (no locale or environment
// is consulted).
TMimeChar LocalCharset();

// The value for a charset label (ASCII case folded, no trimming). Labels
// containing "KAMENICKY" or "895" give CP895, "MUTF-7" gives UTF_7mod; an
// unknown or empty label gives ISO_8859_1.
TMimeChar CharsetFromName(std::string_view label);

// Whether `label` (ASCII case folded, no trimming) is one of the US-ASCII
// labels ("US-ASCII", "ASCII", "ANSI_X3.4-1968" and the rest of that row),
// which CharsetFromName reads as ISO_8859_1.
bool IsUsAsciiLabel(std::string_view label);

// Whether CharsetFromName knows `label`: a label of the table (or one of the
// CP895 and UTF_7mod special cases), not the fallback for unknown labels.
bool IsKnownCharsetLabel(std::string_view label);

// The canonical label of a value ("CP-895" for CP895, "mUTF-7" for UTF_7mod).
std::string CharsetName(TMimeChar value);

// Every label of every table row that carries `value`, in table order (the
// canonical label first); "CP-895" and "mUTF-7" alone for the two values no
// row carries. Used to find a label that the iconv library accepts.
std::vector<std::string_view> CharsetLabels(TMimeChar value);

}  // namespace trawlbox
