/*
 * Fixes the edge cases of the string helpers, mostly as tables of input and expected result.
 * Positions count from 1, so 0 is free to mean "not found" and a scan that runs off the end
 * returns the length plus one. Helpers that answer through reference parameters are given leftover
 * values first where the test must show that these are overwritten. Calls that end the process on
 * misuse run in a child.
 */
#include "core/str_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/cli_test_support.h"

namespace trawlbox {
namespace {

// Trimming stops at the first byte that is not a space, so spaces behind a tab or a line end
// survive.
TEST(StrHelpers, TrimRemovesSpacesOnly) {
  EXPECT_EQ(str_trim(" \t x \t "), "\t x \t");
  EXPECT_EQ(str_triml("  a b  "), "a b  ");
  EXPECT_EQ(str_trimr("  a b  "), "  a b");
  EXPECT_EQ(str_trim("    "), "");
  EXPECT_EQ(str_trim(""), "");
  EXPECT_EQ(str_trim(" \r\n "), "\r\n");
}

TEST(StrHelpers, LowerFoldsAsciiLettersOnly) {
  // The four signs are the ASCII neighbours of A to Z and a to z, so a range that is off by one
  // shows up here.
  EXPECT_EQ(str_lower("AbZ@[`{09"), "abz@[`{09");
  const std::string high = "\xC4\xD6\xDC\xE9";
  EXPECT_EQ(str_lower(high), high);
}

TEST(StrHelpers, PositionsAndSubstrings) {
  // An empty search text gives 0, the same answer as one that does not occur.
  EXPECT_EQ(str_pos("hello", ""), 0);
  EXPECT_EQ(str_pos("hello", "l"), 3);
  EXPECT_EQ(str_pos("hello", "lo"), 4);
  EXPECT_EQ(str_pos("hello", "x"), 0);
  EXPECT_EQ(str_len(""), 0);

  // The arguments are a start and a count. Raising a start below 1 does not shorten the count:
  // from 0 with count 2 gives "ab", not "a".
  EXPECT_EQ(str_sub("abcdef", 2, 3), "bcd");
  EXPECT_EQ(str_sub("abcdef", 0, 2), "ab");  // from below 1 counts as 1
  EXPECT_EQ(str_sub("abcdef", -5, 2), "ab");
  EXPECT_EQ(str_sub("abcdef", 5, 100), "ef");
  EXPECT_EQ(str_sub("abcdef", 7, 1), "");
  EXPECT_EQ(str_sub("abcdef", 2, 0), "");
  EXPECT_EQ(str_sub("abcdef", 2, -1), "");

  // Here the arguments are the first and last position, both included. Unlike str_sub, a start of
  // 0 gives an empty result instead of being raised to 1.
  EXPECT_EQ(str_mid("abcdef", 2, 4), "bcd");
  EXPECT_EQ(str_mid("abcdef", 5, 99), "ef");
  EXPECT_EQ(str_mid("abcdef", 3, 3), "c");
  EXPECT_EQ(str_mid("abcdef", 0, 3), "");
  EXPECT_EQ(str_mid("abcdef", 4, 3), "");
  EXPECT_EQ(str_mid("abcdef", 7, 9), "");
  EXPECT_EQ(str_mid("", 1, 1), "");
}

TEST(StrHelpers, FromInt) {
  EXPECT_EQ(str_from_int(0), "0");
  EXPECT_EQ(str_from_int(-42), "-42");
  EXPECT_EQ(str_from_int(2147483647), "2147483647");
  EXPECT_EQ(str_from_int(-2147483647 - 1), "-2147483648");
}

// The two expectations belong to str_is_int and str_to_int, which disagree on some texts and so
// are checked separately.
struct IntCase {
  std::string text;
  bool isInt;
  std::int32_t value;
};

TEST(StrHelpers, IsIntAndToInt) {
  // A true from str_is_int does not promise a usable value: "-" and numbers beyond 32 bits pass
  // it, yet convert to 0. The reverse happens too, as "+5" fails the check but converts to 5.
  // Leading zeros do not count towards overflow.
  const std::vector<IntCase> cases = {
      {"42", true, 42},
      {"-7", true, -7},
      {"-", true, 0},
      {" 12 ", true, 0},  // trailing space: an integer to one, 0 to the other
      {"", false, 0},
      {"   ", false, 0},
      {"+5", false, 5},
      {"1.0", false, 0},
      {"12a", false, 0},
      {"1 2", false, 0},
      {"--1", false, 0},
      {"0x10", false, 0},
      {"007", true, 7},
      {" \t12", false, 12},  // the tab is not trimmed by one, skipped by the other
      {"+", false, 0},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"2147483648", true, 0},
      {"-2147483649", true, 0},
      {"99999999999999999999999", true, 0},
      {"00000000000000000000012", true, 12},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(str_is_int(c.text), c.isInt) << "[" << c.text << "]";
    EXPECT_EQ(str_to_int(c.text), c.value) << "[" << c.text << "]";
  }
}

TEST(StrHelpers, Rot47) {
  // "!" is 33, the first rotated byte: (0 + 47) % 94 + 33 = 80, which is "P".
  EXPECT_EQ(str_rot47("!"), "P");
  EXPECT_EQ(str_rot47("~"), "O");
  EXPECT_EQ(str_rot47("Hello, World 123"), "w6==@[ (@C=5 `ab");
  // Every byte value: printable ASCII rotates, the rest passes, and the
  // transform undoes itself.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string once = str_rot47(all);
  for (int b = 0; b < 256; ++b) {
    // Without the cast, bytes from 128 up could be negative where char is signed and would never
    // equal b.
    const auto got = static_cast<unsigned char>(once[static_cast<std::size_t>(b)]);
    if (b >= 33 && b <= 126) {
      EXPECT_GE(got, 33);
      EXPECT_LE(got, 126);
      EXPECT_EQ((got - 33 + 47) % 94, b - 33) << b;
    } else {
      EXPECT_EQ(got, b);
    }
  }
  EXPECT_EQ(str_rot47(once), all);
}

TEST(StrHelpers, DeleteAndUnquote) {
  EXPECT_EQ(str_delete("abcdef", 2, 2), "adef");
  EXPECT_EQ(str_delete("abcdef", 5, 99), "abcd");  // count lowered to the end
  EXPECT_EQ(str_delete("abcdef", 1, 6), "");
  EXPECT_EQ(str_delete("abcdef", 9, 0), "abcdef");
  EXPECT_EQ(str_delete("", 1, 0), "");

  // At most one quote goes from each end, and each end is handled on its own. A lone quote is
  // removed once and leaves an empty text.
  const std::vector<std::pair<std::string, std::string>> unquote = {
      {"'abc'", "abc"}, {"'abc", "abc"}, {"abc'", "abc"},    {"''", ""},   {"'", ""},
      {"", ""},         {"a'b", "a'b"},  {"\"a\"", "\"a\""}, {"'''", "'"},
  };
  for (const auto& [in, want] : unquote) {
    std::string s = in;
    str_unquote(s, "'");
    EXPECT_EQ(s, want) << in;
  }
  std::string s = "'x'";
  str_unquote(s, "");
  EXPECT_EQ(s, "'x'");
}

TEST(StrHelpers, MisuseEndsWithStatusOneAndReportOnStdout) {
  using testing::RunInChild;
  // The report shows 0 as the count although 1 was passed: it is first lowered to what remains
  // from the start, 3 - 4 + 1 = 0, and then reported.
  auto r = RunInChild([] { (void)str_delete("abc", 4, 1); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "str_delete: bounds problem.\nparm 1   : abc\nparm 2   : 4\nparm 3   : 0\n");
  EXPECT_EQ(r.err, "");

  r = RunInChild([] { (void)str_delete("abc", 0, 2); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "str_delete: bounds problem.\nparm 1   : abc\nparm 2   : 0\nparm 3   : 2\n");

  r = RunInChild([] { (void)str_delete("abc", 1, -1); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "str_delete: bounds problem.\nparm 1   : abc\nparm 2   : 1\nparm 3   : -1\n");

  r = RunInChild([] {
    TStringList l;
    str_delimit_TSL("a,b", ",,", "'", l);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "str_delimite_TSL: separator and delimiter cannot be more than 1 character.\n");
}

struct DelimitCase {
  std::string text, separator, quote;
  TStringList fields;
};

TEST(StrHelpers, DelimitTSL) {
  // Separators are ignored from an opening quote to the next quote, and then split again even if
  // more text follows: in a,'b,c'd,e the comma after d ends the field. Only quotes at the ends of
  // a field are removed. Empty text gives no fields, but a lone separator gives two empty ones.
  const std::vector<DelimitCase> cases = {
      {"h , u ,'p,w', 995", ",", "'", {"h", "u", "p,w", "995"}},
      {"1 abc", " ", "", {"1", "abc"}},
      {"1  abc", " ", "", {"1", "", "abc"}},
      {",x,", ",", "'", {"", "x", ""}},
      {"'a,b", ",", "'", {"a,b"}},
      {"", ",", "'", {}},
      {",", ",", "'", {"", ""}},
      {"a", ",", "'", {"a"}},
      {"  'a b'  ", "", "'", {"a b"}},                // no separator: one trimmed field
      {"a,'b,c'd,e", ",", "'", {"a", "b,c'd", "e"}},  // inner quote stays
      {"'x','y'", ",", "'", {"x", "y"}},
      {"a,'b','c", ",", "'", {"a", "b", "c"}},  // unterminated quote runs to the end
      {"a,'b,c", ",", "'", {"a", "b,c"}},
      {"'a','b,c", ",", "'", {"a", "b,c"}},
      {"a'b,c", ",", "", {"a'b", "c"}},  // no quote character: no quoting
      {"h,u,'''", ",", "'", {"h", "u", "'"}},
      {"h,u,''',995", ",", "'", {"h", "u", "'',995"}},  // the third quote stays open
  };
  for (const auto& c : cases) {
    // The leftover entry shows that the list is replaced, not appended to, even when the text is
    // empty.
    TStringList got{"left over"};
    str_delimit_TSL(c.text, c.separator, c.quote, got);
    EXPECT_EQ(got, c.fields) << "[" << c.text << "] sep [" << c.separator << "] quote [" << c.quote << "]";
  }
}

TEST(StrHelpers, Skip) {
  TCharSet digits;
  for (char c = '0'; c <= '9'; ++c) digits.set(static_cast<unsigned char>(c));
  // With true the scan passes characters in the set, with false those outside it, and it returns
  // the first position where it stops.
  EXPECT_EQ(str_skip("123abc", 1, true, digits), 4);
  EXPECT_EQ(str_skip("123abc", 4, false, digits), 7);
  EXPECT_EQ(str_skip("123abc", 4, true, digits), 4);
  EXPECT_EQ(str_skip("123", 1, true, digits), 4);
  EXPECT_EQ(str_skip("", 1, true, digits), 1);
  TCharSet high;
  // Byte 0xFF is -1 as a signed char, so this fails if the set is indexed without a conversion to
  // unsigned.
  high.set(0xFF);
  EXPECT_EQ(str_skip("\xFF\xFFx", 1, true, high), 3);
}

// Error 0 means a quoted text was read, 1 that no quote follows the leading spaces, and 2 that a
// quote stays open. After success endPos is just behind the closing quote.
struct QuotedCase {
  std::string text;
  std::int32_t start;
  std::int32_t error;
  std::string result;
  std::int32_t endPos;
};

TEST(StrHelpers, GetQuoted) {
  // In ''' the first quote opens and the other two form one doubled quote, so the text ends while
  // still open: error 2 at position 4.
  const std::vector<QuotedCase> cases = {
      {"'", 1, 2, "", 2},
      {"abc", 1, 1, "", 1},
      {"", 1, 1, "", 1},
      {"   ", 1, 1, "", 4},
      {"'abc' rest", 1, 0, "abc", 6},
      {"  \"abc\"", 1, 0, "abc", 8},
      {"x 'ab'", 2, 0, "ab", 7},
      {"'it''s'", 1, 0, "it's", 8},       // doubled quote at the outer level
      {"'a\"b'", 1, 2, "", 6},            // the inner double quote never closes
      {"'a\"b\"c'", 1, 0, "a\"b\"c", 8},  // nested level opened and closed
      {"\"a'b'c\"", 1, 0, "a'b'c", 8},
      {"'a\"b''c\"d'", 1, 0, "a\"b''c\"d", 11},  // doubling only counts outside
      {"''", 1, 0, "", 3},
      {"'''", 1, 2, "", 4},
      {"'abc", 1, 2, "", 5},
  };
  for (const auto& c : cases) {
    std::int32_t pos = c.start, error = -1;
    // The junk values show that result and error are set on failure too.
    std::string result = "junk";
    str_get_quoted(c.text, pos, result, error);
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(result, c.result) << c.text;
    EXPECT_EQ(pos, c.endPos) << c.text;
  }
}

TEST(StrHelpers, GetQuotedNestingCeiling) {
  // Alternating quotes open one level each: 32 levels are fine, 33 are not.
  auto nested = [](int levels) {
    std::string open, close;
    for (int i = 0; i < levels; ++i) {
      const char q = i % 2 == 0 ? '\'' : '"';
      open += q;
      // Closing quotes go in at the front, so they mirror the opening ones: three levels give
      // '"'x'"'.
      close.insert(close.begin(), q);
    }
    return open + "x" + close;
  };
  std::int32_t pos = 1, error = -1;
  std::string result;
  const std::string ok = nested(32);
  str_get_quoted(ok, pos, result, error);
  EXPECT_EQ(error, 0);
  // Only the outermost pair is removed; the quotes of the inner levels stay in the result.
  EXPECT_EQ(result, ok.substr(1, ok.size() - 2));
  EXPECT_EQ(pos, static_cast<std::int32_t>(ok.size()) + 1);

  // The position is both input and output, and the call above left it behind the text, so it must
  // be set back.
  pos = 1;
  str_get_quoted(nested(33), pos, result, error);
  EXPECT_EQ(error, 2);
  EXPECT_EQ(result, "");
}

}  // namespace
}  // namespace trawlbox
