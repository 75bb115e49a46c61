#include "text/convert.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <string>

#include "text/charset_tables.h"

namespace trawlbox {
namespace {

using C = TMimeChar;

std::string Ucs2Be(std::initializer_list<std::uint16_t> units) {
  std::string s;
  for (std::uint16_t u : units) {
    s.push_back(static_cast<char>(u >> 8));
    s.push_back(static_cast<char>(u & 0xFF));
  }
  return s;
}

// Pins the built-in half, as on a system without iconv.
class BuiltInConvertTest : public ::testing::Test {
 protected:
  void SetUp() override { SetIconvEnabled(false); }
  void TearDown() override { SetIconvEnabled(true); }
};

struct TVector {
  std::string input;
  C source;
  C target;
  std::string expected;
};

void CheckVectors(const std::vector<TVector>& vectors) {
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    const TVector& v = vectors[i];
    EXPECT_EQ(ConvertText(v.input, v.source, v.target), v.expected)
        << "vector " << i << " " << CharsetName(v.source) << " -> " << CharsetName(v.target);
  }
}

TEST_F(BuiltInConvertTest, Vectors) {
  CheckVectors({
      {"\xE9t\xE9", C::ISO_8859_1, C::UTF_8, "\xC3\xA9t\xC3\xA9"},
      {"\xC3\xA9t\xC3\xA9", C::UTF_8, C::ISO_8859_1, "\xE9t\xE9"},
      {"\xE2\x82\xAC", C::UTF_8, C::ISO_8859_1, "_"},
      {"\xE2\x82\xAC", C::UTF_8, C::CP1252, "\x80"},
      {"\xE2\x82\xAC", C::UTF_8, C::ISO_8859_15, "\xA4"},
      // U+FFFD goes to the lowest byte whose entry is U+FFFD.
      {"\xEF\xBF\xBD", C::UTF_8, C::ISO_8859_3, "\xA5"},
      {"\xEF\xBF\xBD", C::UTF_8, C::CP1252, "\x81"},
      {"\xEF\xBF\xBD", C::UTF_8, C::ISO_8859_1, "_"},
      // Byte order marks.
      // clang-format off
      {"\xEF\xBB\xBF" "A", C::UTF_8, C::ISO_8859_1, "A"},
      // clang-format on
      {std::string("\xFF\xFE\x41\x00", 4), C::UCS_2, C::ISO_8859_1, "A"},
      {std::string("\xFE\xFF\x00\x41", 4), C::UCS_2, C::ISO_8859_1, "A"},
      {std::string("\xFF\xFE\x41\x00", 4), C::UCS_2LE, C::ISO_8859_1, "A"},
      {std::string("\xFE\xFF\x00\x41\xFF\xFE\x42\x00", 8), C::UCS_2LE, C::ISO_8859_1, "AB"},
      {std::string("\x00\x00\xFE\xFF\x00\x00\x00\x41", 8), C::UCS_4, C::UTF_8, "A"},
      // Lenient UTF-8.
      {"\x80", C::UTF_8, C::UCS_2, std::string(2, '\0')},
      // clang-format off
      {"\x80\x80\x80" "A", C::UTF_8, C::ISO_8859_1, std::string("\0A", 2)},
      {"\xC3" "A", C::UTF_8, C::UCS_2, std::string("\x00\x03\x00" "A", 4)},
      // clang-format on
      {"\xC0\x81", C::UTF_8, C::ISO_8859_1, "\x01"},               // overlong
      {"\xF0\x9F\x98\x80", C::UTF_8, C::UCS_2, Ucs2Be({0xF600})},  // low 16 bits
      {"\xFE\xBF", C::UTF_8, C::UCS_2, Ucs2Be({0x3F})},
      // A U+FFFE in UTF-8 is dropped without turning what follows around.
      // clang-format off
      {"a\xEF\xBF\xBE" "b", C::UTF_8, C::ISO_8859_1, "ab"},
      // Without iconv, charsets without a table are single ISO 8859-1 bytes.
      {"\xFF\xFE" "A", C::UTF_16, C::UTF_8, "\xC3\xBF\xC3\xBE" "A"},
      {"\xA4\xA1", C::EUC_KR, C::ISO_8859_1, "\xA4\xA1"},
      {"\xA1\xD0", C::ISO_8859_9, C::UTF_8, "\xC2\xA1\xC4\x9E"},
      // Widths and byte orders of the fixed-width forms.
      {"A\xE9", C::ISO_8859_1, C::UCS_2, std::string("\x00" "A\x00\xE9", 4)},
      {"A\xE9", C::ISO_8859_1, C::UCS_2LE, std::string("A\x00\xE9\x00", 4)},
      {"A", C::ISO_8859_1, C::UCS_4, std::string("\x00\x00\x00" "A", 4)},
      {"A", C::ISO_8859_1, C::UCS_4LE, std::string("A\x00\x00\x00", 4)},
      {std::string("A\x00\x00\x00\x42\x00\x00\x00", 8), C::UCS_4LE, C::ISO_8859_1, "AB"},
      // A trailing incomplete unit becomes U+0000.
      {std::string("\x00" "A\x00", 3), C::UCS_2, C::ISO_8859_1, std::string("A\0", 2)},
      {std::string("\x00\x00\x00" "AB", 5), C::UCS_4, C::ISO_8859_1, std::string("A\0", 2)},
      // clang-format on
      // A final odd byte of the intermediate form never appears: the
      // single-byte half makes whole units.
      {"\x9A\xE8", C::CP1250, C::ISO_8859_2, "\xB9\xE8"},
      {"\xC1\xE1", C::KOI8_R, C::CP1251, "\xE0\xC0"},
      {"\x80\xE1", C::CP895, C::UTF_8, "\xC4\x8C\xCE\xB2"},
      {"\xC4\x8C", C::UTF_8, C::CP895, "\x80"},
      {"\xC4\x8C", C::UTF_8, C::CP852, "\xAC"},
      {"", C::UTF_8, C::CP1252, ""},
  });
}

TEST_F(BuiltInConvertTest, Utf7) {
  CheckVectors({
      {"Hi +AGEAYgBj-!", C::UTF_7, C::ISO_8859_1, "Hi abc!"},
      {"+-", C::UTF_7, C::ISO_8859_1, "+"},
      {"a+", C::UTF_7, C::ISO_8859_1, "a+"},
      {"+!x", C::UTF_7, C::ISO_8859_1, "+!x"},
      {"+AOk=x", C::UTF_7, C::UTF_8, "\xC3\xA9=x"},  // "=" ends the run
      {"+AOkA6Q", C::UTF_7, C::UTF_8, "\xC3\xA9\xC3\xA9"},
      // An odd number of decoded bytes: the run is taken literally.
      {"+AG-x", C::UTF_7, C::ISO_8859_1, "+AGx"},
      {"&AOk-", C::UTF_7mod, C::UTF_8, "\xC3\xA9"},
      {"&-", C::UTF_7mod, C::ISO_8859_1, "&"},
      {"&,,8-", C::UTF_7mod, C::UCS_2, "\xFF\xFF"},
      {"a&b", C::ISO_8859_1, C::UTF_7mod, "a&-b"},
      {"\xC3\xA9", C::UTF_8, C::UTF_7, "+AOk-"},
      {"a+b", C::ISO_8859_1, C::UTF_7, "a+-b"},
      {"\xE9\xE9z", C::ISO_8859_1, C::UTF_7, "+AOkA6Q-z"},
      {"\xFF\xFF", C::UCS_2, C::UTF_7mod, "&,,8-"},
      {"\x01\n", C::ISO_8859_1, C::UTF_7, "\x01\n"},
  });
}

TEST_F(BuiltInConvertTest, EqualCharsetsReturnInputUnchanged) {
  const std::string bytes("\xFF\xFE\xC3\x00\x80", 5);
  for (C c : {C::UTF_8, C::UCS_2, C::UTF_7, C::ISO_8859_1, C::CP895}) {
    EXPECT_EQ(ConvertText(bytes, c, c), bytes);
  }
}

// Several positions of every built-in table, the undefined ones included,
// checked through a conversion into UCS-2 big-endian.
TEST_F(BuiltInConvertTest, CodeTables) {
  struct Entry {
    C charset;
    std::uint8_t byte;
    std::uint16_t code;
  };
  const Entry entries[] = {
      {C::ISO_8859_1, 0x80, 0x0080},
      {C::ISO_8859_1, 0xE9, 0x00E9},
      {C::ISO_8859_1, 0x41, 0x0041},
      {C::ISO_8859_2, 0xA1, 0x0104},
      {C::ISO_8859_2, 0xE8, 0x010D},
      {C::ISO_8859_2, 0xFF, 0x02D9},
      {C::ISO_8859_3, 0xA1, 0x0126},
      {C::ISO_8859_3, 0xA5, 0xFFFD},
      {C::ISO_8859_3, 0xF0, 0xFFFD},
      {C::ISO_8859_4, 0xA2, 0x0138},
      {C::ISO_8859_4, 0xFF, 0x02D9},
      {C::ISO_8859_4, 0x80, 0x0080},
      {C::ISO_8859_5, 0xB0, 0x0410},
      {C::ISO_8859_5, 0xF0, 0x2116},
      {C::ISO_8859_5, 0xFD, 0x00A7},
      {C::ISO_8859_6, 0xC1, 0x0621},
      {C::ISO_8859_6, 0xAC, 0x060C},
      {C::ISO_8859_6, 0xA1, 0xFFFD},
      {C::ISO_8859_6, 0xFF, 0xFFFD},
      {C::ISO_8859_7, 0xC1, 0x0391},
      {C::ISO_8859_7, 0xA1, 0x2018},
      {C::ISO_8859_7, 0xA4, 0xFFFD},
      {C::ISO_8859_7, 0xA5, 0xFFFD},
      {C::ISO_8859_7, 0xAA, 0xFFFD},
      {C::ISO_8859_7, 0xAE, 0xFFFD},
      {C::ISO_8859_7, 0xD2, 0xFFFD},
      {C::ISO_8859_7, 0xFF, 0xFFFD},
      {C::ISO_8859_8, 0xE0, 0x05D0},
      {C::ISO_8859_8, 0xAA, 0x00D7},
      {C::ISO_8859_8, 0xBF, 0xFFFD},
      {C::ISO_8859_9, 0xD0, 0x011E},
      {C::ISO_8859_9, 0xA1, 0x00A1},
      {C::ISO_8859_9, 0xFD, 0x0131},
      {C::ISO_8859_10, 0xA1, 0x0104},
      {C::ISO_8859_10, 0xBD, 0x2015},
      {C::ISO_8859_10, 0xFF, 0x0138},
      {C::ISO_8859_13, 0xA1, 0x201D},
      {C::ISO_8859_13, 0xFF, 0x2019},
      {C::ISO_8859_13, 0xC0, 0x0104},
      {C::ISO_8859_14, 0xA1, 0x1E02},
      {C::ISO_8859_14, 0xD0, 0x0174},
      {C::ISO_8859_14, 0xFF, 0x00FF},
      {C::ISO_8859_15, 0xA4, 0x20AC},
      {C::ISO_8859_15, 0xBC, 0x0152},
      {C::ISO_8859_15, 0xA6, 0x0160},
      {C::CP1250, 0x80, 0x20AC},
      {C::CP1250, 0x81, 0xFFFD},
      {C::CP1250, 0x8A, 0x0160},
      {C::CP1250, 0xB9, 0x0105},
      {C::CP1251, 0x80, 0x0402},
      {C::CP1251, 0x88, 0x20AC},
      {C::CP1251, 0x98, 0xFFFD},
      {C::CP1251, 0xC0, 0x0410},
      {C::CP1252, 0x80, 0x20AC},
      {C::CP1252, 0x81, 0xFFFD},
      {C::CP1252, 0x8D, 0xFFFD},
      {C::CP1252, 0x9F, 0x0178},
      {C::CP1253, 0x80, 0x20AC},
      {C::CP1253, 0xAA, 0xFFFD},
      {C::CP1253, 0xC1, 0x0391},
      {C::CP1253, 0xD2, 0xFFFD},
      {C::CP1254, 0xD0, 0x011E},
      {C::CP1254, 0x8E, 0xFFFD},
      {C::CP1254, 0xFD, 0x0131},
      {C::CP1255, 0xE0, 0x05D0},
      {C::CP1255, 0xA4, 0x20AA},
      {C::CP1255, 0xD9, 0xFFFD},
      {C::CP1255, 0xFD, 0x200E},
      {C::CP1256, 0x81, 0x067E},
      {C::CP1256, 0x8D, 0x0686},
      {C::CP1256, 0x8F, 0x0688},
      {C::CP1256, 0x90, 0x06AF},
      {C::CP1256, 0xFF, 0x06D2},
      {C::CP1257, 0x80, 0x20AC},
      {C::CP1257, 0x81, 0xFFFD},
      {C::CP1257, 0xC0, 0x0104},
      {C::CP1258, 0x80, 0x20AC},
      {C::CP1258, 0x8A, 0xFFFD},
      {C::CP1258, 0xD2, 0x0309},
      {C::KOI8_R, 0x80, 0x2500},
      {C::KOI8_R, 0xA3, 0x0451},
      {C::KOI8_R, 0xC1, 0x0430},
      {C::KOI8_R, 0xE1, 0x0410},
      {C::CP852, 0x80, 0x00C7},
      {C::CP852, 0x85, 0x016F},
      {C::CP852, 0xFF, 0x00A0},
      {C::CP895, 0x80, 0x010C},
      {C::CP895, 0xAF, 0x00BB},
      {C::CP895, 0xB0, 0x2591},
      {C::CP895, 0xE0, 0x03B1},
      {C::CP895, 0xE1, 0x03B2},
      {C::CP895, 0xE6, 0x03BC},
      {C::CP895, 0xED, 0x2205},
      {C::CP895, 0xF8, 0x2218},
      {C::CP895, 0xF9, 0x00B7},
      {C::CP895, 0xFA, 0x2219},
      {C::CP895, 0xFF, 0x00A0},
      // Values without a table of their own read as ISO 8859-1.
      {C::MACCE, 0x8E, 0x008E},
      {C::SHIFT_JIS, 0x82, 0x0082},
  };
  for (const Entry& e : entries) {
    EXPECT_EQ(ConvertText(std::string(1, static_cast<char>(e.byte)), e.charset, C::UCS_2), Ucs2Be({e.code}))
        << CharsetName(e.charset) << " byte " << std::hex << int{e.byte};
  }
}

// Every byte of every table goes to Unicode and back to itself, unless an
// earlier byte stands for the same code; unmapped codes become "_".
TEST_F(BuiltInConvertTest, EveryByteOfEveryTableRoundTrips) {
  int tables = 0;
  for (std::size_t i = 0; i < kMimeCharCount; ++i) {
    const auto cs = static_cast<C>(i);
    if (cs == C::UTF_8 || cs == C::UTF_7 || cs == C::UTF_7mod || cs == C::UCS_2 || cs == C::UCS_2LE || cs == C::UCS_4 ||
        cs == C::UCS_4LE) {
      continue;
    }
    const TSingleByteTable& table = SingleByteTable(cs);
    if (&table != &SingleByteTable(C::ISO_8859_1) || cs == C::ISO_8859_1) ++tables;
    for (int b = 0; b < 256; ++b) {
      const std::string byte(1, static_cast<char>(b));
      const std::string utf8 = ConvertText(byte, cs, C::UTF_8);
      std::string expected = byte;
      if (b >= 0x80) {
        const std::uint16_t code = table.toUnicode[b - 0x80];
        for (int earlier = 0x80; earlier < b; ++earlier) {
          if (table.toUnicode[earlier - 0x80] == code) {
            expected = std::string(1, static_cast<char>(earlier));
            break;
          }
        }
      }
      ASSERT_EQ(ConvertText(utf8, C::UTF_8, cs), expected) << CharsetName(cs) << " " << b;
    }
  }
  EXPECT_EQ(tables, 25);
  EXPECT_EQ(ConvertText("\xE2\x82\xAC", C::UTF_8, C::KOI8_R), "_");
  EXPECT_EQ(ConvertText("\xC4\x80", C::UTF_8, C::CP1256), "_");
}

// Every 16-bit code but the two byte order marks survives each Unicode form.
TEST_F(BuiltInConvertTest, EveryCodeRoundTripsThroughUnicodeForms) {
  std::string all;
  for (unsigned u = 1; u <= 0xFFFF; ++u) {
    if (u == 0xFEFF || u == 0xFFFE) continue;
    all.push_back(static_cast<char>(u >> 8));
    all.push_back(static_cast<char>(u & 0xFF));
  }
  for (C form : {C::UTF_8, C::UTF_7, C::UTF_7mod, C::UCS_2LE, C::UCS_4, C::UCS_4LE}) {
    EXPECT_EQ(ConvertText(ConvertText(all, C::UCS_2, form), form, C::UCS_2), all) << CharsetName(form);
  }
  // The UTF-8 form is the standard one (surrogates included, as 3 bytes).
  EXPECT_EQ(ConvertText(Ucs2Be({0x7F, 0x80, 0x7FF, 0x800, 0xD800, 0xFFFF}), C::UCS_2, C::UTF_8),
            "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\xA0\x80\xEF\xBF\xBF");
}

TEST_F(BuiltInConvertTest, HookPinsTheBuiltInHalf) {
  EXPECT_FALSE(IconvEnabled());
  // MacRoman 0x8E is "é" for iconv; the built-in half reads ISO 8859-1.
  EXPECT_EQ(ConvertText("\x8E", C::MAC, C::UTF_8), "\xC2\x8E");
}

// ---- With the C library's iconv ----

TEST(IconvConvertTest, Vectors) {
  ASSERT_TRUE(IconvEnabled());
  CheckVectors({
      {"\xE9t\xE9", C::ISO_8859_1, C::UTF_8, "\xC3\xA9t\xC3\xA9"},
      {"\xA1\xE8", C::ISO_8859_2, C::UTF_8, "\xC4\x84\xC4\x8D"},
      // "MAC" is refused by its canonical name's neighbours, not by iconv.
      {"\x8E", C::MAC, C::UTF_8, "\xC3\xA9"},
      // Korean mail labelled ks_c_5601-1987 is code page 949.
      {"\xC7\xD1\xB1\xDB", C::ISO_IR_149, C::UTF_8, "\xED\x95\x9C\xEA\xB8\x80"},
      {"\xC7\xD1", C::EUC_KR, C::UTF_8, "\xED\x95\x9C"},
      {"\x1B$B$3\x1B(B", C::ISO_2022_JP, C::UTF_8, "\xE3\x81\x93"},
      {"\xA4\xA4", C::BIG5, C::UTF_8, "\xE4\xB8\xAD"},
      // UTF-7 stays with the built-in half, which keeps "~" and "\\", and
      // a run of odd length as written.
      {"Hi +AGEAYgBj-!", C::UTF_7, C::ISO_8859_1, "Hi abc!"},
      {"Tom ~ Jerry \\ +AOk-+AOkA x", C::UTF_7, C::UTF_8, "Tom ~ Jerry \\ \xC3\xA9+AOkA x"},
      {"\xC3\xA9", C::UTF_8, C::UTF_7, "+AOk-"},
      // clang-format off
      {"\xC3\xA9" "a", C::UTF_8, C::UTF_7, "+AOk-a"},
      // clang-format on
      // iconv transliterates what the target lacks.
      {"\xE2\x82\xAC", C::UTF_8, C::ISO_8859_1, "EUR"},
      // Labels iconv does not know fall back to the built-in half.
      {"&AOk-", C::UTF_7mod, C::UTF_8, "\xC3\xA9"},
      {"\x80", C::CP895, C::UTF_8, "\xC4\x8C"},
      // UCS-2 and UCS-4 stay big-endian with byte order marks.
      // clang-format off
      {std::string("\x00" "A", 2), C::UCS_2, C::ISO_8859_1, "A"},
      {std::string("\xFF\xFE" "A\x00", 4), C::UCS_2, C::ISO_8859_1, "A"},
      {std::string("\x00\x00\x00" "A", 4), C::UCS_4, C::ISO_8859_1, "A"},
      {"A", C::ISO_8859_1, C::UCS_2, std::string("\x00" "A", 2)},
      // clang-format on
      // The library holds a last base letter back for a combining mark that
      // might follow; closing the conversion writes it out.
      {"\xE0", C::CP1258, C::UTF_8, "\xC3\xA0"},
      {"a\xE9", C::CP1255, C::UTF_8, "a\xD7\x99"},
  });
}

TEST(IconvConvertTest, GoesOnAfterInvalidAndDropsIncompleteEnd) {
  ASSERT_TRUE(IconvEnabled());
  const std::string tail(100000, 'y');
  EXPECT_EQ(ConvertText("x\xFF" + tail + "\xFE" + "z", C::UTF_8, C::ISO_8859_1), "x" + tail + "z");
  EXPECT_EQ(ConvertText("abc\xC3", C::UTF_8, C::ISO_8859_1), "abc");
  EXPECT_EQ(ConvertText("a\x81\x30z", C::SHIFT_JIS, C::UTF_8).back(), 'z');
  // Output far longer than the input: the buffer grows instead of cutting
  // the text (U+33AF is transliterated into several letters).
  const std::string one = ConvertText("\xE3\x8E\xAF", C::UTF_8, C::ISO_8859_1);
  ASSERT_GT(one.size(), 4u);
  std::string many, expected;
  for (int i = 0; i < 20000; ++i) {
    many += "\xE3\x8E\xAF";
    expected += one;
  }
  EXPECT_EQ(ConvertText(many, C::UTF_8, C::ISO_8859_1), expected);
  const std::string big(300000, '\xE9');
  EXPECT_EQ(ConvertText(big, C::ISO_8859_1, C::UCS_4).size(), 4 * big.size());
}

TEST(IconvConvertTest, Iso2022CnExtStaysInItsInput) {
  // The C library's converter for this label read past the end of this
  // input (found by fuzz_text_convert); an AddressSanitizer build fails on
  // that. Whatever comes out stays within bounds.
  const std::string cut("\x51\xE6\xFF\x7F\x00\x00\x19\x1B\x00\x47\x00\xFF\x00\x00\x00\x00\x00\x00\x00\x0E", 20);
  for (const C target : {C::UTF_8, C::UCS_2, C::C99})
    EXPECT_LE(ConvertText(cut, C::ISO_2022_CNE, target).size(), 64 * cut.size());
  EXPECT_LE(ConvertText("\x1B$A" + cut, C::UTF_8, C::ISO_2022_CNE).size(), 64 * (cut.size() + 3));
}

// Mail text into UTF-8: each label read as its superset, with the label's
// own reading where the superset has none.
TEST(MailTextConvertTest, LabelsReadAsTheirSupersets) {
  ASSERT_TRUE(IconvEnabled());
  const TVector vectors[] = {
      // windows-1252 punctuation under an ISO-8859-1 label; text valid in
      // ISO 8859-1 reads as before; a byte windows-1252 lacks keeps its C1.
      {"\x93premium\x94 \x80 5 \x85", C::ISO_8859_1, C::UTF_8,
       "\xE2\x80\x9Cpremium\xE2\x80\x9D \xE2\x82\xAC 5 \xE2\x80\xA6"},
      {"caf\xE9", C::ISO_8859_1, C::UTF_8, "caf\xC3\xA9"},
      {"\x81", C::ISO_8859_1, C::UTF_8, "\xC2\x81"},
      {"\x80\xD0", C::ISO_8859_9, C::UTF_8, "\xE2\x82\xAC\xC4\x9E"},
      {"\x96\xA1", C::TIS620, C::UTF_8, "\xE2\x80\x93\xE0\xB8\x81"},
      // GBK characters under GB2312 (朱镕基); an em dash as GBK writes it.
      {"\xD6\xEC\xE9\x46\xBB\xF9", C::GB2312, C::UTF_8, "\xE6\x9C\xB1\xE9\x95\x95\xE5\x9F\xBA"},
      {"\xA1\xAA", C::GB2312, C::UTF_8, "\xE2\x80\x94"},
      // A CP949 syllable (똠) under KS_C_5601-1987 and EUC-KR; a C1 byte
      // that only EUC-KR reads.
      {"\x8C\x63\xB9\xE6", C::ISO_IR_149, C::UTF_8, "\xEB\x98\xA0\xEB\xB0\xA9"},
      {"\x8C\x63", C::EUC_KR, C::UTF_8, "\xEB\x98\xA0"},
      {"\x85", C::EUC_KR, C::UTF_8, "\xC2\x85"},
      // A CP932 extension (①, 髙) under Shift_JIS; ASCII stays ASCII.
      {"\x87\x40\xEE\xE0", C::SHIFT_JIS, C::UTF_8, "\xE2\x91\xA0\xE9\xAB\x99"},
      {"C:\\~", C::SHIFT_JIS, C::UTF_8, "C:\\~"},
      // Big5 (香港, ‧ as Big5 and Windows read it, € that HKSCS lacks), and
      // HKSCS where Big5 has only a private-use character (①).
      {"\xAD\xBB\xB4\xE4\xA1\x45\xA3\xE1", C::BIG5, C::UTF_8, "\xE9\xA6\x99\xE6\xB8\xAF\xE2\x80\xA7\xE2\x82\xAC"},
      // clang-format off
      {"\xC6\xA1" "a", C::BIG5, C::UTF_8, "\xE2\x91\xA0" "a"},
      // Bytes no reading knows are dropped.
      {"x\xFF" "y\x81", C::BIG5, C::UTF_8, "xy"},
      // clang-format on
      // Another target: ConvertText.
      {"\x80", C::ISO_8859_1, C::CP1252, ConvertText("\x80", C::ISO_8859_1, C::CP1252)},
  };
  for (const TVector& v : vectors) {
    EXPECT_EQ(ConvertMailText(v.input, v.source, v.target), v.expected) << CharsetName(v.source);
  }
}

TEST_F(BuiltInConvertTest, MailTextSupersetsWithoutIconv) {
  // clang-format off
  EXPECT_EQ(ConvertMailText("\x93" "a\x94", C::ISO_8859_1, C::UTF_8), "\xE2\x80\x9C" "a\xE2\x80\x9D");
  // clang-format on
  EXPECT_EQ(ConvertMailText("\x9F", C::ISO_8859_9, C::UTF_8), "\xC5\xB8");
  EXPECT_EQ(ConvertMailText("\xA1\xFF", C::TIS620, C::UTF_8), "\xE0\xB8\x81\xEF\xBF\xBD");
  // The multi-byte labels stay as ConvertText reads them.
  EXPECT_EQ(ConvertMailText("\xE9\x46", C::GB2312, C::UTF_8), ConvertText("\xE9\x46", C::GB2312, C::UTF_8));
}

TEST(MailTextConvertTest, ValidUtf8) {
  const struct {
    const char* text;
    bool valid;
    bool validCutEnd;
  } cases[] = {
      {"", true, true},
      {"plain", true, true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, true},
      {"\xC3", false, true},  // cut short at the end
      {"\xE2\x82", false, true},
      {"\xE2\x82x", false, false},
      {"\x80", false, false},             // a stray continuation byte
      {"caf\xE9 au lait", false, false},  // Latin-1
      {"caf\xE9", false, true},           // ... or the start of a cut character
      {"\xC0\x80", false, false},         // overlong
      {"\xE0\x80\x80", false, false},
      {"\xED\xA0\x80", false, false},      // a surrogate
      {"\xF4\x90\x80\x80", false, false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
    EXPECT_EQ(IsValidUtf8(c.text, true), c.validCutEnd) << c.text;
  }
}

// The C library's reading of the single byte `byte` in `charset`, as UTF-8;
// empty when it has no character there.
std::string IconvReading(const char* charset, unsigned char byte) {
  iconv_t cd = iconv_open("UTF-8", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "iconv has no " << charset;
    return {};
  }
  char in[1] = {static_cast<char>(byte)};
  char out[8];
  char* inPtr = in;
  char* outPtr = out;
  std::size_t inLeft = 1, outLeft = sizeof out;
  const std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1) || inLeft != 0) return {};
  return std::string(out, sizeof out - outLeft);
}

