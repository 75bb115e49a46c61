/*
 * Checks the mail text helpers, from cutting, trimming and unquoting strings through header
 * unfolding and parameter lookup up to reading dates. Many cases sit in tables of input and
 * expected result, with a loop that calls the function and prints the input on a mismatch. For
 * ParseMailDate, DateTime builds the expected day count from the standard calendar, and ZoneGuard
 * fixes the local zone beforehand, because the parsed dates come back as local time. That zone is
 * state of the whole process, so a guard has to be alive before the first call that depends on it.
 */
#include "text/mail_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace trawlbox {
namespace {

using namespace std::string_literals;

// A date-time value (days since 1899-12-30) built from the calendar of the
// standard library.
double DateTime(int y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0) {
  using namespace std::chrono;
  // Subtracting two sys_days gives a whole number of days, negative before the base date:
  // 1899-12-31 is 1. A day past the end of its month rolls into the next one instead of failing,
  // so expected dates must be real calendar days.
  const auto days = sys_days{year{y} / month{m} / day{d}} - sys_days{year{1899} / 12 / 30};
  // The time is added as a positive fraction even when the day count is negative, so values grow
  // evenly with time: 12:00 adds 0.5, and 10:00:00 adds 36000 / 86400. The divisor is a double; an
  // integer one would drop the fraction.
  return days.count() + (h * 3600 + mi * 60 + s) / 86400.0;
}

// One second in the unit of the date values, used to state tolerances in seconds.
constexpr double kSecond = 1.0 / 86400;

// Pins the zone of the C library's local time for one test.
class ZoneGuard {
 public:
  // The old value is copied into a string before setenv runs, because the pointer from getenv may
  // no longer be valid once the variable changes. The comma joins both assignments under the one
  // if.
  explicit ZoneGuard(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old, hadOld_ = true;
    // The last argument, 1, replaces a TZ that is already set; with 0 the zone of the machine
    // would stay in force.
    setenv("TZ", tz, 1);
    // The C library keeps its own parsed copy of the zone, and tzset makes it read TZ again.
    tzset();
  }
  // Puts back the state found by the constructor. Guards in nested or successive scopes therefore
  // unwind in the right order, as the blocks of the LocalZoneOffset test rely on.
  ~ZoneGuard() {
    if (hadOld_) setenv("TZ", saved_.c_str(), 1);
    else unsetenv("TZ");
    // Needed after either branch, or later tests would go on with the zone pinned here.
    tzset();
  }

