// Searches with the binary against the private Dovecot (user alice, the
// fixture messages of tests/e2e/mail in name order, UIDs
// Uid(1)..Uid(kFixtureMessages)).
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

namespace trawlbox::e2e {
namespace {

struct TFindCase {
  const char* name;
  std::vector<std::string> args;  // criteria and options after the login
  std::vector<int> uids;          // expected UIDs, in order; none: exit 1
};

std::string Lines(const std::vector<int>& uids) {
  std::string s;
  for (int n : uids) s += Uid(n) + "\n";
  return s;
}

void PrintTo(const TFindCase& c, std::ostream* os) { *os << c.name; }

class DovecotFind : public testing::TestWithParam<TFindCase> {};

TEST_P(DovecotFind, PrintsTheMatchingUids) {
  const TSandbox& box = TSandbox::Get();
  ASSERT_FALSE(box.address.empty());
  std::vector<std::string> args = {"-l", box.Login("alice")};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const TRun r = RunTrawlbox(args, {box.Trust()});
  EXPECT_EQ(r.out, Lines(GetParam().uids));
  if (GetParam().uids.empty()) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, ExitMessage("No matching message found. "));
  } else {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
}

const TFindCase kFindCases[] = {
    // No criterion: the first message, or all of them.
    {"NoCriteria", {}, {1}},
    {"NoCriteriaAll", {"--range", "all"}, {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                                           15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27}},
    // The search text, in the body or the Subject, ASCII letters folded.
    {"PlainBody", {"budget"}, {1}},
    {"WordsOnTwoLines", {"BUDGET FIGURES"}, {}},
    {"FoldedCase", {"The BUDGET"}, {1}},
    {"QuotedPrintableLatin1", {"caf\xc3\xa9 pr\xc3\xa8s"}, {2}},
    {"SoftLineBreakJoined", {"saut de ligne doux au milieu"}, {2}},
    // clang-format off
    {"Base64Utf8", {"ganze Stra\xc3\x9f" "e"}, {3}},
    {"EncodedWordSubject", {"aus m\xc3\xbc" "nchen"}, {3}},
    {"NonAsciiCapitalsNotFolded", {"AUS M\xc3\x9c" "NCHEN"}, {}},
    // clang-format on
    {"FirstAlternativeOnly", {"HTMLONLYCOUPON"}, {}},
    {"PlainAlternative", {"thick scarves"}, {4}},
    {"NestedWindows1252", {"49 \xe2\x82\xac per month"}, {5}},
    {"CurlyQuotes", {"\xe2\x80\x9cpremium plan\xe2\x80\x9d"}, {5}},
    {"Koi8rBody", {"\xd0\xb3\xd0\xbe\xd1\x80\xd1\x8f\xd1\x87\xd0\xb8\xd0\xb9"}, {6}},  // "горячий"
    {"Koi8rSubject", {"\xd0\xb8\xd0\xb7 \xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd1\x8b"}, {6}},
    {"Iso2022jpBody", {"\xe5\xaf\xbf\xe5\x8f\xb8 (sushi)"}, {12}},
    {"SubjectOfImageOnly", {"from the trip"}, {7}},
    {"NoTextPart", {"lake.png"}, {}},
    {"NoHeaders", {"zeppelin"}, {8}},
    {"SplitAcrossLines", {"purple elephant"}, {}},
    {"AllMatches", {"--range", "all", "alice,"}, {3, 5}},
    // A forwarded message is walked into: its text, after a pdf, is searched.
    {"ForwardedMessageBody", {"signed \xe2\x80\x93 fee \xe2\x82\xac 300."}, {13}},
    // A uuencoded block in a plain part is searched as written, not decoded.
    {"UuencodedBlockAsWritten", {"begin 644 logo.txt"}, {14}},
    {"UuencodedPayloadNotDecoded", {"hidden payload"}, {}},
    // A nested multipart whose boundary extends its parent's keeps its parts.
    {"NestedBoundaryExtendsParent", {"lighthouse keeper"}, {16}},
    {"NestedDottedBoundary", {"harbour ferry timetable"}, {17}},
    // Text read as the program that wrote it meant it: labels as their
    // supersets, a US-ASCII label on UTF-8, undeclared Latin-1.
    // clang-format off
    {"Cp1252UnderLatin1", {"\xe2\x80\x9c" "early bird\xe2\x80\x9d ticket costs 25 \xe2\x82\xac"}, {18}},
    {"GbkUnderGb2312", {"\xe6\xac\xa2\xe8\xbf\x8e\xe7\x8e\x8b\xe5\x96\x86\xe5\x8f\x82\xe5\x8a\xa0\xe4\xbc\x9a\xe8\xae\xae"}, {19}},
    {"Cp949UnderKsc5601", {"\xeb\x98\xa0\xec\x96\x91\xea\xbf\x8d"}, {20}},
    {"Cp932UnderShiftJis", {"\xe4\xbc\x9a\xe8\xad\xb0\xe5\xae\xa4\xe2\x91\xa0"}, {21}},
    {"UsAsciiLabelOnUtf8", {"Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln"}, {22}},
    // clang-format on
    {"UndeclaredLatin1", {"Fr\xc3\xb6sche im Teich"}, {23}},
    // 8-bit header text: kept when UTF-8, else read in the first text
    // part's charset (windows-1252 when it names none or US-ASCII).
    {"RawLatin1Subject", {"--subject", "Fr\xc3\xb6sche im"}, {24}},
    {"RawLatin1From", {"--from", "J\xc3\xbcrgen Wei\xc3\x9f"}, {24}},
    // clang-format off
    {"RawUtf8SubjectUnchanged", {"--subject", "Gr\xc3\xbc\xc3\x9f" "e aus Z\xc3\xbcrich"}, {25}},
    // clang-format on
    {"RawGb2312Subject", {"--subject", "\xe4\xbc\x9a\xe8\xae\xae\xe7\xba\xaa\xe8\xa6\x81"}, {26}},
    {"RawGb2312From", {"--from", "\xe7\x8e\x8b\xe8\x8a\xb3"}, {26}},
    // An HTML part in UTF-8, read in the charset its meta element names.
    {"Big5HtmlMetaCharset", {"\xe9\xa6\x99\xe6\xb8\xaf\xe5\xa4\xa9\xe6\xb0\xa3\xe5\xa0\xb1\xe5\x91\x8a"}, {27}},
    // Body lines that begin with a dot arrive unstuffed.
    {"LeadingDot", {"--range", "all", ".signature starts"}, {15}},
    {"DoubledDotKept", {"--range", "all", "..two dots"}, {15}},
    // TOP line counts: 125 lines by default, 37 for 3 KB, 0 for 0 KB.
    {"DeepLineDefault", {"deep-marker"}, {10}},
    {"BeyondTopLines", {"beyond-marker"}, {}},
    {"DeepLineMaxsize3", {"--maxsize", "3", "deep-marker"}, {}},
    {"EarlyLineMaxsize3", {"--maxsize", "3", "early-marker"}, {10}},
    {"EarlyLineMaxsize0", {"--maxsize", "0", "early-marker"}, {}},
    {"SubjectMaxsize0", {"--maxsize", "0", "long NEWSLETTER"}, {10}},
    // From, To and Subject criteria, alone and together.
    {"FromDecoded", {"--from", "\xc3\x89lodie", "--range", "all"}, {2}},
    {"FromQuotedName", {"--from", "CAROL, finance", "--range", "all"}, {5}},
    {"ToAnyEntry", {"--to", "bob@", "--range", "all"}, {1, 2, 5, 11}},
    {"ToNotCc", {"--to", "carol", "--range", "all"}, {2}},
    {"ToMissingHeader", {"--to", "nobody", "--range", "all"}, {}},
    {"Subject", {"--subject", "REPORT"}, {1}},
    {"SubjectNotBody", {"--subject", "budget"}, {}},
    {"Combined", {"--from", "dave", "--to", "bob", "--subject", "zoo", "giraffe"}, {11}},
    {"CombinedOneFails", {"--from", "dave", "--to", "alice", "giraffe"}, {}},
    {"CombinedAll", {"--to", "alice", "--range", "all", "--maxsize", "0"}, {3, 4, 5, 6, 7, 9, 10, 12, 13, 14, 15}},
};

INSTANTIATE_TEST_SUITE_P(Criteria, DovecotFind, testing::ValuesIn(kFindCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DovecotFindTrace, VerboseShowsEveryMessageAndTheMatch) {
  const TSandbox& box = TSandbox::Get();
  ASSERT_FALSE(box.address.empty());
  const TRun r = RunTrawlbox({"-l", box.Login("alice"), "--verbose", "giraffe"}, {box.Trust()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Uid(11) + "\n");
  // The trace after the parameter dump.
  const std::string trace = r.err.substr(r.err.find("Opening mailbox..."));
  std::string expected =
      "Opening mailbox...\n"
      "Getting list of messages on server...\n"
      "Searching messages for match...\n";
  const char* const heads[][3] = {
      {"Alice Example <alice@example.org>", "Bob Builder <bob@example.com>", "Quarterly report"},
      {"\xc3\x89lodie Durand <elodie@example.fr>", "bob@example.com", "R\xc3\xa9union de planification"},
      {"J\xc3\xb6rg M\xc3\xbcller <joerg@example.de>", "Alice Example <alice@example.org>",
       // clang-format off
       "Gr\xc3\xbc\xc3\x9f" "e aus M\xc3\xbcnchen"},
      // clang-format on
      {"Newsletter <news@shop.example.com>", "alice@example.org", "Autumn offers"},
      {"\"Carol, Finance\" <carol@example.net>", "Alice Example <alice@example.org>", "Invoice July"},
      {"\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd \xd0\x9f\xd0\xb5\xd1\x82\xd1\x80\xd0\xbe\xd0\xb2 <ivan@example.ru>",
       "alice@example.org",
       "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xd0\xb8\xd0\xb7 "
       "\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd1\x8b"},
      {"Bob Builder <bob@example.com>", "Alice Example <alice@example.org>", "Photo from the trip"},
      {"Anonymous Sender <nobody@example.invalid>", "", ""},
      // CR LF decoded from encoded words print as spaces.
      {"Mallory  X-Injected: yes <mallory@evil.example>", "alice@example.org", "Line one  From: forged@evil.example"},
      {"Long Newsletter <long@news.example.com>", "alice@example.org", "Long newsletter"},
      {"Dave <dave@example.org>", "bob@example.com", "Zoo visit"},
  };
  for (int i = 0; i < 11; ++i) {
    expected += "Processing msg " + std::to_string(i + 1) + " (" + Uid(i + 1) + "): \n";
    expected += std::string("  from:       ") + heads[i][0] + "\n";
    expected += std::string("  to:         ") + heads[i][1] + "\n";
    expected += std::string("  subject:    ") + heads[i][2] + "\n";
    if (i == 6) expected += "  This msg has no Mime message part.\n";
  }
  expected += "  MATCH FOUND.\n";
  EXPECT_EQ(trace, expected);
}

}  // namespace
}  // namespace trawlbox::e2e
