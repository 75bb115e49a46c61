/*
 * Checks the mapping between charset labels and TMimeChar values in both directions.
 * CharsetFromName answers ISO_8859_1 for a label it does not recognise, so its result alone cannot
 * tell a real match from the fallback; IsKnownCharsetLabel and IsUsAsciiLabel are tested for that
 * difference. Name, label list and lookup are tied together by a round trip over the whole enum,
 * and the set type is tested last.
 */
#include "text/charsets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trawlbox {
namespace {

// Pins the numbering at compile time: inserting or removing a value ahead of one of these shifts
// it and stops the build. CP1125 has to stay last, because the round-trip test casts each number
// below kMimeCharCount to a TMimeChar.
static_assert(sizeof(TMimeChar) == 1);
static_assert(static_cast<int>(TMimeChar::ISO_8859_16) == 38);
static_assert(static_cast<int>(TMimeChar::ISO_IR_149) == 74);
static_assert(static_cast<int>(TMimeChar::CP1125) == kMimeCharCount - 1);

TEST(CharsetsTest, LocalCharsetIsUtf8) { EXPECT_EQ(LocalCharset(), TMimeChar::UTF_8); }

// Rows that expect ISO_8859_1 mix its real labels, such as "latin1", with unknown text that falls
// back to it, such as "UTF8".
TEST(CharsetsTest, FromNameTable) {
  struct Case {
    const char* label;
    TMimeChar value;
  };
  // Matching ignores ASCII case and goes by whole words: "8859-2" is not found inside
  // "ISO-8859-2". CP895 is reached by more than its one listed label, CP-895: "cp895", "IBM895"
  // and even "utf-8895" give it, so the last must not be taken for UTF-8.
  const Case cases[] = {
      {"utf-8", TMimeChar::UTF_8},
      {"UTF-8", TMimeChar::UTF_8},
      {"latin1", TMimeChar::ISO_8859_1},
      {"L2", TMimeChar::ISO_8859_2},
      {"l2", TMimeChar::ISO_8859_2},
      {"CP819", TMimeChar::ISO_8859_1},
      {"ISO_8859-1:1987", TMimeChar::ISO_8859_1},
      {"UTF8", TMimeChar::ISO_8859_1},    // not a listed label
      {" utf-8", TMimeChar::ISO_8859_1},  // no trimming
      {"utf-8 ", TMimeChar::ISO_8859_1},
      {"", TMimeChar::ISO_8859_1},
      {"8859-2", TMimeChar::ISO_8859_1},                 // part of a word is no word
      {"ISO-8859-2 ISO-IR-101", TMimeChar::ISO_8859_2},  // consecutive words
      {"x-kamenicky", TMimeChar::CP895},
      {"cp895", TMimeChar::CP895},
      {"IBM895", TMimeChar::CP895},
      {"utf-8895", TMimeChar::CP895},
      {"x-mutf-7", TMimeChar::UTF_7mod},
      {"US-ASCII", TMimeChar::ISO_8859_1},
      {"ASCII", TMimeChar::ISO_8859_1},
      {"850", TMimeChar::ISO_8859_1},
      {"437", TMimeChar::ISO_8859_1},
      {"UCS-2BE", TMimeChar::UCS_2},
      {"UNICODEBIG", TMimeChar::UCS_2},
      {"UTF-16BE", TMimeChar::UTF_16},
      {"UTF-32BE", TMimeChar::UTF_32},
      {"UTF-32LE", TMimeChar::UTF_32LE},
      {"UCS-4LE", TMimeChar::UCS_4LE},
      {"utf-7", TMimeChar::UTF_7},
      {"ks_c_5601-1987", TMimeChar::ISO_IR_149},
      {"windows-1252", TMimeChar::CP1252},
      {"koi8-r", TMimeChar::KOI8_R},
      {"gb2312", TMimeChar::GB2312},
      {"Big5", TMimeChar::BIG5},
      {"iso-2022-jp", TMimeChar::ISO_2022_JP},
      {"cp1125", TMimeChar::CP1125},
      {"ISO-8859-8-I", TMimeChar::ISO_8859_8},
      {"CSIBM869", TMimeChar::CP869},
      {"\xE9utf-8", TMimeChar::ISO_8859_1},  // only a-z are folded
  };
  for (const Case& c : cases) {
    // The quotes make an empty label or a stray space visible in the failure message.
    EXPECT_EQ(CharsetFromName(c.label), c.value) << '"' << c.label << '"';
  }
}

TEST(CharsetsTest, NameTable) {
  struct Case {
    TMimeChar value;
    const char* name;
  };
  // The canonical name need not be the familiar label: CP852 is plain "852", and UTF_7, which
  // "utf-7" also finds, has a longer name.
  const Case cases[] = {
      {TMimeChar::ISO_8859_1, "ISO-8859-1"},
      {TMimeChar::UTF_8, "UTF-8"},
      {TMimeChar::UTF_7, "UNICODE-1-1-UTF-7"},
      {TMimeChar::UCS_2, "ISO-10646-UCS-2"},
      {TMimeChar::UCS_4LE, "UCS-4LE"},
      {TMimeChar::CP852, "852"},
      {TMimeChar::ROMAN8, "HP-ROMAN8"},
      {TMimeChar::CP1250, "WINDOWS-1250"},
      {TMimeChar::CP895, "CP-895"},
      {TMimeChar::UTF_7mod, "mUTF-7"},
      {TMimeChar::CP1258, "WINDOWS-1258"},
      {TMimeChar::CP1125, "CP1125"},
      {TMimeChar::GB2312_80, "CHINESE"},
      {TMimeChar::ISO_IR_149, "ISO-IR-149"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CharsetName(c.value), c.name) << static_cast<int>(c.value);
  }
}

// Every value has a row (or a special case), and its canonical label leads
// back to it: no earlier row claims another value's canonical label.
TEST(CharsetsTest, EveryValueRoundTripsThroughItsName) {
  for (std::size_t i = 0; i < kMimeCharCount; ++i) {
    const auto value = static_cast<TMimeChar>(i);
    const std::string name = CharsetName(value);
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(CharsetFromName(name), value) << i << " " << name;
    const std::vector<std::string_view> labels = CharsetLabels(value);
    // Stops here on an empty list, since front() below needs an element.
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.front(), name);
  }
}

