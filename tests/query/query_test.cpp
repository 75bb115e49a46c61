// The query language in-process: folding, patterns, HTML text, the parser's
// errors and the verdicts on readings.
#include "query/query.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "query/html_text.h"
#include "query/pattern.h"
#include "query/unicode_fold.h"

namespace trawlbox {
namespace {

// clang-format off
TEST(FoldedNeedle, UnicodeCaseAndNormalization) {
  // Some literals are split in two because a hex escape takes in every hex digit behind it:
  // without the break, \x9F followed by e would be read as one longer escape. In the table, a
  // needle without marks finds letters with and without them, while a mark in the needle must be
  // present in the text too.
  struct TCase { const char* needle; const char* text; bool found; };
  const TCase cases[] = {
      {"M\xC3\x9CLLER", "Herr M\xC3\xBCller", true},          // MÜLLER / Müller
      {"m\xC3\xBCller", "MU\xCC\x88LLER", true},              // müller / decomposed MÜLLER
      {"mu\xCC\x88ller", "M\xC3\xBCller", true},              // decomposed needle
      {"muller", "M\xC3\xBCller", true},                      // no accent: finds accented forms
      {"m\xC3\xBCller", "Muller", false},                     // ... not the reverse
      {"m\xC3\xBCller", "Mueller", false},
      {"stra\xC3\x9F" "e", "STRASSE", true},                  // ß folds to ss
      {"STRASSE", "Stra\xC3\x9F" "e", true},
      {"strasse", "STRA\xE1\xBA\x9E" "E", true},              // capital sharp s
      {"istanbul", "\xC4\xB0STANBUL", true},                  // dotted capital I, marks stripped
      {"\xC4\xB0stanbul", "\xC4\xB0STANBUL", true},           // İ folds to i + dot, on both sides
      {"\xC4\xB0stanbul", "istanbul", false},                 // the dot is a mark the text lacks
      {"\xC4\xB1sparta", "ISPARTA", false},                   // dotless i stays its own letter
      {"fil", "\xEF\xAC\x81le", true},                        // NFKC opens the ligature "ﬁ"
      {"profile", "pro\xEF\xAC\x81le", true},                 // NFKC opens the ligature
      {"caf\xC3\xA9", "CAF\xC3\x89 noir", true},
      {"budget", "The BUDGET figures", true},
      {"budget", "\xFF\xFE budget", true},                    // invalid bytes around: still found
      {"\xFF", "a\xFF" "b", true},                            // both sides read as U+FFFD
  };
  // clang-format on
  for (const TCase& c : cases)
    EXPECT_EQ(TFoldedNeedle(c.needle).FoundIn(c.text), c.found) << c.needle << " in " << c.text;
}

TEST(FoldedNeedle, FirstLineOfABlockIsTheFirstLineItIsFoundIn) {
  struct TCase {
    const char* needle;
    TLineBlock lines;
    // An empty string here is a hit on an empty line and differs from nullptr, which stands for no
    // hit at all.
    const char* first;  // nullptr: none
  };
  const TCase cases[] = {
      {"bob", {"Dear Alice,", "hi BOB", "bob again"}, "hi BOB"},
      {"alice, hi", {"Dear Alice,", "hi"}, nullptr},  // never across a line break
      {"e\nh", {"one", "two"}, nullptr},              // a needle with a break is in no line
      {"", {"", "b"}, ""},                            // found in any line, so in the first
      {"", {}, nullptr},
      {"m\xC3\xBCller", {"Herr Muller", "MULLER"}, nullptr},  // a letter ASCII text lacks
      {"muller",
       {"plain",
        "Gr\xC3\xBC\xC3\x9F"
        "e, M\xC3\x9CLLER",
        "muller"},
       "Gr\xC3\xBC\xC3\x9F"
       "e, M\xC3\x9CLLER"},
      {"ss", {"Stra\xC3\x9F", "e"}, "Stra\xC3\x9F"},
  };
  for (const TCase& c : cases) {
    const TFoldedNeedle needle(c.needle);
    const std::optional<std::string_view> first = needle.FirstLineIn(c.lines);
    std::optional<std::string_view> oneByOne;
    // A plain search line by line that keeps the first hit serves as a second opinion: FirstLineIn
    // must agree with it on every block, besides giving the expected line.
    for (const std::string_view line : c.lines)
      if (!oneByOne && needle.FoundIn(line)) oneByOne = line;
    EXPECT_EQ(first, oneByOne) << c.needle;
    // The null pointer is turned into nullopt first, since a string_view must not be built from
    // one.
    EXPECT_EQ(first, c.first ? std::optional<std::string_view>(c.first) : std::nullopt) << c.needle;
  }
}

TEST(ValidUtf8, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(ValidUtf8("a\xC3\xA9"), "a\xC3\xA9");
  // A lead byte cut off at the end of the text becomes a single U+FFFD, written EF BF BD in UTF-8.
  // The two checks after it give one replacement for each invalid byte: three for the surrogate
  // and two for the overlong form.
  EXPECT_EQ(ValidUtf8("a\xC3"), "a\xEF\xBF\xBD");
  EXPECT_EQ(ValidUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
  EXPECT_EQ(ValidUtf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong
}

TEST(Pattern, UnicodeAwareAndBounded) {
  // The second argument asks for matching without regard to case; the same pattern is tried below
  // with it on and off.
  EXPECT_TRUE(TPattern("^\\w+$", false).MatchesIn("M\xC3\xBCller"));        // \w knows ü
  EXPECT_TRUE(TPattern("m\xC3\xBCller", true).MatchesIn("M\xC3\x9CLLER"));  // caseless beyond ASCII
  EXPECT_FALSE(TPattern("m\xC3\xBCller", false).MatchesIn("M\xC3\x9CLLER"));
  EXPECT_TRUE(TPattern("inv.ice", false).MatchesIn("\xFF invoice \xFE"));  // invalid bytes are no error
  EXPECT_FALSE(TPattern("x", false).MatchesIn(""));
  // Backtracking without end stops at the limit and counts as no match.
  const TPattern slow("^(a+)+$", false, 10'000);
  // Forty letters can be divided among the nested groups in 2^39 ways, and the final b makes each
  // of them fail. The limit of 10,000 handed to the pattern ends the search long before that.
  EXPECT_FALSE(slow.MatchesIn(std::string(40, 'a') + "b"));
  const TPattern broken("(unclosed", false);
  // An invalid pattern does not throw. The object keeps the reason in Error and matches nothing,
  // not even the text it was written from.
  EXPECT_FALSE(broken.Error().empty());
  EXPECT_FALSE(broken.MatchesIn("(unclosed"));
}

TEST(HtmlShownLines, TagsDroppedReferencesDecoded) {
  const TLineBlock html = {
      "<html><head><title>T</title><style>p { color: red }</style>",
      "<script>var caf = 1;</script></head><body>",
      "<p>Caf&eacute; &amp; cr&#232;me, <b>bold</b>ly &#x263A; &unknown; &amp</p>",
      "<!-- a comment",
      "over lines --><div>second</div>line<br>third <i",
      "class=x>joined</i> words",
  };
  // The title is shown, while style, script and the comment over two lines vanish. Paragraph, div
  // and br start a new line; b and i do not, so bold</b>ly stays one word, even where a tag spans
  // two source lines. An unknown name, and &amp without its semicolon, are left as written.
  const TStringList expected = {
      "T", "Caf\xC3\xA9 & cr\xC3\xA8me, boldly \xE2\x98\xBA &unknown; &amp", "second", "line", "third joined words",
  };
  EXPECT_EQ(HtmlShownLines(html), expected);
  // Zero and a number beyond Unicode both become U+FFFD. The tag that never closes is dropped, and
  // so is the blank before it.
  EXPECT_EQ(HtmlShownLines({"&#0; &#99999999999; <unterminated"}), TStringList{"\xEF\xBF\xBD \xEF\xBF\xBD"});
  // A reference to a line break breaks the line, as the source's own do not.
  EXPECT_EQ(HtmlShownLines({"one&#10;two&#13;three", "four"}), (TStringList{"one", "two", "three four"}));
}

TEST(ParseQuery, ErrorsNameTheColumnAndWhatWasExpected) {
  struct TCase {
    const char* query;
    // Counted from 1 and in characters, not bytes: in the query that begins with ü, the day starts
    // at column 12 although it is the 13th byte. An error at the end of the query points one past
    // it, so "budget OR" with its 9 characters gives 10.
    std::size_t column;
    const char* expected;  // the start of what was expected
  };
  const TCase cases[] = {
      {"", 1, "a term"},
      {"   ", 4, "a term"},
      {"OR budget", 1, "a term before OR"},
      {"budget OR", 10, "a term after OR"},
      {"budget OR OR x", 11, "a term after OR"},
      {"(budget", 8, ") to close the ( at column 1"},
      {"budget)", 7, "a term or the end of the query"},
      {"()", 2, "a term after ("},
      {"- budget", 2, "a term right after -"},
      {"NOT", 4, "a term after NOT"},
      {"label:inbox", 1, "one of the operators from: to:"},
      {"from:", 6, "a word, a \"phrase\" or a /pattern/ after from:"},
      {"from: x", 6, "a word, a \"phrase\" or a /pattern/ after from:"},
      {"subject:\"open", 14, "\" to close the phrase at column 9"},
      {"\"\"", 1, "text between the quotes"},
      {"x /ab", 6, "/ to close the pattern at column 3"},
      {"//", 1, "a pattern between the slashes"},
      {"/a(b/", 5, "a valid pattern ("},
      {"/ab/x", 5, "a blank or ) after the term at column 1"},
      {"\xC3\xBC"
       "ber after:2026-13-01",
       12, "a day as YYYY-MM-DD or YYYY/MM/DD after after:"},
      {"before:2026-2-30", 8, "a day that exists after before:"},
      {"before:26-02-01", 8, "a day as YYYY-MM-DD"},
      {"older_than:3", 12, "a number and d, m or y after older_than:"},
      {"newer_than:xd", 12, "a number and d, m or y"},
      {"larger:5G", 8, "a number of bytes, or of k or M, after larger:"},
      {"smaller:99999999999999999999", 9, "a number of bytes"},
      {"has:pdf", 5, "attachment after has:"},
      {"header:X-Spam", 14, "a header name and : after header:"},
      {"header::yes", 8, "a header name and :"},
  };
  for (const TCase& c : cases) {
    const TQueryParse p = ParseQuery(c.query, 0);
    ASSERT_FALSE(p.query.has_value()) << c.query;
    EXPECT_EQ(p.error.column, c.column) << c.query << ": " << p.error.Reason();
    // Only the start is compared, so the table can leave out the rest of a long text, such as the
    // pattern library's own message after "a valid pattern (".
    EXPECT_TRUE(p.error.expected.starts_with(c.expected)) << c.query << ": " << p.error.Reason();
  }
  EXPECT_EQ(ParseQuery("x)", 0).error.Reason(), "column 2: expected a term or the end of the query");
}

TEST(ParseQuery, NestingIsBounded) {
  EXPECT_TRUE(ParseQuery(std::string(10, '(') + "x" + std::string(10, ')'), 0, {.maxDepth = 10}).query);
  // The column is that of the eleventh parenthesis, the first one beyond the depth of 10.
  const TQueryParse deep = ParseQuery(std::string(11, '(') + "x" + std::string(11, ')'), 0, {.maxDepth = 10});
  ASSERT_FALSE(deep.query);
  EXPECT_EQ(deep.error.column, 11u);
  // Minus signs count towards the depth as parentheses do, so a long run of them is turned down by
  // the default limit.
  EXPECT_FALSE(ParseQuery(std::string(100000, '-') + "x", 0).query);  // no stack overflow
}

// A fixed zone, so that after: and before: days have known bounds.
class ZoneUtc : public testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // The value is copied because the setenv that follows may invalidate the pointer getenv
    // returned.
    saved_ = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "UTC0", 1);
    // The C library takes up a changed TZ for certain only after tzset, hence the call after each
    // change, here and in TearDown.
    tzset();
  }
  void TearDown() override {
    // An unset TZ and an empty one mean different things, so nothing saved leads to unsetenv and
    // not to an empty value.
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> saved_;
};

// The common subject of the tests below; their expected verdicts hang on its details. The body is
// HTML with one reference, the name X-Spam occurs twice with different values, and the words of
// the two paragraphs must not join into one line.
TMessageReading Invoice() {
  TMessageReading r;
  r.from = "Anna M\xC3\xBCller <anna@example.org>";
  r.to = {"bob@example.org", "Carol <carol@example.net>"};
  r.cc = {"dave@example.com"};
  r.subject =
      "Invoice 2026-03 for Stra\xC3\x9F"
      "e 5";
  // At -0300, 23:30 on the 14th is 02:30 UTC on the 15th. The query after:2026-03-15 can therefore
  // match only if the offset is applied.
  r.headers = {"From: Anna M\xC3\xBCller <anna@example.org>", "Date: Sat, 14 Mar 2026 23:30:00 -0300", "X-Spam: no",
               "X-Spam: yes", "Subject: Invoice 2026-03"};
  r.parts = {{"text/html", "", false}, {"application/pdf", "Rechnung M\xC3\xA4rz.pdf", true}};
  r.hasText = true;
  r.text = {"<p>Dear Bob,</p><p>please find the caf&eacute; invoice attached.</p>", "<p>Total: 12 EUR</p>"};
  // 307200 bytes. larger:300k and smaller:307200 both fail on it, which shows that k is 1024 and
  // that both comparisons are strict.
  r.size = 300 * 1024;
  return r;
}

// 2026-03-15 12:00 UTC; the message was sent at 2026-03-15 02:30 UTC.
constexpr std::int64_t kNow = 1773576000;

TEST_F(ZoneUtc, QueriesAgainstAReading) {
  struct TCase {
    const char* query;
    TQueryVerdict verdict;
  };
  using V = TQueryVerdict;
  // Operators are accepted in any case, as FROM: shows, but NOT only in capitals. With kNow at
  // 12:00 the message is 9.5 hours old, so newer_than:1d holds and older_than:1d does not. A
  // pattern minds case unless it ends in /i, whereas words and phrases are folded.
  const TCase cases[] = {
      {"from:m\xC3\xBCller", V::matches},
      {"from:MULLER", V::matches},
      {"FROM:anna", V::matches},
      {"to:carol", V::matches},
      {"to:dave", V::fails},
      {"cc:dave", V::matches},
      {"subject:strasse", V::matches},
      {"subject:\"invoice 2026-03\"", V::matches},
      {"invoice", V::matches},      // in the Subject: no body needed
      {"caf\xC3\xA9", V::matches},  // the HTML reference, decoded
      {"eacute", V::fails},         // ... and not its name
      {"body:\"dear bob\"", V::matches},
      {"body:\"dear bob please\"", V::fails},    // never across lines
      {"body:/^Total: \\d+ EUR$/", V::matches},  // per line, tags dropped
      {"body:/total/", V::fails},
      {"body:/total/i", V::matches},
      {"/Stra\xC3\x9F"
       "e \\d/",
       V::matches},
      {"header:X-Spam:yes", V::matches},  // every field of the name
      {"header:x-spam:maybe", V::fails},
      {"header:Organization:x", V::fails},
      {"has:attachment", V::matches},
      {"filename:rechnung", V::matches},
      {"filename:marz", V::matches},
      {"type:pdf", V::matches},
      {"type:image", V::fails},
      {"after:2026-03-15", V::matches},  // local days: UTC here
      {"after:2026/03/16", V::fails},
      {"before:2026-03-15", V::fails},
      {"before:2026-03-16", V::matches},
      {"newer_than:1d", V::matches},
      {"older_than:1d", V::fails},
      {"older_than:1y", V::fails},
      {"larger:299k", V::matches},
      {"larger:300k", V::fails},
      {"smaller:1M", V::matches},
      {"smaller:307200", V::fails},
      {"from:anna to:bob", V::matches},
      {"from:anna to:zed", V::fails},
      {"from:zed OR to:bob", V::matches},
      {"-from:anna", V::fails},
      {"NOT from:zed", V::matches},
      {"not from:zed", V::fails},  // "not" is a word: not in the reading
      {"from:zed OR (to:bob -cc:dave)", V::fails},
      {"from:zed OR to:bob -cc:dave", V::fails},  // AND binds tighter than OR
      {"to:bob -cc:dave OR from:anna", V::matches},
      {"NOT NOT from:anna", V::matches},
  };
  for (const TCase& c : cases) {
    const TQueryParse p = ParseQuery(c.query, kNow);
    ASSERT_TRUE(p.query.has_value()) << c.query << ": " << p.error.Reason();
    // The last argument says that the text has been read, so no case here may end in needs_text.
    EXPECT_EQ(MatchQuery(*p.query, Invoice(), true), c.verdict) << c.query;
  }
}

TEST_F(ZoneUtc, UnreadTextLeavesOnlyWhatItCouldChangeUndecided) {
  struct TCase {
    const char* query;
    TQueryVerdict verdict;
  };
  using V = TQueryVerdict;
  // A bare word looks in the Subject and the body but not in To: bob is a recipient, and the
  // verdict is still needs_text. An undecided term stays undecided under a minus; next to a failed
  // term it gives fails, and in an OR with a matching one it gives matches.
  const TCase cases[] = {
      {"invoice", V::matches},  // the Subject decides
      {"bob", V::needs_text},
      {"from:anna bob", V::needs_text},
      {"from:zed bob", V::fails},  // a head term decides: the body is not needed
      {"from:anna OR bob", V::matches},
      {"-body:bob", V::needs_text},
      {"after:2027-01-01 body:x", V::fails},
  };
  for (const TCase& c : cases) {
    const TQueryParse p = ParseQuery(c.query, kNow);
    ASSERT_TRUE(p.query.has_value()) << c.query;
    // Invoice does carry its text, and "bob" occurs in it, but false makes the match treat the
    // body as unread.
    EXPECT_EQ(MatchQuery(*p.query, Invoice(), false), c.verdict) << c.query;
  }
}

TEST_F(ZoneUtc, NoDateNoSizeNoText) {
  TMessageReading r;
  r.headers = {"Date: whenever"};
  // A missing value fails a comparison in either direction: the unreadable date is neither after
  // 1970 nor before 9999, and the unset size is neither larger than 0 nor smaller than 999999.
  for (const char* q : {"after:1970-01-01", "before:9999-01-01", "larger:0", "smaller:999999", "x", "body:x"}) {
    const TQueryParse p = ParseQuery(q, kNow);
    ASSERT_TRUE(p.query.has_value()) << q;
    EXPECT_EQ(MatchQuery(*p.query, r, true), TQueryVerdict::fails) << q;
  }
}

TEST_F(ZoneUtc, FindingsNameWhatDecided) {
  // Gives the names of the fields that decided, each with a blank behind it, then a bar and the
  // snippet if there is one. The names come in the order of the enumeration, not of the query,
  // which is why body stands before from in the first check.
  auto findings = [](const char* q) {
    TQueryFindings f;
    const TQueryParse p = ParseQuery(q, kNow);
    EXPECT_EQ(MatchQuery(*p.query, Invoice(), true, &f), TQueryVerdict::matches) << q;
    std::string names;
    for (std::size_t i = 0; i < kMatchedFieldCount; ++i)
      if (f.Has(static_cast<TMatchedField>(i)))
        names += std::string(MatchedFieldName(static_cast<TMatchedField>(i))) + " ";
    return names + "|" + f.snippet.value_or("");
  };
  EXPECT_EQ(findings("from:anna body:total"), "body from |Total: 12 EUR");
  // to:bob matches by itself, but its branch fails with from:zed, so the field is not reported.
  EXPECT_EQ(findings("(from:zed to:bob) OR cc:dave"), "cc |");  // the failed branch adds nothing
  // A negated term names no field, and a hit in a file name is reported as attachment.
  EXPECT_EQ(findings("-from:zed filename:pdf"), "attachment |");
  // The body contains "invoice" too, yet only the Subject is named and the snippet is empty.
  EXPECT_EQ(findings("header:x-spam:yes invoice"), "subject header |");
}

TEST(ParseQuery, WhatTheQueryNeeds) {
  const auto needs = [](const char* q) {
    // Dereferenced without a check, so the queries passed in must be valid ones.
    const TQuery query = *ParseQuery(q, 0).query;
    return std::string(query.NeedsBodyLines() ? "lines" : "") + (query.NeedsSize() ? "size" : "");
  };
  EXPECT_EQ(needs("after:2026-01-01 from:anna"), "");
  EXPECT_EQ(needs("subject:x header:a:b cc:y -to:z"), "");
  // The needs cover the query as a whole: the body is asked for even though from:a alone might
  // decide the OR.
  EXPECT_EQ(needs("from:a OR budget"), "lines");
  // Attachments and part types count as needing the body lines, just as words do, and a NOT in
  // front changes nothing.
  EXPECT_EQ(needs("has:attachment"), "lines");
  EXPECT_EQ(needs("NOT type:pdf"), "lines");
  EXPECT_EQ(needs("larger:1M"), "size");
}

}  // namespace
}  // namespace trawlbox