 private:
  std::string saved_;
  // Tells an unset TZ from one set to an empty text, since saved_ is empty in both cases.
  bool hadOld_ = false;
};

// Both functions cut at the first delimiter. When it is absent, both return the whole text, so a
// caller can't tell from TextAfter alone whether anything was cut; an empty delimiter counts as
// absent.
TEST(TextBeforeAfter, Delimiters) {
  EXPECT_EQ(TextBefore("a;b;c", ";"), "a");
  EXPECT_EQ(TextAfter("a;b;c", ";"), "b;c");
  EXPECT_EQ(TextBefore("abc", ";"), "abc");
  EXPECT_EQ(TextAfter("abc", ";"), "abc");
  EXPECT_EQ(TextBefore("a--b--c", "--"), "a");
  EXPECT_EQ(TextAfter("a--b--c", "--"), "b--c");
  EXPECT_EQ(TextAfter("abc;", ";"), "");
  EXPECT_EQ(TextBefore(";abc", ";"), "");
  EXPECT_EQ(TextBefore("abc", ""), "abc");
  EXPECT_EQ(TextAfter("abc", ""), "abc");
  EXPECT_EQ(TextBefore("", ";"), "");
}

// TakeToken returns the part before the first delimiter and shortens its argument to the rest,
// with spaces trimmed from both. In "  15 Dec" the first space ends an empty token and trimming
// removes the second one, so a whole run of leading spaces costs a single empty token.
TEST(TakeToken, TokensAndRest) {
  struct Case {
    std::string text, delimiter, token, rest;
  };
  const std::vector<Case> cases = {
      {"  15 Dec", " ", "", "15 Dec"},
      {"15 Dec", " ", "15", "Dec"},
      {"Dec", " ", "Dec", ""},
      {" a ; b ", ";", "a", "b"},
      {"\ta\t;b", ";", "\ta\t", "b"},  // only spaces are trimmed
      {"", " ", "", ""},
      {"a b", "", "a b", ""},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(TakeToken(text, c.delimiter), c.token) << c.text;
    EXPECT_EQ(text, c.rest) << c.text;
    // The view points into the table's string, which outlives it; taking a token moves the view
    // and leaves the table untouched.
    std::string_view view = c.text;
    EXPECT_EQ(TakeToken(view, c.delimiter), c.token) << c.text;
    EXPECT_EQ(view, c.rest) << c.text;
  }
}

TEST(TextHelpers, TrimLastPosReplaceAll) {
  // The TAB survives here because TrimSpaces stops at the first byte that is not a space, while
  // TrimBlanks below also removes TAB, CR, LF and the control byte 0x01.
  EXPECT_EQ(TrimSpaces("  a b \t "), "a b \t");
  EXPECT_EQ(TrimBlanks("\r\n\t a b \x01"), "a b");
  // Positions count from 1, which leaves 0 free to mean "not found". In "abxab" the last "ab"
  // starts at the fourth byte.
  EXPECT_EQ(LastPos("ab", "abxab"), 4u);
  EXPECT_EQ(LastPos("ab", "ab"), 1u);
  // Overlapping matches count: "aa" occurs in "aaa" at 1 and at 2, and the later one is reported.
  EXPECT_EQ(LastPos("aa", "aaa"), 2u);
  EXPECT_EQ(LastPos("x", "abc"), 0u);
  EXPECT_EQ(LastPos("abcd", "abc"), 0u);
  EXPECT_EQ(LastPos("", "abc"), 0u);

  EXPECT_EQ(ReplaceAll("a-b-c", "-", " "), "a b c");
  // The scan runs from the left: the first two bytes become "b", and the single "a" that remains
  // is no match.
  EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");    // no overlaps
  EXPECT_EQ(ReplaceAll("a-b", "-", "--"), "a--b");  // inserted text not searched
  EXPECT_EQ(ReplaceAll("\"a\" b", "\"", ""), "a b");
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
  EXPECT_EQ(ReplaceAll("", "a", "x"), "");
  EXPECT_EQ(ReplaceAll("12 -0500", " -", " #"), "12 #0500");
}

TEST(CutFirstItem, QuotesAndDelimiters) {
  // Each text cut item by item until it is empty: the first cut leaves
  // `rest`, and the whole walk yields `items`.
  const struct {
    const char* name;
    const char* text;
    const char* delimiter;
    const char* quote;
    const char* rest;
    std::vector<std::string> items;
  } cases[] = {
      {"delimiter inside quotes", "\"Doe, John\" <a@x>, b@y", ",", "\"", " b@y", {"\"Doe, John\" <a@x>", " b@y"}},
      {"final delimiter gives no empty item", "a,b,", ",", "\"", "b,", {"a", "b"}},
      {"unmatched quote takes the rest", "a\"b,c,d", ",", "\"", "", {"a\"b,c,d"}},
      {"empty item before a delimiter", ",x", ",", "\"", "x", {"", "x"}},
      {"delimiter of several bytes", "a::b", "::", "\"", "b", {"a", "b"}},
      {"empty delimiter never matches", "a,\"b", "", "\"", "", {"a,\"b"}},
      {"empty quote never matches", "a,b", ",", "", "b", {"a", "b"}},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    // The first cut already happens while the list is built, so the check of the rest below sees
    // the text after exactly one cut.
    std::vector<std::string> items = {CutFirstItem(text, c.delimiter, c.quote)};
    // The walk that follows ends when the text is empty, so a cut must shorten any text that still
    // has bytes. For "a,b," the second cut takes "b" together with the final comma and leaves
    // nothing, hence no third, empty item.
    EXPECT_EQ(text, c.rest) << c.name;
    while (!text.empty()) items.push_back(CutFirstItem(text, c.delimiter, c.quote));
    EXPECT_EQ(items, c.items) << c.name;
    // The view form walks the same way.
    std::string_view view = c.text;
    // The list still holds the items of the string form and must be emptied before the second
    // walk.
    items.clear();
    while (!view.empty()) items.push_back(CutFirstItem(view, c.delimiter, c.quote));
    EXPECT_EQ(items, c.items) << c.name << " (view)";
  }
}

// Inside quotes a doubled quote stands for one literal quote. In "a""" with its outer quotes, the
// first opens, the next two give one quote, and the last closes, which leaves a". A quote that is
// not closed is dropped and its text kept.
TEST(StripQuotes, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc\"def\"ghi", "abcdefghi"},
      {"\"say \"\"hi\"\"\"", "say \"hi\""},
      {"", ""},
      {"\"\"", ""},
      {"\"abc", "abc"},
      {"\"a\"\"\"", "a\""},
      {"a\"\"b", "ab"},  // outside quotes a doubled quote is an empty quoted text
      {"\"ISO-8859-2\"", "ISO-8859-2"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(StripQuotes(in, '"'), out) << in;
  // The quote is an argument, so with the apostrophe chosen, double quotes would have no special
  // role.
  EXPECT_EQ(StripQuotes("'it''s'", '\''), "it's");
}

// Names match in any letter case but must match whole: neither filename* nor filename*0 answers
// for filename, which is why y.txt is found past the first parameter. A missing parameter, one
// without "=" and one with an empty value all give an empty text. Delimiters inside quotes belong
// to the value, as in "x;y.txt".
TEST(ParameterValue, Table) {
  struct Case {
    std::string value, name, result;
  };
  const std::string ct = "text/plain; charset=\"ISO-8859-2\"; format=flowed";
  const std::vector<Case> cases = {
      {ct, "CHARSET", "ISO-8859-2"},
      {ct, "charset", "ISO-8859-2"},
      {ct, "format", "flowed"},
      {ct, "name", ""},
      {"attachment; filename*=utf-8''%C3%A9.txt; filename=y.txt", "filename", "y.txt"},
      {"attachment; filename*0=a; FileName = \"x;y.txt\" ", "FileName", "x;y.txt"},
      {"multipart/mixed;\r\n\tboundary=\"--=_b\"", "Boundary", "--=_b"},
      {"text/plain; charset", "charset", ""},  // no value: the search ends
      {"text/plain; charset; charset=x", "charset", ""},
      {"text/plain; charsetx=a; charset=b", "charset", "b"},  // longer names pass over
      {"text/plain; charset=a=b", "charset", "a=b"},
      {"text/plain; charset=", "charset", ""},
      {"", "charset", ""},
      {"text/plain", "text/plain", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ParameterValue(c.value, c.name), c.result) << c.value;
}

// The index is moved past the lines that were joined. An empty result has two meanings, a blank
// line or the end of the list, and the index tells them apart: it advances over the blank line
// from 2 to 3 but stays at 4 past the end.
TEST(NextHeaderLine, Unfolding) {
  const TStringList lines = {"Subject: a", "\tb", "", "body"};
  std::size_t index = 0;
  EXPECT_EQ(NextHeaderLine(lines, index), "Subject: a b");
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(NextHeaderLine(lines, index), "");
  EXPECT_EQ(index, 3u);
  EXPECT_EQ(NextHeaderLine(lines, index), "body");
  EXPECT_EQ(index, 4u);
  EXPECT_EQ(NextHeaderLine(lines, index), "");  // past the end
  EXPECT_EQ(index, 4u);

  // The last line of a list is never joined.
  const TStringList two = {"Subject: a", " b"};
  index = 0;
  EXPECT_EQ(NextHeaderLine(two, index), "Subject: a");
  // Having joined nothing, the call moves by one line, and the index is left on " b".
  EXPECT_EQ(index, 1u);

  // Continuations start with space, TAB, double quote, colon or "=";
  // TABs inside them become spaces, but not in the first line.
  const TStringList mixed = {"To:\ta,\t ", "  \"b\tc\" <x>  ", ":d", "=e", "f", ""};
  index = 0;
  // The first line keeps its own blanks; only the end of the result is trimmed.
  EXPECT_EQ(NextHeaderLine(mixed, index), "To:\ta,\t  \"b c\" <x> :d =e");
  // Four lines went into the result. The two spaces after the second TAB are the first line's own
  // trailing space and the one put in by the join; the blanks around a continuation are dropped.
  EXPECT_EQ(index, 4u);
  EXPECT_EQ(NextHeaderLine(mixed, index), "f");
}

TEST(NextHeaderLine, FoldingAtEverySpaceGivesTheSameLine) {
  const std::string field = "Subject: one two three four";
  // The spaces stand at offsets 8, 12, 16 and 22, so the body runs for four fold places with three
  // kinds of fold each.
  for (std::size_t at = 0; at < field.size(); ++at) {
    if (field[at] != ' ') continue;
    for (const char* fold : {" ", "\t", "  \t"}) {
      // The fold takes the place of the space at this offset, so unfolding must put one space
      // back. The blank line and "body" are needed as well: the last line of a list is not joined,
      // so without them the continuation would stay apart.
      const TStringList lines = {field.substr(0, at), fold + field.substr(at + 1), "", "body"};
      std::size_t index = 0;
      EXPECT_EQ(NextHeaderLine(lines, index), field) << at;
      EXPECT_EQ(index, 2u);
    }
  }
  // Folded at every space at once.
  const TStringList all = {"Subject: one", " two", "\tthree", "  four  ", ""};
  std::size_t index = 0;
  // The blanks after "four" are gone too, because the end of the joined line is trimmed.
  EXPECT_EQ(NextHeaderLine(all, index), field);
  EXPECT_EQ(index, 4u);
}

// The address is what stands between the angle brackets, with blanks around it trimmed. Either
// bracket may be missing, and text without brackets is taken whole, so a bare mailbox name works
// as well.
TEST(ExtractAddress, Table) {
  EXPECT_EQ(ExtractAddress("John <box1>"), "box1");
  EXPECT_EQ(ExtractAddress(" box1 "), "box1");
  EXPECT_EQ(ExtractAddress("<box1"), "box1");
  EXPECT_EQ(ExtractAddress("box1>"), "box1");
  EXPECT_EQ(ExtractAddress("\"A\" < box1@x > (c)"), "box1@x");
  EXPECT_EQ(ExtractAddress(""), "");
  EXPECT_EQ(ExtractAddress("<>"), "");
}

TEST(WriteTextToStream, WritesAtThePosition) {
  TByteStream stream;
  WriteTextToStream(stream, "hello");
  EXPECT_EQ(stream.Position(), 5u);
  WriteTextToStream(stream, "");
  EXPECT_EQ(stream.Size(), 5u);
  stream.Seek(1);
  // After Seek(1) the two bytes replace "el" and the size stays 5. The s suffix matters: it keeps
  // the length of 2, where a plain C string would end at its leading zero byte.
  WriteTextToStream(stream, "\0\xFF"s);
  EXPECT_EQ(stream.Data(), "h\0\xFFlo"s);
  EXPECT_EQ(stream.Position(), 3u);
}

TEST(ZoneOffsetFromText, NamedAndNumericZones) {
  // POSIX zone texts count westward, so CET-1 lies one hour east of UTC. Without a summer rule its
  // offset is 60 on any date, which gives "-0000" in the numeric table, read as the local zone, a
  // fixed answer.
  ZoneGuard zone("CET-1");
  // The zone names of RFC 822 (section 5.1), kept as obsolete zones by
  // RFC 5322 (section 4.3), and a few zones whose offsets are common
  // knowledge. Names are matched as written (upper case).
  const struct {
    const char* token;
    std::int32_t minutes;
  } named[] = {
      {"UT", 0},     {"GMT", 0},    {"EST", -300}, {"EDT", -240}, {"CST", -360}, {"CDT", -300},
      {"MST", -420}, {"MDT", -360}, {"PST", -480}, {"PDT", -420}, {"UTC", 0},    {"CET", 60},
      {"CEST", 120}, {"EET", 120},  {"JST", 540},  {"HST", -600}, {"NZST", 720}, {"NZDT", 780},
  };
  for (const auto& c : named) {
    // No expected offset equals 999, so the value shows whether the function wrote to its output
    // at all.
    std::int32_t offset = 999;
    EXPECT_TRUE(ZoneOffsetFromText(c.token, offset)) << c.token;
    EXPECT_EQ(offset, c.minutes) << c.token;
  }
  // Accepting a token and setting the offset are separate results. "+01" is taken as a zone token
  // but is too short to be read, so the caller's offset stays. Hours that are no number count as
  // 0, so "+AB30" gives 30, and there is no range check: "-9999" gives -(99 * 60 + 99) = -6039.
  struct Numeric {
    const char* token;
    bool accepted;
    std::int32_t offset;  // 999: left as it was
  };
  const std::vector<Numeric> numeric = {
      {"+0100", true, 60},    {"-0500", true, -300}, {"+0530", true, 330},
      {"-0000", true, 60},    {"+0000", true, 0},    {"+01:00", true, 60},
      {"+0100XYZ", true, 60}, {"+AB30", true, 30},   {"-9999", true, -(99 * 60 + 99)},
      {"+01", true, 999},     {"-", true, 999},      {"+", true, 999},
      {"-000", true, 999},    {"bst", false, 999},   {"XYZ", false, 999},
      {"", false, 999},       {"GMT+1", false, 999},
  };
  for (const auto& c : numeric) {
    std::int32_t offset = 999;
    EXPECT_EQ(ZoneOffsetFromText(c.token, offset), c.accepted) << c.token;
    EXPECT_EQ(offset, c.offset) << c.token;
  }
}

TEST(MonthFromName, AllRowsAndCases) {
  // Every spelling of each month: English, French (ISO 8859-1, and without
  // accents), German (ISO 8859-1) and Czech (Windows-1250).
  // clang-format off
  const std::vector<std::vector<std::string>> months = {
      {"Jan", "jan", "Led"},
      {"Feb", "f\xE9v", "fev", "\xDAno"},
      {"Mar", "mar", "M\xE4r", "B\xF8" "e"},
      {"Apr", "avr", "Dub"},
      {"May", "mai", "Mai", "Kv\xEC"},
      {"Jun", "jun", "\xC8" "en"},
      {"Jul", "jul", "\xC8" "ec"},
      {"Aug", "ao\xFB", "aou", "Srp"},
      {"Sep", "sep", "Z\xE1\xF8"},
      {"Oct", "oct", "Okt", "\xD8\xED" "j"},
      {"Nov", "nov", "Lis"},
      {"Dec", "d\xE9" "c", "dec", "Dez", "Pro"},
  };
  // clang-format on
  for (std::size_t m = 0; m < months.size(); ++m)
    for (const std::string& name : months[m]) EXPECT_EQ(MonthFromName(name), static_cast<int>(m) + 1) << name;
  // Upper and lower case are matched for the accented bytes too, for example 0xC9 with 0xE9. The
  // length must fit exactly: "MARCH", "MA" and a JAN followed by a zero byte all give 0, the
  // answer for "no month".
  const std::vector<std::pair<std::string, int>> cases = {
      {"MAR", 3},
      {"mar", 3},
      {"MARCH", 0},
      {"MA", 0},
      {"F\xC9V", 2},
      {"f\xE9v", 2},
      {"FEV", 2},
      {"AO\xDB", 8},
      // clang-format off
      {"D\xC9" "C", 12},  {"M\xC4R", 3},        {"m\xE4r", 3},       {"MAI", 5},
      {"OKT", 10},        {"DEZ", 12},          {"LED", 1},          {"\xDAno", 2},
      {"\xFAno", 2},      {"B\xD8" "E", 3},     {"b\xF8" "e", 3},    {"KV\xCC", 5},
      {"\xC8" "EN", 6},   {"\xE8" "ec", 7},     {"SRP", 8},          {"Z\xC1\xD8", 9},
      {"\xF8\xED" "j", 10}, {"LIS", 11},        {"PRO", 12},         {"", 0},
      // clang-format on
      {"15", 0},
      {"JAN\0"s, 0},
  };
  for (const auto& [token, month] : cases) EXPECT_EQ(MonthFromName(token), month) << token;
}

// Failure is -1 because 0 is a valid time, midnight. Hours stop at 23, minutes and seconds at 59,
// and leading zeros do no harm, while a number too large for the range is refused. Two fields are
// enough at this level, though ParseMailDate below ignores "10:30".
TEST(TimeOfDayFromText, Forms) {
  const std::vector<std::pair<std::string, double>> cases = {
      {"10:00:00", 10 / 24.0},
      {"05:56:38", (5 * 3600 + 56 * 60 + 38) / 86400.0},
      {"0:0:0", 0},
      {"23:59:59", 86399 / 86400.0},
      {"10:30", 10.5 / 24},
      {"10:00:00.123", 10 / 24.0},
      {"10:00:00Z", 10 / 24.0},
      {"10:00:00PM", 10 / 24.0},  // the cut after two bytes drops the suffix
      {"24:00:00", -1},
      {"10:60:00", -1},
      {"10:00:60", -1},
      {"10:00:00:00", -1},
      {"10::00", -1},
      {"::", -1},
      {"10", -1},
      {"", -1},
      {"a:b:c", -1},
      {"-1:00:00", -1},
      {"100:00:00", -1},
      {"010:005:00", (10 * 3600 + 5 * 60) / 86400.0},
      {"0000000000009:00:00", 9 / 24.0},
      {"99999999999:00:00", -1},
  };
  // A tolerance of 1e-12 days is under a tenth of a microsecond, enough for rounding in the
  // divisions and far too small to hide a wrong second.
  for (const auto& [token, value] : cases) EXPECT_NEAR(TimeOfDayFromText(token), value, 1e-12) << token;
}

TEST(LocalZoneOffset, FollowsTheInstant) {
  {
    ZoneGuard zone("UTC0");
    EXPECT_EQ(LocalZoneOffset(), 0);
    EXPECT_EQ(LocalZoneOffset(DateTime(2015, 6, 15, 12)), 0);
  }
  {
    // Summer time runs from the last Sunday of March to the last Sunday of October, so the
    // December and June dates below fall on different sides of the rule.
    ZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(LocalZoneOffset(DateTime(2015, 12, 15, 12)), 60);
    EXPECT_EQ(LocalZoneOffset(DateTime(2015, 6, 15, 12)), 120);
    // Without an argument the current moment counts, so either offset is right, depending on the
    // day of the run.
    const std::int32_t now = LocalZoneOffset();
    EXPECT_TRUE(now == 60 || now == 120);
  }
  {
    ZoneGuard zone("NST+3:30");
    // Three and a half hours west of UTC: -(3 * 60 + 30) = -210.
    EXPECT_EQ(LocalZoneOffset(DateTime(2015, 1, 1)), -210);
  }
  {
    ZoneGuard zone("UTC0");
    // Far outside every calendar: no conversion, no crash.
    EXPECT_EQ(LocalZoneOffset(1e300), 0);
    EXPECT_EQ(LocalZoneOffset(-1e300), 0);
  }
}

TEST(LocalZoneOffset, TruncatesSecondsTowardZero) {
  // A zone given by place name needs the system's zone files, unlike the POSIX texts elsewhere,
  // which carry their own rules. The offset is 19 minutes 32 seconds, so rounding to the nearest
  // minute would give 20 instead of 19.
  if (!std::ifstream("/usr/share/zoneinfo/Europe/Amsterdam")) GTEST_SKIP() << "no tzdata";
  ZoneGuard zone("Europe/Amsterdam");
  // Amsterdam mean time: +00:19:32 until 1937.
  EXPECT_EQ(LocalZoneOffset(DateTime(1920, 1, 1)), 19);
}

struct DateCase {
  std::string text;
  double expected;
};

// Needs a ZoneGuard in the calling test, since ParseMailDate converts to local time. The tolerance
// is a hundredth of a second, well above the precision lost in a double of this size.
void ExpectDates(const std::vector<DateCase>& cases) {
  for (const auto& c : cases) EXPECT_NEAR(ParseMailDate(c.text), c.expected, 0.01 * kSecond) << c.text;
}

// With local time equal to UTC, an expected value is the written time minus the zone's offset:
// 05:56:38 +0100 becomes 04:56:38. DST adds an hour to the zone before it, so 10:00 EST DST uses
// -240 minutes and gives 14:00. Short years are completed: 15 means 2015, 99 means 1999, and 115
// is 1900 + 115. A day past the end of the month is cut to its last day, with 1900 not a leap
// year.
TEST(ParseMailDate, ExamplesInUtc) {
  ZoneGuard zone("UTC0");
  ExpectDates({
      {"Tue, 15 Dec 2015 05:56:38 +0100", DateTime(2015, 12, 15, 4, 56, 38)},
      {"15 Dec 15 10:00:00 GMT", DateTime(2015, 12, 15, 10)},
      {"15 Dec 99 10:00:00 GMT", DateTime(1999, 12, 15, 10)},
      {"15 Dec 115 10:00:00", DateTime(2015, 12, 15, 10)},
      {"15 Dec 1015 10:00:00", DateTime(1015, 12, 15, 10)},
      {"Mon, 31 Feb 2016 10:00", DateTime(2016, 2, 29)},
      {"31 Feb 2015", DateTime(2015, 2, 28)},
      {"31 Apr 2000", DateTime(2000, 4, 30)},
      {"29 Feb 1900", DateTime(1900, 2, 28)},
      {"12-Mar-2015 10:00:00 -0500", DateTime(2015, 3, 12, 15)},
      {"15 Dec 2015 10:00:00 EST DST", DateTime(2015, 12, 15, 14)},
      {"Dec 15, 2015", DateTime(2015, 12, 1)},
      {"2015-03-12", DateTime(2015, 1, 3)},
      {"garbage", DateTime(1980, 1, 1)},
      {"  15 Dec  2015   10:00:00  ", DateTime(2015, 12, 15, 10)},
      {"Tue, 15 Dec 2015 05:56:38 +0100 (CET)", DateTime(2015, 12, 15, 4, 56, 38)},
      {"tue, 15 dec 2015 05:56:38 cet", DateTime(2015, 12, 15, 4, 56, 38)},
      {"15 Dec 2015 10:00:00.123Z", DateTime(2015, 12, 15, 10)},
      {"15 Dec 2015 25:00:00", DateTime(2015, 12, 15)},
      {"Fri, 01 Jan 2016 00:30:00 +0100", DateTime(2015, 12, 31, 23, 30)},
      {"31 Dec 2015 23:30:00 -0100", DateTime(2016, 1, 1, 0, 30)},
      // clang-format off
      {"15 D\xE9" "c 2015", DateTime(2015, 12, 15)},
      // clang-format on
      {"15 Dez 2015 -0130", DateTime(2015, 12, 15, 1, 30)},
      {"Mar 2015", DateTime(2015, 3, 1)},
      {"12 2015", DateTime(2015, 1, 12)},
      {"5 12", DateTime(1980, 1, 5)},  // 12 is neither a year (no month yet) nor a month
      {"5 Jan 12", DateTime(2012, 1, 5)},
      {"Jan Feb 5", DateTime(1980, 1, 5)},  // the first month name wins
      {"15 Dec 2015 2016", DateTime(2015, 12, 15)},
      {"15 Dec 2015 +0100 -0200", DateTime(2015, 12, 15, 2)},  // the last zone wins
  });
  // An empty text gives 0, not the 1980 date used for text without any date parts.
  EXPECT_EQ(ParseMailDate(""), 0.0);
}

TEST(ParseMailDate, LocalZoneOfTheInstant) {
  {
    ZoneGuard zone("CET-1");
    // The written offset is taken off and the local one added, so +0100 changes nothing here.
    // Without a zone the text counts as UTC, which moves the garbage date to 01:00. "-0000" means
    // the local zone, and a DST after it makes 120 minutes: 10:00 is 08:00 UTC, then 09:00 local.
    ExpectDates({
        {"Tue, 15 Dec 2015 05:56:38 +0100", DateTime(2015, 12, 15, 5, 56, 38)},
        {"garbage", DateTime(1980, 1, 1, 1)},
        {"15 Dec 2015 10:00:00 -0000", DateTime(2015, 12, 15, 10)},
        {"15 Dec 2015 10:00:00 -0000 DST", DateTime(2015, 12, 15, 9)},
        {"15 Dec 2015 10:00:00 -0000 +0000", DateTime(2015, 12, 15, 11)},
    });
  }
  {
    // A summer date read in winter takes the summer offset, and back.
    ZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // The offset belongs to the date in the text and not to the day of the run, so the expected
    // values hold all year. With "-0000" the same offset is taken off and added back, and 12:00
    // stays 12:00 in June and in December.
    ExpectDates({
        {"15 Jun 2015 12:00:00 +0000", DateTime(2015, 6, 15, 14)},
        {"15 Dec 2015 12:00:00 +0000", DateTime(2015, 12, 15, 13)},
        {"15 Jun 2015 12:00:00 -0000", DateTime(2015, 6, 15, 12)},
        {"15 Dec 2015 12:00:00 -0000", DateTime(2015, 12, 15, 12)},
        {"15 Jun 2015 12:00:00 CEST", DateTime(2015, 6, 15, 12)},
    });
  }
}

// Unreadable parts are skipped one at a time and the rest of the date still counts. "+01" after
// "-0500" keeps -300 minutes, so 10:00 gives 15:00; the year 20150 is passed over, which leaves
// 1980 with the day, month and time as written; a refused time leaves midnight.
TEST(ParseMailDate, ChoicesForOpenCases) {
  ZoneGuard zone("UTC0");
  ExpectDates({
      // A short signed zone token leaves the zone as it was.
      {"15 Dec 2015 10:00:00 +01", DateTime(2015, 12, 15, 10)},
      {"15 Dec 2015 10:00:00 -0500 +01", DateTime(2015, 12, 15, 15)},
      {"15 Dec 2015 10:00:00 - 0500", DateTime(2015, 12, 15, 10)},
      // A number above 9999 is not a year.
      {"15 Dec 20150 10:00:00", DateTime(1980, 12, 15, 10)},
      {"15 Dec 99999999999999999999 10:00:00 2015", DateTime(2015, 12, 15, 10)},
      // Only hours, minutes and seconds: no fourth field, no AM/PM.
      {"15 Dec 2015 10:00:00:00", DateTime(2015, 12, 15)},
      {"15 Dec 2015 10:00:00 PM", DateTime(2015, 12, 15, 10)},
      {"15 Dec 2015 10:30", DateTime(2015, 12, 15)},
  });
}

TEST(ParseMailDate, HostileTextsGiveDates) {
  ZoneGuard zone("UTC0");
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Texts with no usable date part come out as this date, at midnight because the pinned zone is
  // UTC.
  const double fallback = DateTime(1980, 1, 1);
  for (const std::string& text : {all, std::string(100000, '-'), std::string(100000, ' '), std::string(100000, ':'),
                                  std::string(" -") + std::string(50000, 'x')}) {
    EXPECT_NEAR(ParseMailDate(text), fallback, 0.01 * kSecond);
  }
  // "+9999..." reads as +99 hours 99 minutes.
  EXPECT_NEAR(ParseMailDate("+" + std::string(50000, '9')), fallback - (99 * 60 + 99) / 1440.0, 0.01 * kSecond);
  // Many tokens: linear, not quadratic.
  std::string many;
  // The filler is neither number, month nor zone, so the parser must pass 100000 tokens and still
  // find the date at the very end.
  for (int i = 0; i < 100000; ++i) many += "x ";
  EXPECT_NEAR(ParseMailDate(many + "15 Dec 2015"), DateTime(2015, 12, 15), 0.01 * kSecond);
}

// The date as written, for the query's date terms and the result columns:
// a header lacking a day, a month or a year has none (where ParseMailDate
// fills in 1980-01-01), and the zone is the header's own.
TEST(ReadMailDate, WrittenDateAndOffset) {
  struct TCase {
    const char* text;
    const char* iso;  // nullptr: no usable date
    // Seconds since 1970 in UTC, with the written offset taken off: 09:30 +0100 counts as 08:30.
    std::int64_t unix;
  };
  // Stricter than ParseMailDate on the same kinds of input: 31 Feb is refused instead of cut to
  // the 28th, and so is +9999. "-0000" counts as offset 0 and keeps its minus sign in the ISO
  // text. EDT DST is -240 + 60 = -180 minutes, written -03:00. No zone is pinned, as the expected
  // values don't involve the local one.
  const TCase cases[] = {
      {"Sat, 14 Mar 2026 09:30:00 +0100", "2026-03-14T09:30:00+01:00", 1773477000},
      {"14 Mar 2026 09:30:00 -0330", "2026-03-14T09:30:00-03:30", 1773493200},
      {"Mon, 2 Feb 2026 23:59:59 PST", "2026-02-02T23:59:59-08:00", 1770105599},
      {"2 Feb 2026 10:00:00 EDT DST", "2026-02-02T10:00:00-03:00", 1770037200},
      {"2 Feb 2026 10:00:00 -0000", "2026-02-02T10:00:00-00:00", 1770026400},
      {"2 Feb 26", "2026-02-02T00:00:00+00:00", 1769990400},
      {"", nullptr, 0},
      {"Feb 2026", nullptr, 0},
      {"31 Feb 2026 10:00:00", nullptr, 0},
      {"soon", nullptr, 0},
      {"2 Feb 2026 10:00:00 +9999", nullptr, 0},
  };
  for (const TCase& c : cases) {
    const std::optional<TMailDate> d = ReadMailDate(c.text);
    if (c.iso == nullptr) {
      EXPECT_FALSE(d.has_value()) << c.text;
      // There is no value to look at in this case, so the checks below must be skipped.
      continue;
    }
    // ASSERT leaves the test at once, where EXPECT would go on and dereference an empty optional.
    ASSERT_TRUE(d.has_value()) << c.text;
    EXPECT_EQ(MailDateIso8601(*d), c.iso) << c.text;
    EXPECT_EQ(MailDateUnixSeconds(*d), c.unix) << c.text;
  }
}

}  // namespace
}  // namespace trawlbox
