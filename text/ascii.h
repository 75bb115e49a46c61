// The byte-string vocabulary of every layer: ASCII classes, letter case,
// trimming and decimal numbers. Bytes are bytes: nothing here knows a
// charset, and a byte above 0x7F is never a letter, a digit or a blank.
//
// "Blank" bytes are all bytes from 0x00 to 0x20 (space, tab, CR, LF and the
// other controls), the white space of mail headers and POP3 replies;
// "spaces" are the byte 0x20 alone. Only A-Z and a-z change case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trawlbox {

constexpr bool IsAsciiBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }
constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Whether every byte of `text` is blank (true for the empty text).
bool IsAllAsciiBlank(std::string_view text);

// Whether `text` holds CR, LF or NUL: in a line of a protocol it would end
// the line early and let the rest through as a line of its own.
bool HoldsLineBreakOrNul(std::string_view text);

constexpr char AsciiLowerChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return static_cast<char>(u | (static_cast<unsigned char>(u - 'A') < 26 ? 0x20 : 0));
}
constexpr char AsciiUpperChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return static_cast<char>(static_cast<unsigned char>(u - 'a') < 26 ? u - 0x20 : u);
}

// `text` with its ASCII letters lowered (upper-cased).
std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);
// The same into `out`, whose storage is reused (no allocation once it is
// large enough).
void AsciiLowerInto(std::string_view text, std::string& out);

// Where `text`, its ASCII letters lowered, first holds `loweredNeedle` (given
// with no letter A to Z), without a lowered copy; npos when nowhere (0 for
// the empty needle). Every byte but A to Z must match exactly.
std::size_t FindIgnoreAsciiCase(std::string_view text, std::string_view loweredNeedle);

// Whether `a` and `b` are equal with ASCII letter case folded.
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);
// Whether `text`, its ASCII letters upper-cased, begins with `upperKey`
// (given in upper case).
bool StartsWithUpper(std::string_view text, std::string_view upperKey);

// Appends `byte` as the escape "\xNN" (upper-case hex digits), the form in
// which bytes unfit to print are shown.
void AppendHexEscape(std::string& out, unsigned char byte);

// Which bytes a trim takes off.
enum class TTrimBytes : std::uint8_t {
  blanks,  // 0x00 to 0x20
  spaces,  // 0x20 only
};

// `text` without the given bytes at both ends, at the start, at the end.
std::string_view TrimView(std::string_view text, TTrimBytes bytes = TTrimBytes::blanks);
std::string_view TrimLeftView(std::string_view text, TTrimBytes bytes = TTrimBytes::blanks);
std::string_view TrimRightView(std::string_view text, TTrimBytes bytes = TTrimBytes::blanks);
// Copies of the two-ended trims.
std::string TrimBlanks(std::string_view text);
std::string TrimSpaces(std::string_view text);

// What may stand around the digits of a decimal number.
struct TDecimalForm {
  bool sign = false;             // one '+' or '-' before the digits
  bool leadingSpaceTab = false;  // spaces and tabs before that
  std::size_t maxDigits = 0;     // more digits than this fail (0: no cap)
};

// The value of `text` when it is, in the given form, one or more decimal
// digits up to its end, and the value lies in [min, max]; nothing else.
// Any number of digits is read without overflow.
std::optional<std::int64_t> ReadDecimal(std::string_view text, std::int64_t min, std::int64_t max,
                                        TDecimalForm form = {});

}  // namespace trawlbox
