#include "cli/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/run_settings.h"

namespace trawlbox {
namespace {

// Runs the parser in this process over a writable copy of `args` (argument
// 0 included) and returns the arguments as they are afterwards.
std::vector<std::string> Parse(const std::vector<std::string>& args) {
  RunSettings = TRunSettings{};
  std::vector<std::vector<char>> buffers;
  for (const auto& a : args) {
    buffers.emplace_back(a.begin(), a.end());
    buffers.back().push_back('\0');
  }
  std::vector<char*> argv;
  for (auto& b : buffers) argv.push_back(b.data());
  argv.push_back(nullptr);
  parseCmdLine(static_cast<int>(args.size()), argv.data());
  std::vector<std::string> after;
  for (auto& b : buffers) after.emplace_back(b.data());
  return after;
}

struct WipeCase {
  std::vector<std::string> args;
  std::vector<std::string> after;
  std::string pass;
};

TEST(ParseCmdLine, PasswordBytesAreWipedFromEveryLoginSpelling) {
  const std::vector<WipeCase> cases = {
      {{"tb", "-l", "h,u,secret"}, {"tb", "-l", "h,u,xxxxxx"}, "secret"},
      {{"tb", "-lh,u,secret,995"}, {"tb", "-lh,u,xxxxxx,995"}, "secret"},
      {{"tb", "-dlh,u,secret", "1"}, {"tb", "-dlh,u,xxxxxx", "1"}, "secret"},
      {{"tb", "--login", "h,u,secret"}, {"tb", "--login", "h,u,xxxxxx"}, "secret"},
      {{"tb", "--login=h,u,secret,110"}, {"tb", "--login=h,u,xxxxxx,110"}, "secret"},
      {{"tb", "--log", "h,u,secret"}, {"tb", "--log", "h,u,xxxxxx"}, "secret"},
      {{"tb", "--ogin=h,u,secret"}, {"tb", "--ogin=h,u,xxxxxx"}, "secret"},
      {{"tb", "--login", "h,u,first", "--login", "h2,u2,second"},
       {"tb", "--login", "h,u,xxxxx", "--login", "h2,u2,xxxxxx"},
       "second"},
      {{"tb", "-l", " h , u , 'se,c ret' , 995"}, {"tb", "-l", " h , u , xxxxxxxxxx , 995"}, "se,c ret"},
      {{"tb", "-l", "h,'u,v',pw"}, {"tb", "-l", "h,'u,v',xx"}, "pw"},
      // Only the login value is touched: a positional word equal to the
      // password and argument 0 stay.
      {{"secret", "-l", "h,u,secret", "secret"}, {"secret", "-l", "h,u,xxxxxx", "secret"}, "secret"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parse(c.args), c.after) << c.args[1];
    EXPECT_EQ(RunSettings.pass, c.pass) << c.args[1];
  }
}

TEST(ParseCmdLine, AppliesOptionsInOrderAndJoinsPositionalWords) {
  Parse({"tb", "big", "-l", "h,u,p", "--range=ALL", "-m20", "--subj", " re: x ", "--", "-v", "-", "a b "});
  EXPECT_EQ(RunSettings.SearchStr, "big -v - a b");
  EXPECT_EQ(RunSettings.host, "h");
  EXPECT_EQ(RunSettings.user, "u");
  EXPECT_EQ(RunSettings.pass, "p");
  EXPECT_EQ(RunSettings.port, 110);
  EXPECT_EQ(RunSettings.range, RunRange::range_all);
  EXPECT_EQ(RunSettings.maxSize, 20);
  EXPECT_EQ(RunSettings.subject, "re: x");
  EXPECT_EQ(RunSettings.action, RunAction::find_action);

  // A second --login replaces host, user and password; a three-field one
  // keeps the port of the earlier one.
  Parse({"tb", "-l", "h1,u1,p1,995", "-l", "h2,u2,p2", "--verbose", "-f", " bob ", "-t", "al", "-v", "x"});
  EXPECT_EQ(RunSettings.host, "h2");
  EXPECT_EQ(RunSettings.pass, "p2");
  EXPECT_EQ(RunSettings.port, 995);
  EXPECT_TRUE(RunSettings.verbose);
  EXPECT_EQ(RunSettings.fromaddr, "bob");
  EXPECT_EQ(RunSettings.toaddr, "al");
  EXPECT_EQ(RunSettings.action, RunAction::view_action);
  EXPECT_EQ(RunSettings.SearchStr, "x");

  // Zero and negative sizes stay accepted; so does the largest one whose
  // byte count fits 32 bits.
  for (const auto& [text, value] : std::vector<std::pair<std::string, int>>{
           {"0", 0}, {"-5", -5}, {" 7 ", 7}, {"-", 0}, {"2147483", 2147483}, {"-2147483", -2147483}}) {
    Parse({"tb", "-h", "--maxsize", text});
    EXPECT_EQ(RunSettings.maxSize, value) << text;
  }
}

// The long options added after the first thirteen, in the order they came;
// "query" and "out" are the search language's, counted here whether or not
// the table has them yet.
const std::vector<std::string_view> kAddedNames = {"bearer", "netrc", "eval", "token", "query", "out"};

// The one name of `names` that `typed` selects by the parser's rule (a whole
// name, else the only name holding it); empty when none or several.
std::string_view SelectedBy(std::string_view typed, const std::vector<std::string_view>& names) {
  std::string_view only;
  int matches = 0;
  for (const std::string_view other : names) {
    if (other == typed) return other;
    if (other.find(typed) != std::string_view::npos) {
      only = other;
      ++matches;
    }
  }
  return matches == 1 ? only : std::string_view();
}

// The typed pieces of `name` (every substring) that select one of `names`,
// with the option each selects.
std::vector<std::pair<std::string, std::string_view>> UniquePieces(std::string_view name,
                                                                   const std::vector<std::string_view>& names) {
  std::vector<std::pair<std::string, std::string_view>> pieces;
  for (std::size_t at = 0; at < name.size(); ++at) {
    for (std::size_t len = 1; at + len <= name.size(); ++len) {
      const std::string_view typed = name.substr(at, len);
      if (const std::string_view only = SelectedBy(typed, names); !only.empty()) pieces.emplace_back(typed, only);
    }
  }
  return pieces;
}

// Every piece of a long option name that selected one option before each
// option was added still selects that option, in the parser's table and
// with --query and --out beside it; and each added option is reached by its
// own pieces.
TEST(LongOptionNames, AddedOptionsMakeNoUniqueAbbreviationAmbiguous) {
  const std::vector<std::string_view> table = LongOptionNames();
  std::vector<std::string_view> all = table;
  for (const std::string_view added : kAddedNames)
    if (std::find(all.begin(), all.end(), added) == all.end()) all.push_back(added);
  for (std::size_t step = 0; step < kAddedNames.size(); ++step) {
    // The names as they were before kAddedNames[step] came.
    std::vector<std::string_view> before;
    for (const std::string_view n : all)
      if (std::find(kAddedNames.begin() + static_cast<std::ptrdiff_t>(step), kAddedNames.end(), n) == kAddedNames.end())
        before.push_back(n);
    for (const std::string_view name : before) {
      for (const auto& piece : UniquePieces(name, before)) {
        const auto& typed = piece.first;
        const auto& only = piece.second;
        // Still unique among all names, and the parser agrees where the
        // option is already in its table.
        EXPECT_EQ(SelectedBy(typed, all), only) << typed << " once selected " << only;
        if (std::find(table.begin(), table.end(), only) != table.end()) {
          EXPECT_EQ(MatchLongOption(typed), only) << typed;
        }
      }
    }
  }
  for (const std::string_view typed : {"bearer", "bea", "be", "ear", "rer", "arer"})
    EXPECT_EQ(MatchLongOption(typed), "bearer") << typed;
  for (const std::string_view typed : {"b", "e", "r", "a", "er"}) EXPECT_EQ(MatchLongOption(typed), "") << typed;
  for (const std::string_view typed : {"netrc", "net", "rc", "tr"}) EXPECT_EQ(MatchLongOption(typed), "netrc") << typed;
  for (const std::string_view typed : {"eval", "ev", "va", "al"}) EXPECT_EQ(MatchLongOption(typed), "eval") << typed;
  for (const std::string_view typed : {"token", "tok", "ok", "ken"})
    EXPECT_EQ(MatchLongOption(typed), "token") << typed;
  // "to" is a whole name of its own; "t", "n" and "o" are in several.
  EXPECT_EQ(MatchLongOption("to"), "to");
  for (const std::string_view typed : {"t", "n", "o", "c"}) EXPECT_EQ(MatchLongOption(typed), "") << typed;
  for (const std::string_view typed : {"query", "q", "qu", "ue", "y", "ery"})
    EXPECT_EQ(MatchLongOption(typed), "query") << typed;
  for (const std::string_view typed : {"out", "ou", "ut"}) EXPECT_EQ(MatchLongOption(typed), "out") << typed;
  EXPECT_EQ(MatchLongOption("u"), "");
}

TEST(ParseCmdLine, QueryAndOutValues) {
  Parse({"tb", "-h", "--query", "from:anna (x OR y)", "--out", " JSON "});
  EXPECT_EQ(RunSettings.query, "from:anna (x OR y)");
  EXPECT_EQ(RunSettings.out, RunOut::out_json);
  Parse({"tb", "-h", "--out=tsv"});
  EXPECT_EQ(RunSettings.out, RunOut::out_tsv);
  EXPECT_EQ(RunSettings.query, "");
}

TEST(ParseCmdLine, BearerSetsTheFlagAndKeepsTheLogin) {
  Parse({"tb", "-l", "h,u,tok,995", "--bearer", "x"});
  EXPECT_TRUE(RunSettings.bearer);
  EXPECT_EQ(RunSettings.pass, "tok");
  Parse({"tb", "-l", "h,u,tok,995", "x"});
  EXPECT_FALSE(RunSettings.bearer);
}

}  // namespace
}  // namespace trawlbox
