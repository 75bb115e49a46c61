#include "text/encoded_words.h"

#include <gtest/gtest.h>

#include <string>

#include "text/convert.h"

namespace trawlbox {
namespace {

using C = TMimeChar;

struct TCase {
  std::string value;
  C target;
  std::string expected;
};

void CheckCases(const std::vector<TCase>& cases) {
  for (const TCase& c : cases) {
    EXPECT_EQ(DecodeHeaderWords(c.value, c.target), c.expected) << '"' << c.value << '"';
  }
}

TEST(EncodedWordsTest, Decodes) {
  CheckCases({
      {"", C::UTF_8, ""},
      {"plain text, no words", C::UTF_8, "plain text, no words"},
      {"=?ISO-8859-1?Q?Caf=E9_au_lait?=", C::UTF_8, "Caf\xC3\xA9 au lait"},
      {"=?utf-8?b?w6k=?=", C::UTF_8, "\xC3\xA9"},
      {"=?UTF-8?B?w6k?=", C::UTF_8, "\xC3\xA9"},  // padding is not needed
      {"=?utf-8?q?a_b?=", C::UTF_8, "a b"},
      {"Re: =?utf-8?Q?x?=", C::UTF_8, "Re: x"},
      {"=?utf-8*en?Q?a?=", C::UTF_8, "a"},
      {"=?utf-8*en?Q?=C3=A9?=", C::ISO_8859_1, "\xE9"},
      {"=?utf-8?Q?=3D?=", C::UTF_8, "="},
      {"=?utf-8?Q?"
       "?=",
       C::UTF_8, ""},
      {"=?unknown?Q?=E9?=", C::UTF_8, "\xC3\xA9"},  // unknown label: ISO 8859-1
      {"=?"
       "?Q?=E9?=",
       C::UTF_8, "\xC3\xA9"},
      {"=?koi8-r?B?8NLJ18XU?=", C::UTF_8, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"=?iso-8859-2?Q?=B9?=", C::CP1250, "\x9A"},
      // Labels read as their supersets; a US-ASCII label on UTF-8 bytes.
      // clang-format off
      {"=?iso-8859-1?Q?=93a=94_=80?=", C::UTF_8, "\xE2\x80\x9C" "a\xE2\x80\x9D \xE2\x82\xAC"},
      // clang-format on
      {"=?gb2312?B?1uzpRrv5?=", C::UTF_8, "\xE6\x9C\xB1\xE9\x95\x95\xE5\x9F\xBA"},
      {"=?us-ascii?Q?caf=C3=A9?=", C::UTF_8, "caf\xC3\xA9"},
      {"=?us-ascii?Q?caf=E9?=", C::UTF_8, "caf\xC3\xA9"},
      // Words are decoded wherever they stand.
      {"\"=?utf-8?Q?J=C3=B6rg?=\" <j@example.org>", C::UTF_8, "\"J\xC3\xB6rg\" <j@example.org>"},
      {"(=?utf-8?Q?x?=)", C::UTF_8, "(x)"},
      {"a=?utf-8?Q?b?=c", C::UTF_8, "abc"},
      // Text outside the words is copied byte for byte into another target.
      {"\xE9 =?utf-8?Q?=C3=A9?=", C::ISO_8859_1, "\xE9 \xE9"},
  });
}

// 8-bit text outside encoded words, into UTF-8: kept when it is UTF-8, else
// read in the raw charset (windows-1252 by default).
TEST(EncodedWordsTest, RawEightBitText) {
  const struct {
    std::string value;
    C raw;
    std::string expected;
  } cases[] = {
      {"Fr\xF6sche", C::ISO_8859_1, "Fr\xC3\xB6sche"},
      // clang-format off
      {"\x93" "a\x94", C::ISO_8859_1, "\xE2\x80\x9C" "a\xE2\x80\x9D"},
      // clang-format on
      {"Fr\xC3\xB6sche", C::ISO_8859_1, "Fr\xC3\xB6sche"},
      {"Fr\xC3\xB6sche", C::KOI8_R, "Fr\xC3\xB6sche"},
      {"\xF0\xD2\xC9\xD7\xC5\xD4", C::KOI8_R, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"\xAD\xBB\xB4\xE4 =?utf-8?Q?x?= \xAD\xBB", C::BIG5, "\xE9\xA6\x99\xE6\xB8\xAF x \xE9\xA6\x99"},
      // No closing "?=": the whole value is raw text.
      {"Fr\xF6sche =?utf-8?Q?x", C::ISO_8859_1, "Fr\xC3\xB6sche =?utf-8?Q?x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeHeaderWords(c.value, C::UTF_8, c.raw), c.expected) << c.value;
  }
  EXPECT_EQ(DecodeHeaderWords("Fr\xF6sche", C::UTF_8), "Fr\xC3\xB6sche");
}

TEST(EncodedWordsTest, BlankTextBetweenAndBeforeWordsVanishes) {
  CheckCases({
      {"=?utf-8?Q?a?= =?utf-8?Q?b?=", C::UTF_8, "ab"},
      {"=?utf-8?Q?a?=\r\n\t =?utf-8?B?Yg==?=", C::UTF_8, "ab"},
      {"  =?utf-8?Q?a?=", C::UTF_8, "a"},
      {std::string("\x01\x00=?utf-8?Q?a?=", 15), C::UTF_8, "a"},
      {"=?utf-8?Q?a?= - =?utf-8?Q?b?=", C::UTF_8, "a - b"},
      {"=?utf-8?Q?a?=  tail ", C::UTF_8, "a  tail "},  // the rest is kept
  });
}

TEST(EncodedWordsTest, MalformedWordsStayLiteral) {
  CheckCases({
      {"=?utf-8?X?abc?=", C::UTF_8, "=?utf-8?X?abc?="},
      {"=?utf-8?QQ?abc?=", C::UTF_8, "=?utf-8?QQ?abc?="},
      {"a =?utf-8?X?b?= =?utf-8?Q?c?=", C::UTF_8, "a =?utf-8?X?b?=c"},
      {"=?utf-8?=", C::UTF_8, "=?utf-8?="},
      {"=?=", C::UTF_8, "=?="},
      {"=?", C::UTF_8, "=?"},
      // No closing "?=" for the first "=?": everything stays, later words too.
      {"abc =?utf-8?Q?x", C::UTF_8, "abc =?utf-8?Q?x"},
      // A first word without its own end runs to the next word's "?=".
      {"=?utf-8?Q?x =?utf-8?Q?y?=", C::UTF_8, "x =?utf-8?Q?y"},
      // The "?=" after the encoding letter ends nothing: this is one word,
      // base64 "= =?utf-8?Q?c" in ISO 8859-1 (bytes BA D7 FC 41).
      // clang-format off
      {"=?a?b?= =?utf-8?Q?c?=", C::UTF_8, "\xC2\xBA\xC3\x97\xC3\xBC" "A"},
      // clang-format on
  });
}

TEST(EncodedWordsTest, TargetCharsetLosses) {
  SetIconvEnabled(false);
  CheckCases({
      {"=?utf-8?Q?=E2=82=AC?=", C::ISO_8859_1, "_"},
      {"=?utf-8?Q?=E2=82=AC?=", C::CP1252, "\x80"},
      {"=?x-mutf-7?Q?&AOk-?=", C::UTF_8, "\xC3\xA9"},
  });
  SetIconvEnabled(true);
}

// Hostile values: every byte value around and inside words, cut anywhere.
TEST(EncodedWordsTest, AnyPrefixOfAnyValueIsSafe) {
  std::string value = "x =?utf-8?B?w6k=?= =?iso-8859-1?Q?=E9=?=";
  for (int b = 0; b < 256; ++b) value.push_back(static_cast<char>(b));
  value += "=?utf-8?Q?=FF=?=";
  for (std::size_t n = 0; n <= value.size(); ++n) {
    const std::string out = DecodeHeaderWords(value.substr(0, n), C::UTF_8);
    EXPECT_LE(out.size(), 3 * n + 8);
  }
}

// clang-format off
TEST(ExtendedParameterValue, SectionsCharsetsAndEscapes) {
  struct TCase { const char* value; const char* decoded; };
  const TCase cases[] = {
      {"attachment; filename*=UTF-8''Rechnung%20M%C3%A4rz.pdf", "Rechnung M\xC3\xA4rz.pdf"},
      {"attachment; FILENAME*=iso-8859-1'de'Gr%FC%DFe.txt", "Gr\xC3\xBC\xC3\x9F" "e.txt"},
      {"attachment; filename*0*=UTF-8''Jahres; filename*1=\"bericht \"; filename*2*=%C3%BCber.pdf",
       "Jahresbericht \xC3\xBC" "ber.pdf"},
      {"attachment; filename*1=b.txt; filename*0=a", "ab.txt"},              // in index order
      {"attachment; filename*0=a; filename*2=c", "a"},                       // up to the first gap
      {"attachment; filename*=UTF-8''100%; x=1", "100%"},                    // a lone % stays
      {"attachment; filename=plain.txt", ""},                                // not an extended one
      {"attachment; filename*99=x", ""},                                     // no section 0
  };
  for (const TCase& c : cases) EXPECT_EQ(ExtendedParameterValue(c.value, "filename", TMimeChar::UTF_8), c.decoded) << c.value;
}
// clang-format on

}  // namespace
}  // namespace trawlbox
