// The byte-string vocabulary: classes, case, trims and decimal numbers.
#include "text/ascii.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace trawlbox {
namespace {

using namespace std::string_literals;

// Runs through all 256 byte values, then tries the case-blind comparisons and searches on chosen
// texts.
TEST(Ascii, ClassesAndCaseTouchAsciiOnly) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // The comparison uses the int `b`, not `c`: where char is signed, byte 0xA0 is negative as a
    // char and would wrongly count as at most 0x20.
    EXPECT_EQ(IsAsciiBlank(c), b <= 0x20) << b;
    EXPECT_EQ(IsAsciiDigit(c), b >= '0' && b <= '9') << b;
    const bool upper = b >= 'A' && b <= 'Z', lower = b >= 'a' && b <= 'z';
    // The two cases of a letter lie 32 apart: 'A' is 65 and 'a' is 97. Other bytes must come back
    // unchanged.
    EXPECT_EQ(AsciiLowerChar(c), upper ? static_cast<char>(b + 32) : c) << b;
    EXPECT_EQ(AsciiUpperChar(c), lower ? static_cast<char>(b - 32) : c) << b;
  }
  // The bytes next to the letters ('@', '[', '`', '{') and UTF-8 capitals stay.
  EXPECT_EQ(AsciiLower("@AZ[`az{\xc3\x89"), "@az[`az{\xc3\x89");
  EXPECT_EQ(AsciiUpper("@AZ[`az{\xc3\xa9"), "@AZ[`AZ{\xc3\xa9");
  // The old content is longer than the result, so a tail left behind by AsciiLowerInto would show.
  std::string buffer = "a much longer text than the next";
  AsciiLowerInto("MiXeD", buffer);
  EXPECT_EQ(buffer, "mixed");

  // The search in place finds what a search of the lowered copy finds, for
  // every text and needle over letters in both cases and the bytes that
  // differ from letters by the case bit ('[' and '{', '@' and '`').
  const std::string alphabet = "aAbB[{@`\xc3";
  std::vector<std::string> words = {""};
  // Builds the words of length 0 to 4 over the nine bytes, each round extending the words of the
  // round before: 1 + 9 + 81 + 729 + 6561 = 7381. `to` is fixed before the inner loops because
  // push_back makes the vector grow under them.
  for (std::size_t len = 0, from = 0; len < 4; ++len) {
    const std::size_t to = words.size();
    for (std::size_t w = from; w < to; ++w)
      for (char c : alphabet) words.push_back(words[w] + c);
    from = to;
  }
  for (const std::string& text : words)
    for (const std::string& needle : words) {
      // Needles stop at two bytes, 91 of them, which keeps the run to 7381 * 91 searches. The
      // empty needle is among them.
      if (needle.size() > 2) continue;
      // FindIgnoreAsciiCase is given a needle already in lower case; the text keeps its own case.
      // Where nothing matches, both searches must return npos.
      const std::string lowered = AsciiLower(needle);
      ASSERT_EQ(FindIgnoreAsciiCase(text, lowered), AsciiLower(text).find(lowered)) << text << " / " << lowered;
    }
  EXPECT_EQ(FindIgnoreAsciiCase("A long line of text ending in NeEdLe", "needle"), 30u);

  EXPECT_TRUE(EqualsIgnoreAsciiCase("PIPELINING", "Pipelining"));
  // '[' is 0x5B and '{' is 0x7B, so they differ in just the bit that separates the cases of a
  // letter. Ignoring that bit for non-letters would make them equal.
  EXPECT_FALSE(EqualsIgnoreAsciiCase("[", "{"));
  EXPECT_FALSE(EqualsIgnoreAsciiCase("TOP", "TOPS"));
  EXPECT_TRUE(StartsWithUpper("content-type: x", "CONTENT-TYPE"));
  // A text shorter than the key is no match, even though it agrees as far as it goes.
  EXPECT_FALSE(StartsWithUpper("content", "CONTENT-TYPE"));
  EXPECT_FALSE(StartsWithUpper("content-type", "content"));  // the key is upper case

  EXPECT_TRUE(IsAllAsciiBlank(""));
  // The s suffix keeps the NUL in the text; as a plain literal it would end there and the byte
  // would go untested.
  EXPECT_TRUE(IsAllAsciiBlank(" \t\r\n\0"s));
  EXPECT_FALSE(IsAllAsciiBlank(" \xa0"));  // no-break space of ISO 8859-1 is not blank
}