// Mail labelled ISO-8859-1, ISO-8859-9 and TIS-620 is read as windows-1252,
// windows-1254 and windows-874: every byte 0x80 to 0xFF as the C library's
// converter of the superset reads it, and as the label's own charset where
// the superset has no character.
TEST(IconvConvertTest, SupersetTablesAgreeWithTheCLibrary) {
  const struct {
    C label;
    const char* superset;
    const char* own;
  } tables[] = {
      {C::ISO_8859_1, "WINDOWS-1252", "ISO-8859-1"},
      {C::ISO_8859_9, "WINDOWS-1254", "ISO-8859-9"},
      // TIS-620 as ISO 8859-11 writes it down: the same Thai letters, with
      // the C1 controls at 0x80 to 0x9F that the C library's TIS-620 lacks.
      {C::TIS620, "CP874", "ISO-8859-11"},
  };
  for (const auto& t : tables) {
    for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
      std::string expected = IconvReading(t.superset, static_cast<unsigned char>(byte));
      if (expected.empty()) expected = IconvReading(t.own, static_cast<unsigned char>(byte));
      // Neither has a character there: the replacement character.
      if (expected.empty()) expected = "\xEF\xBF\xBD";
      const std::string text(1, static_cast<char>(byte));
      EXPECT_EQ(ConvertMailText(text, t.label, C::UTF_8), expected) << t.superset << " byte 0x" << std::hex << byte;
    }
  }
}

}  // namespace
}  // namespace trawlbox
