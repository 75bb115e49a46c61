// --query and --out against the private Dovecot: the mailbox of
// query_mail.py (user "query"; message n has the UID Uid(n)), searched in
// UTC so that the days of after: and before: are fixed.
#include <nlohmann/json.hpp>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/support/cli_test_support.h"

namespace trawlbox::e2e {
namespace {

struct TQueryCase {
  const char* name;
  std::vector<std::string> args;  // the query and options after the login
  std::vector<int> uids;          // every match, in order; none: exit 1
};

void PrintTo(const TQueryCase& c, std::ostream* os) { *os << c.name; }

TRun Search(const std::vector<std::string>& more, const std::string& cacheDir = "") {
  const TSandbox& box = TSandbox::Query();
  std::vector<std::string> args = {"-l", box.Login("query"), "--range", "all"};
  args.insert(args.end(), more.begin(), more.end());
  std::vector<std::string> env = {box.Trust(), "TZ=UTC0"};
  if (!cacheDir.empty()) env.push_back("TRAWLBOX_CACHE_DIR=" + cacheDir);
  return RunTrawlbox(args, env);
}

class DovecotQuery : public ::testing::TestWithParam<TQueryCase> {};

// Without the head cache, and twice with one (what the stored readings keep
// must answer every term as the server's heads do).
TEST_P(DovecotQuery, FindsExactlyTheseMessages) {
  ASSERT_FALSE(TSandbox::Query().address.empty());
  std::string expected;
  for (int n : GetParam().uids) expected += Uid(n) + "\n";
  trawlbox::testing::TempDir cache;
  for (const std::string& dir : {std::string(), cache.path(), cache.path()}) {
    const TRun r = Search(GetParam().args, dir);
    EXPECT_EQ(r.out, expected) << (dir.empty() ? "no cache" : "cache");
    EXPECT_EQ(r.status, GetParam().uids.empty() ? 1 : 0) << r.err;
  }
}

// clang-format off
const TQueryCase kQueryCases[] = {
    // Unicode: NFKC and full case folding, unaccented words finding accented forms.
    {"FromEncodedWord", {"--query", "from:m\xC3\xBCller"}, {1}},
    {"CapitalUmlaut", {"--query", "M\xC3\x9CLLER"}, {6, 7}},              // composed and decomposed subjects
    {"DecomposedQuery", {"--query", "mu\xCC\x88ller"}, {6, 7}},
    {"Unaccented", {"--query", "muller"}, {6, 7}},
    {"SharpS", {"--query", "stra\xC3\x9F" "e"}, {2}},
    {"SharpSAsSS", {"--query", "STRASSE"}, {2}},
    {"DottedCapitalI", {"--query", "\xC4\xB0STANBUL"}, {3}},
    {"DottedIUnaccented", {"--query", "istanbul"}, {3}},
    // HTML-only mail: tags dropped, references decoded.
    {"HtmlReference", {"--query", "caf\xC3\xA9"}, {5}},
    {"HtmlPhrase", {"--query", "body:\"au lait & cr\xC3\xA8me\""}, {5}},
    {"HtmlAcrossTags", {"--query", "\"open daily\""}, {5}},
    // Dates in their zones, days in local time (UTC here).
    {"After", {"--query", "after:2026-02-01"}, {3, 4, 5, 6, 7, 9, 10}},
    {"Before", {"--query", "before:2026-02-01"}, {1, 2, 11}},
    {"OneDay", {"--query", "after:2026/03/03 before:2026-03-04"}, {3}},
    {"BeforeTheFirst", {"--query", "before:2026-01-01"}, {}},
    {"NoDateMatchesNoDateTerm", {"--query", "-older_than:1d"}, {8}},
    // Sizes from LIST.
    {"Larger", {"--query", "larger:1M"}, {9}},
    {"Between", {"--query", "larger:50k smaller:1M"}, {10}},
    // Parts inside the fetched head.
    {"HasAttachment", {"--query", "has:attachment"}, {4, 9}},
    {"Rfc2231Name", {"--query", "filename:gr\xC3\xBC\xC3\x9F" "e"}, {4}},
    {"Rfc2231NameFolded", {"--query", "filename:\"GRUSSE MARZ\""}, {4}},
    {"MediaType", {"--query", "type:pdf -filename:backup"}, {4}},
    // Header fields, decoded.
    {"HeaderEncodedWord", {"--query", "header:X-Ticket:\xE2\x9C\x93"}, {11}},
    {"HeaderAnyCase", {"--query", "header:list-id:dev.lists"}, {11}},
    // Patterns.
    {"SubjectPattern", {"--query", "subject:/^(Rechnung|Menu)/"}, {1, 5}},
    {"CaselessPattern", {"--query", "/^m.nu$/i"}, {5}},
    {"UnicodePattern", {"--query", "subject:/^\\w+e gesperrt/"}, {2}},
    // Logic, and AND with the other criteria.
    {"FromAndCc", {"--query", "from:bob cc:carol"}, {2}},
    {"OrAndNot", {"--query", "(from:bob OR from:travel) -subject:istanbul"}, {2}},
    {"NotInCapitals", {"--query", "NOT from:press after:2026-05-01"}, {5, 9, 10}},
    {"WithTheSearchText", {"--query", "after:2026-06-01", "notes"}, {6, 7}},
    {"WithSubjectOption", {"--query", "from:press", "-s", "decomposed"}, {7}},
    {"FirstOnly", {"--query", "from:press", "--range", "first"}, {6}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, DovecotQuery, ::testing::ValuesIn(kQueryCases),
                         [](const ::testing::TestParamInfo<TQueryCase>& i) { return std::string(i.param.name); });

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(DovecotQueryOut, JsonLinesReadBack) {
  ASSERT_FALSE(TSandbox::Query().address.empty());
  const TRun r = Search({"--out", "json", "--query",
                         "filename:marz OR stra\xC3\x9F"
                         "e OR larger:1M OR body:Figures"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 4u);
  std::vector<nlohmann::json> j;
  for (const std::string& line : lines) j.push_back(nlohmann::json::parse(line));
  EXPECT_EQ(j[0]["uid"], Uid(2));
  EXPECT_EQ(j[0]["number"], 2);
  EXPECT_EQ(j[0]["date"], "2026-02-01T01:30:00+02:00");
  EXPECT_EQ(j[0]["from"], "Bob <bob@example.com>");
  EXPECT_EQ(j[0]["cc"], nlohmann::json::array({"Carol <carol@example.net>"}));
  EXPECT_EQ(j[0]["subject"],
            "Stra\xC3\x9F"
            "e gesperrt");
  EXPECT_EQ(j[0]["matched"], nlohmann::json::array({"subject"}));
  EXPECT_TRUE(j[0]["snippet"].is_null());
  EXPECT_EQ(j[1]["uid"], Uid(4));
  EXPECT_EQ(j[1]["matched"], nlohmann::json::array({"attachment"}));
  EXPECT_EQ(j[2]["uid"], Uid(9));
  EXPECT_GT(j[2]["size"].get<std::int64_t>(), 5'000'000);
  EXPECT_EQ(j[3]["uid"], Uid(10));
  EXPECT_EQ(j[3]["matched"], nlohmann::json::array({"body"}));
  EXPECT_EQ(j[3]["snippet"], "Figures for July.");
  for (const nlohmann::json& o : j) EXPECT_TRUE(o["size"].is_number()) << o.dump();
}

TEST(DovecotQueryOut, TsvColumnsAndJsonView) {
  ASSERT_FALSE(TSandbox::Query().address.empty());
  const TRun tsv = Search({"--out", "tsv", "--query", "subject:undated OR subject:/^Ticket/"});
  ASSERT_EQ(tsv.status, 0) << tsv.err;
  const std::vector<std::string> lines = Lines(tsv.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with(Uid(8) + "\t8\t")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("\t\tNobody <nobody@example.com>\tundated")) << lines[0];  // no date
  EXPECT_TRUE(lines[1].ends_with("\t2025-12-31T23:59:00-01:00\tTracker <tracker@example.org>\tTicket closed"))
      << lines[1];

  // A record without a query, from the server and from the cache twice:
  // the Date the record shows comes with a stored reading too.
  trawlbox::testing::TempDir cache;
  for (const std::string& dir : {std::string(), cache.path(), cache.path()}) {
    const TRun plain = Search({"--out", "tsv", "-s", "ticket closed"}, dir);
    EXPECT_EQ(plain.out, lines[1] + "\n") << (dir.empty() ? "no cache" : "cache");
  }

  const TSandbox& box = TSandbox::Query();
  const TRun view = RunTrawlbox({"-l", box.Login("query"), "--out", "json", "-a", "view", Uid(3)}, {box.Trust()});
  ASSERT_EQ(view.status, 0) << view.err;
  ASSERT_EQ(Lines(view.out).size(), 1u);
  const nlohmann::json j = nlohmann::json::parse(view.out);
  EXPECT_EQ(j["subject"], "\xC4\xB0STANBUL trip");
  EXPECT_EQ(j["text"][0], "Flights to \xC4\xB0stanbul are booked.");
  EXPECT_TRUE(j["size"].is_null());  // a view sends no LIST
}

}  // namespace
}  // namespace trawlbox::e2e