TEST(Ascii, Trims) {
  // Starts with a NUL, so without the s suffix this would be an empty string. The default trims
  // take control bytes off the ends as well as spaces.
  const std::string text = "\0\t x y \r\n"s;
  EXPECT_EQ(TrimView(text), "x y");
  EXPECT_EQ(TrimLeftView(text), "x y \r\n");
  EXPECT_EQ(TrimRightView(text), "\0\t x y"s);
  EXPECT_EQ(TrimBlanks(text), "x y");
  EXPECT_EQ(TrimView("  \tx\t  ", TTrimBytes::spaces), "\tx\t");
  EXPECT_EQ(TrimLeftView("  x  ", TTrimBytes::spaces), "x  ");
  EXPECT_EQ(TrimRightView("  x  ", TTrimBytes::spaces), "  x");
  // Trimming stops at the first byte that is not a space, so the spaces inside the two "\r" stay.
  EXPECT_EQ(TrimSpaces(" \r x \r "), "\r x \r");
  EXPECT_EQ(TrimView(" \t "), "");
  EXPECT_EQ(TrimSpaces(""), "");
}

// Malformed text and a well-formed number outside min to max give the same result, nullopt. The
// bounds themselves are accepted.
TEST(Ascii, ReadDecimal) {
  constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();
  // The magnitude of the lowest value, 9223372036854775808, is one more than kMax64, so it cannot
  // be read as a positive int64 and then negated.
  constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
  const TDecimalForm digits;
  const TDecimalForm sign = {.sign = true};
  const TDecimalForm loose = {.sign = true, .leadingSpaceTab = true};
  // The limit counts digits as written, leading zeros included: "00080" is 80, but "000080" is
  // refused although its value is in range.
  const TDecimalForm five = {.maxDigits = 5};
  const struct {
    const char* text;
    TDecimalForm form;
    std::int64_t min, max;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"0", digits, 0, 99, 0},
      {"007", digits, 0, 99, 7},
      {"99", digits, 0, 99, 99},
      {"100", digits, 0, 99, std::nullopt},
      {"99999999999999999999999999", digits, 0, 99, std::nullopt},  // no overflow
      {"", digits, 0, 99, std::nullopt},
      {"1x", digits, 0, 99, std::nullopt},
      {"x1", digits, 0, 99, std::nullopt},
      {" 1", digits, 0, 99, std::nullopt},
      {"1 ", digits, 0, 99, std::nullopt},
      {"-1", digits, -9, 9, std::nullopt},  // a sign only where the form allows one
      {"+1", digits, -9, 9, std::nullopt},
      {"-1", sign, -9, 9, -1},
      {"+1", sign, -9, 9, 1},
      {"-", sign, -9, 9, std::nullopt},
      {"--1", sign, -9, 9, std::nullopt},
      {"- 1", sign, -9, 9, std::nullopt},
      {"-0", sign, 0, 9, 0},
      {"-1", sign, 0, 9, std::nullopt},
      {" \t-12", loose, kMin32, kMax32, -12},
      {" \t", loose, kMin32, kMax32, std::nullopt},
      {"\r1", loose, kMin32, kMax32, std::nullopt},  // spaces and tabs only
      {"2147483647", sign, kMin32, kMax32, kMax32},
      {"2147483648", sign, kMin32, kMax32, std::nullopt},
      {"-2147483648", sign, kMin32, kMax32, kMin32},
      {"-2147483649", sign, kMin32, kMax32, std::nullopt},
      {"9223372036854775807", sign, kMin64, kMax64, kMax64},
      {"9223372036854775808", sign, kMin64, kMax64, std::nullopt},
      {"-9223372036854775808", sign, kMin64, kMax64, kMin64},
      {"-9223372036854775809", sign, kMin64, kMax64, std::nullopt},
      {"18446744073709551626", sign, kMin64, kMax64, std::nullopt},  // 2^64 + 10 wraps to 10
      {"65535", five, 0, 65535, 65535},
      {"00080", five, 0, 65535, 80},
      {"000080", five, 0, 65535, std::nullopt},
      {"65536", five, 0, 65535, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadDecimal(c.text, c.min, c.max, c.form), c.value) << c.text;
}

}  // namespace
}  // namespace trawlbox