TEST(CharsetsTest, LabelsOfAllRowsInTableOrder) {
  const std::vector<std::string_view> expected = {"ISO-10646-UCS-2", "UCS-2",      "CSUNICODE",  "UCS-2BE",
                                                  "UNICODE-1-1",     "UNICODEBIG", "CSUNICODE11"};
  // Whole vectors are compared, so the order of the labels counts as well as their presence.
  EXPECT_EQ(CharsetLabels(TMimeChar::UCS_2), expected);
  EXPECT_EQ(CharsetLabels(TMimeChar::CP895), std::vector<std::string_view>{"CP-895"});
  // Rows 1, 18, 44 and 99 all carry ISO_8859_1.
  const auto latin1 = CharsetLabels(TMimeChar::ISO_8859_1);
  // The four rows add up to 29 labels. Index 10 is therefore the first label of the second row,
  // and back() the last of the fourth.
  ASSERT_EQ(latin1.size(), 10u + 11u + 4u + 4u);
  EXPECT_EQ(latin1[10], "US-ASCII");
  EXPECT_EQ(latin1.back(), "CSPC8CODEPAGE437");
}

// US-ASCII has no value of its own: its labels give ISO_8859_1, just as "latin1" does. The
// difference can be seen from the label but no longer from the value.
TEST(CharsetsTest, UsAsciiLabels) {
  for (const char* label : {"us-ascii", "US-ASCII", "ascii", "ANSI_X3.4-1968", "csASCII", "us"}) {
    EXPECT_TRUE(IsUsAsciiLabel(label)) << label;
    EXPECT_EQ(CharsetFromName(label), TMimeChar::ISO_8859_1) << label;
  }
  // "latin1" and "850" share the value ISO_8859_1 and are still refused. Surrounding spaces are
  // not trimmed, so the padded forms fail too.
  for (const char* label : {"iso-8859-1", "latin1", "850", "utf-8", "", " us-ascii", "US-ASCII "}) {
    EXPECT_FALSE(IsUsAsciiLabel(label)) << label;
  }
}

// "us-ascii" and "UTF8" both convert to ISO_8859_1, but the first is a listed label and the second
// reaches it as the fallback.
TEST(CharsetsTest, KnownLabels) {
  for (const char* label : {"big5", "ISO-8859-1", "latin1", "us-ascii", "437", "x-kamenicky", "x-mutf-7"}) {
    EXPECT_TRUE(IsKnownCharsetLabel(label)) << label;
  }
  for (const char* label : {"", "x-klingon", "UTF8", " utf-8"}) {
    EXPECT_FALSE(IsKnownCharsetLabel(label)) << label;
  }
}

TEST(CharsetsTest, SetOfCharsets) {
  // ISO_IR_149 is 74 and CP1125 is the last value, so the set has to hold members beyond what one
  // 64-bit word could.
  TMimeSetChar set{TMimeChar::UCS_2, TMimeChar::CP1125};
  EXPECT_TRUE(set.Contains(TMimeChar::UCS_2));
  EXPECT_TRUE(set.Contains(TMimeChar::CP1125));
  EXPECT_FALSE(set.Contains(TMimeChar::ISO_8859_1));
  set.Exclude(TMimeChar::UCS_2);
  set.Include(TMimeChar::ISO_8859_1);
  // Equality goes by membership, whatever sequence of Include and Exclude led there. The extra
  // parentheses keep the macro from splitting its argument at the comma inside the braces.
  EXPECT_EQ(set, (TMimeSetChar{TMimeChar::ISO_8859_1, TMimeChar::CP1125}));
  EXPECT_TRUE(TMimeSetChar{}.Empty());
}

}  // namespace
}  // namespace trawlbox
