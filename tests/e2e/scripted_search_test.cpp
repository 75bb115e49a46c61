// The search's TOP commands against the scripted server, with and without
// PIPELINING on offer: the exact command log, how far ahead commands go
// (Quiet steps fail when the client sends more than its window), the end of
// a range-first search with replies still in flight, failures inside the
// window, and output that does not depend on the way the TOPs were sent.
#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "actions/top_window.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/scripted_support.h"
#include "tests/support/script_server.h"

namespace trawlbox::e2e {
namespace {

using test::TScript;

#ifdef TRAWLBOX_NO_PIPELINING
constexpr bool kPipeliningBuilt = false;
#else
constexpr bool kPipeliningBuilt = true;
#endif
constexpr int kQuietMs = 100;

const std::vector<std::string> kPipeCapa = {"CAPA", "TOP", "UIDL", "Pipelining"};
const std::string kLost = ExitMessage("Connection to POP server lost.");

std::string Top(std::size_t n) { return "TOP " + std::to_string(n) + " 125"; }
std::string UidOf(std::size_t n) { return "uid-" + std::to_string(n); }

std::vector<std::string> Uidl(std::size_t count) {
  std::vector<std::string> lines;
  for (std::size_t n = 1; n <= count; ++n) lines.push_back(std::to_string(n) + " " + UidOf(n));
  return lines;
}

// One TOP reply as the server sends it, and whether it hangs up after it.
struct TReply {
  std::string bytes;
  bool hangUp = false;
};

TReply Ok(const std::vector<std::string>& lines) {
  TReply r{"+OK\r\n"};
  for (const std::string& l : lines) r.bytes += (!l.empty() && l.front() == '.' ? "." : "") + l + "\r\n";
  r.bytes += ".\r\n";
  return r;
}
TReply Plain(const std::string& body) { return Ok(Message("hello", body)); }
TReply Refused() { return {"-ERR no such message\r\n"}; }
TReply HangUp(std::string bytes = "") { return {std::move(bytes), true}; }

// A mailbox of `count` messages whose bodies hold "needle" at the given
// message numbers.
std::vector<TReply> Mailbox(std::size_t count, const std::set<std::size_t>& needles) {
  std::vector<TReply> replies;
  for (std::size_t n = 1; n <= count; ++n)
    replies.push_back(Plain(needles.count(n) ? "a needle here" : "nothing here"));
  return replies;
}

// When the client sends its TOP commands: before reply n (the key) it has
// sent every TOP up to the value. Written out per case, as the window is
// meant to behave, not computed by its rules.
using TSends = std::vector<std::pair<std::size_t, std::size_t>>;

// One TOP before each reply, as without pipelining.
TSends EachInTurn(std::size_t count) {
  TSends sends;
  for (std::size_t n = 1; n <= count; ++n) sends.push_back({n, n});
  return sends;
}

// `pipelined` where this build pipelines, else one TOP at a time.
TSends Pipelined(TSends pipelined, std::size_t count) {
  return kPipeliningBuilt ? std::move(pipelined) : EachInTurn(count);
}

// The dialogue of a search over `replies` by a client that sends its TOP
// commands as `sends` says. The client processes the replies up to message
// `last` (its match with range first); the commands still in flight then
// are answered and must be read before QUIT. Quiet steps before the replies
// of the message numbers in `quiet` check that no more was sent ahead. A
// reply that hangs up ends the dialogue.
struct TWalk {
  std::vector<std::string> capa;
  std::vector<TReply> replies;
  TSends sends;
  std::size_t last = 0;  // 0: every message
  std::set<std::size_t> quiet{};
  bool quietAll = false;
  bool quits = true;  // false: the search ends without QUIT (no match)
};

TScript Dialogue(const TWalk& w, std::vector<std::string>& log) {
  const std::size_t count = w.replies.size();
  const std::size_t last = w.last == 0 ? count : w.last;
  TScript s = Opening(w.capa, Uidl(count));
  log = kOpeningLog;
  std::size_t sent = 0;
  auto step = w.sends.begin();
  for (std::size_t n = 1; n <= count; ++n) {  // reply n, the n-th message
    for (; step != w.sends.end() && step->first == n && n <= last; ++step) {
      while (sent < step->second) {
        s.Expect(Top(++sent));
        log.push_back(Top(sent));
      }
    }
    if (n > sent) break;
    if (w.quietAll || w.quiet.count(n)) s.Quiet(kQuietMs);
    s.Send(w.replies[n - 1].bytes);
    if (w.replies[n - 1].hangUp) {
      s.Close();
      return s;
    }
  }
  if (w.quits) {
    s.Expect("QUIT").Line("+OK bye");
    log.push_back("QUIT");
  }
  return s;
}

struct TWalked {
  TScripted r;
  std::vector<std::string> expectedLog;
};

TWalked Walk(const TWalk& w, const std::vector<std::string>& args) {
  TWalked result;
  result.r = RunAgainst(Dialogue(w, result.expectedLog), args);
  return result;
}

void ExpectClean(const TWalked& t) {
  EXPECT_EQ(t.r.log, t.expectedLog);
  for (const std::string& e : t.r.errors) ADD_FAILURE() << e;
}

TEST(ScriptedSearch, WithoutPipeliningOneTopAtATime) {
  const TWalked t = Walk({.capa = kCapa, .replies = Mailbox(4, {2, 4}), .sends = EachInTurn(4), .quietAll = true},
                         {"--range", "all", "needle"});
  EXPECT_EQ(t.r.run.status, 0) << t.r.run.err;
  EXPECT_EQ(t.r.run.out, "uid-2\nuid-4\n");
  EXPECT_EQ(t.r.run.err, "");
  ExpectClean(t);
  EXPECT_EQ(t.r.log.size(), kOpeningLog.size() + 5);  // TOP 1..4, QUIT
}

TEST(ScriptedSearch, PipelinedWindowStartsAtOneAndDoubles) {
  if (!kPipeliningBuilt) GTEST_SKIP() << "built without pipelining";
  // A search for the first match ramps up: a match in message 1 costs no
  // TOP beyond its own.
  const auto reply = [](TScript& s, std::size_t n) { s.Send(Plain(n == 9 ? "needle" : "hay").bytes); };
  TScript s = Opening(kPipeCapa, Uidl(9));
  s.Expect(Top(1)).Quiet(kQuietMs);
  reply(s, 1);  // window 2
  s.Expect(Top(2)).Expect(Top(3)).Quiet(kQuietMs);
  reply(s, 2);  // window 4: 3 in flight, 4 to 6 join it
  s.Expect(Top(4)).Expect(Top(5)).Expect(Top(6)).Quiet(kQuietMs);
  reply(s, 3);  // window 8: 4 to 6 in flight, and all that is left
  s.Expect(Top(7)).Expect(Top(8)).Expect(Top(9)).Quiet(kQuietMs);
  for (std::size_t n = 4; n <= 9; ++n) reply(s, n);
  s.Expect("QUIT").Line("+OK");
  const TScripted r = RunAgainst(std::move(s), {"needle"});
  EXPECT_EQ(r.run.status, 0) << r.run.err;
  EXPECT_EQ(r.run.out, "uid-9\n");
  for (const std::string& e : r.errors) ADD_FAILURE() << e;
  std::vector<std::string> log = kOpeningLog;
  for (std::size_t n = 1; n <= 9; ++n) log.push_back(Top(n));
  log.push_back("QUIT");
  EXPECT_EQ(r.log, log);
}

TEST(ScriptedSearch, RangeAllStartsWithAFullWindow) {
  if (!kPipeliningBuilt) GTEST_SKIP() << "built without pipelining";
  // Every head is read anyway: all nine TOPs go out before the first reply.
  TScript s = Opening(kPipeCapa, Uidl(9));
  for (std::size_t n = 1; n <= 9; ++n) s.Expect(Top(n));
  for (std::size_t n = 1; n <= 9; ++n) s.Send(Plain(n == 5 ? "needle" : "hay").bytes);
  s.Expect("QUIT").Line("+OK");
  const TScripted r = RunAgainst(std::move(s), {"--range", "all", "needle"});
  EXPECT_EQ(r.run.status, 0) << r.run.err;
  EXPECT_EQ(r.run.out, "uid-5\n");
  for (const std::string& e : r.errors) ADD_FAILURE() << e;
}

TEST(ScriptedSearch, WindowIsNotBoundByACount) {
  // 2,000 TOP commands are 30 KB: the window doubles until it holds every
  // one (before reply 12), far past the 256 commands it once stopped at.
  const std::size_t count = 2000;
  const TSends doubling = {{1, 1},  {2, 3},   {3, 6},   {4, 11},   {5, 20},    {6, 37},
                           {7, 70}, {8, 135}, {9, 264}, {10, 521}, {11, 1034}, {12, 2000}};
  const TWalked t = Walk({.capa = kPipeCapa,
                          .replies = Mailbox(count, {count}),
                          .sends = Pipelined(doubling, count),
                          .quiet = {8, 9, 10, 11, 12, 13, 300, 1999}},
                         {"needle"});
  EXPECT_EQ(t.r.run.status, 0) << t.r.run.err;
  EXPECT_EQ(t.r.run.out, UidOf(count) + "\n");
  ExpectClean(t);
  // With --range all every command goes out before the first reply.
  const TWalked all = Walk({.capa = kPipeCapa,
                            .replies = Mailbox(count, {count}),
                            .sends = Pipelined({{1, count}}, count),
                            .quiet = {1, 2, 1000}},
                           {"--range", "all", "needle"});
  EXPECT_EQ(all.r.run.status, 0) << all.r.run.err;
  EXPECT_EQ(all.r.run.out, UidOf(count) + "\n");
  ExpectClean(all);
}

// A first-match search of 12 messages: the window of 1 doubles with each
// reply, and is filled up whenever a quarter of it is free.
const TSends kDoubling12 = {{1, 1}, {2, 3}, {3, 6}, {4, 11}, {5, 12}};

TEST(ScriptedSearch, RangeFirstReadsTheRepliesInFlightBeforeQuit) {
  struct TCase {
    std::size_t match;
    std::size_t inFlight;  // TOPs sent past the match
  };
  // The window after reply n is 2^n: a match in message 1 costs no extra
  // TOP, one in message 3 the three behind it (TOP 4 to 6).
  const TCase cases[] = {{1, 0}, {2, 1}, {3, 3}, {4, 7}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.match);
    // Later matches, a refusal and a lost connection are never looked at.
    std::vector<TReply> replies = Mailbox(12, {c.match, c.match + 1, c.match + 2});
    replies[c.match + 1] = Refused();
    const TWalked t = Walk({.capa = kPipeCapa,
                            .replies = replies,
                            .sends = Pipelined(kDoubling12, 12),
                            .last = c.match,
                            .quiet = {c.match + 1}},
                           {"needle"});
    EXPECT_EQ(t.r.run.status, 0) << t.r.run.err;
    EXPECT_EQ(t.r.run.out, UidOf(c.match) + "\n");
    EXPECT_EQ(t.r.run.err, "");
    ExpectClean(t);
    const std::size_t tops =
        std::count_if(t.r.log.begin(), t.r.log.end(), [](const std::string& l) { return l.rfind("TOP ", 0) == 0; });
    EXPECT_EQ(tops, c.match + (kPipeliningBuilt ? c.inFlight : 0));
  }
}

TEST(ScriptedSearch, ConnectionLostInsideTheWindow) {
  struct TCase {
    const char* name;
    std::set<std::size_t> needles;
    std::size_t last;  // the first match of a range-first search, or 0
    std::size_t at;    // the reply that breaks
    TReply reply;
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const TCase cases[] = {
      // Closed with TOP 3 (and more) in flight, before any byte of its reply.
      {"BeforeAStatusLine", {}, 0, 3, HangUp(), {"needle"}, 23, ""},
      // UIDs printed before the loss stay printed.
      {"InsideAReply",
       {1},
       0,
       4,
       HangUp("+OK\r\nFrom: a@example.org\r\nSubject: cut"),
       {"--range", "all", "needle"},
       23,
       "uid-1\n"},
      {"AfterAStatusLine", {1}, 0, 5, HangUp("+OK\r\n"), {"--range", "all", "needle"}, 23, "uid-1\n"},
      // Lost while the reply in flight after a first match is drained: the
      // search is done, as when a QUIT goes unanswered.
      {"WhileDraining", {2}, 2, 3, HangUp(), {"needle"}, 0, "uid-2\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TReply> replies = Mailbox(12, c.needles);
    replies[c.at - 1] = c.reply;
    const bool all = c.args.front() == "--range";
    const TWalked t = Walk({.capa = kPipeCapa,
                            .replies = replies,
                            .sends = Pipelined(all ? TSends{{1, 12}} : kDoubling12, 12),
                            .last = c.last},
                           c.args);
    EXPECT_EQ(t.r.run.status, c.status);
    EXPECT_EQ(t.r.run.out, c.out);
    if (c.status == 0) {
      EXPECT_EQ(t.r.run.err, "");
    } else {
      // The reply that broke is named, not the last TOP sent.
      EXPECT_EQ(ReasonOf(t.r.run.err, kLost),
                "connection closed by the server during TOP " + std::to_string(c.at) + " 125");
    }
    ExpectClean(t);
  }
}

TEST(ScriptedSearch, RefusedTopInsideTheWindowIsAnEmptyMessage) {
  std::vector<TReply> replies = Mailbox(6, {3});
  replies[1] = Refused();  // TOP 3 is in flight behind it
  replies[4] = Refused();
  const TSends sends = Pipelined({{1, 6}}, 6);
  const TWalked all = Walk({.capa = kPipeCapa, .replies = replies, .sends = sends}, {"--range", "all"});
  EXPECT_EQ(all.r.run.status, 0) << all.r.run.err;
  EXPECT_EQ(all.r.run.out, "uid-1\nuid-2\nuid-3\nuid-4\nuid-5\nuid-6\n");
  ExpectClean(all);
  const TWalked some = Walk({.capa = kPipeCapa, .replies = replies, .sends = sends}, {"--range", "all", "needle"});
  EXPECT_EQ(some.r.run.status, 0) << some.r.run.err;
  EXPECT_EQ(some.r.run.out, "uid-3\n");
  ExpectClean(some);
}

// Standard error with the scripted server's address and port masked, so
// that runs against two servers compare.
std::string Masked(const TScripted& r) {
  std::string err = r.run.err;
  for (const std::string* word : {&r.host, &r.port}) {
    if (word->empty()) continue;
    std::string masked;
    std::size_t from = 0;
    for (std::size_t p; (p = err.find(*word, from)) != std::string::npos; from = p + word->size())
      masked.append(err, from, p - from).append("#");
    masked.append(err, from);
    err = std::move(masked);
  }
  return err;
}

TEST(ScriptedSearch, PipelinedRunsPrintWhatSequentialRunsPrint) {
  std::vector<TReply> replies = {
      Plain("hay"),
      Ok(Message("the needle in the subject", "hay")),
      Refused(),
      Ok({"From: zed@example.org", "Subject: pic", "Content-Type: multipart/mixed; boundary=b", "", "--b",
          "Content-Type: image/png", "", "AAAA", "--b--"}),
      Ok({"From: x", "", ".needle after a dot", "..."}),
      Plain("hay"),
      Ok({"To: zed@example.org", "", "needle"}),
  };
  struct TCase {
    std::vector<std::string> args;
    std::size_t last;  // where a first-match search stops (0: none)
    bool quits = true;
  };
  const TCase cases[] = {
      {{"--verbose", "--range", "all", "needle"}, 0},
      {{"--verbose", "needle"}, 2},
      {{"--verbose", "--range", "all", "--from", "zed"}, 0},
      {{"--verbose", "--to", "zed", "needle"}, 7},
      {{"--verbose", "absent"}, 0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.args.back());
    const bool all = c.args[1] == "--range";
    const TSends pipelined = all ? TSends{{1, 7}} : TSends{{1, 1}, {2, 3}, {3, 6}, {4, 7}};
    const TWalked seq =
        Walk({.capa = kCapa, .replies = replies, .sends = EachInTurn(7), .last = c.last, .quits = c.quits}, c.args);
    const TWalked pipe = Walk(
        {.capa = kPipeCapa, .replies = replies, .sends = Pipelined(pipelined, 7), .last = c.last, .quits = c.quits},
        c.args);
    ExpectClean(seq);
    ExpectClean(pipe);
    EXPECT_EQ(pipe.r.run.status, seq.r.run.status);
    EXPECT_EQ(pipe.r.run.out, seq.r.run.out);
    EXPECT_EQ(Masked(pipe.r), Masked(seq.r));
  }
}

// Only what a query needs is fetched: heads without body lines for a query
// of header terms, LIST (after UIDL, without PIPELINING) only for a size
// term, the default line count for a query that reads the body.
TEST(ScriptedSearch, QueryFetchesWhatItNeeds) {
  struct TCase {
    std::vector<std::string> args;
    bool list;
    const char* top;  // the line count of the TOP commands
    const char* out;
  };
  const TCase cases[] = {
      {{"--query", "subject:second"}, false, " 0", "uid-b\n"},
      {{"--query", "from:a@ header:to:b@ -cc:b@"}, false, " 0", "uid-a\nuid-b\n"},
      {{"--query", "larger:150"}, true, " 0", "uid-b\n"},
      {{"--query", "needle"}, false, " 125", "uid-a\n"},
      {{"--query", "from:a", "needle"}, false, " 125", "uid-a\n"},
  };
  for (const TCase& c : cases) {
    TScript s = Opening();
    std::vector<std::string> log = kOpeningLog;
    if (c.list) {
      s.Expect("LIST").Line("+OK").Data({"1 100", "2 200"});
      log.push_back("LIST");
    }
    for (int n = 1; n <= 2; ++n) {
      const std::string top = "TOP " + std::to_string(n) + c.top;
      s.Expect(top).Line("+OK").Data(Message(n == 1 ? "first" : "second", n == 1 ? "a needle" : "hay"));
      log.push_back(top);
    }
    s.Expect("QUIT").Line("+OK");
    log.push_back("QUIT");
    std::vector<std::string> args = {"--range", "all"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const TScripted r = RunAgainst(std::move(s), args);
    EXPECT_EQ(r.run.status, 0) << c.args[1] << ": " << r.run.err;
    EXPECT_EQ(r.run.out, c.out) << c.args[1];
    EXPECT_EQ(r.log, log) << c.args[1];
    for (const std::string& e : r.errors) ADD_FAILURE() << c.args[1] << ": " << e;
  }
}

// LIST's lines are joined to UIDL's by message number, in whatever order
// they come; a number listed twice, or not at all, has no known size.
TEST(ScriptedSearch, SizesJoinListToUidlByNumber) {
  const struct {
    std::vector<std::string> list;
    int status;
    const char* out;
  } cases[] = {
      {{"1 100", "2 200"}, 0, "uid-b\n"},
      {{"2 200", "1 100"}, 0, "uid-b\n"},
      {{"1 200"}, 0, "uid-a\n"},
      {{"1 100", "2 200", "2 300"}, 1, ""},
      {{"1 100", "1 300", "2 200"}, 0, "uid-b\n"},
      {{"2 200", "3 300"}, 0, "uid-b\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list.front() + " ... " + c.list.back());
    TScript s = Opening();
    s.Expect("LIST").Line("+OK").Data(c.list);
    for (int n = 1; n <= 2; ++n)
      s.Expect("TOP " + std::to_string(n) + " 0").Line("+OK").Data(Message(n == 1 ? "first" : "second", "hay"));
    if (c.status == 0) s.Expect("QUIT").Line("+OK");  // no match ends without QUIT
    const TScripted r = RunAgainst(std::move(s), {"--range", "all", "--query", "larger:150"});
    EXPECT_EQ(r.run.status, c.status) << r.run.err;
    EXPECT_EQ(r.run.out, c.out);
    for (const std::string& e : r.errors) ADD_FAILURE() << e;
  }
}

// A reply that passes a limit is read to its end and dropped: that message
// cannot match, and the search goes on past it. A find without a match says
// how many heads it could not read, and why the first was not.
TEST(ScriptedSearch, OversizedReplyIsSkippedAndNamed) {
  const std::string noMatch = ExitMessage("No matching message found. ");
  const struct {
    const char* name;
    std::string reply;  // of message 2, after "+OK"
    std::string why;
  } cases[] = {
      {"a 70 MiB line", "From: a@b\r\n\r\n" + std::string(70u * 1024 * 1024, 'x') + "\r\n.\r\n",
       "a line passed the line length limit of 67108864 bytes in the reply to TOP 2 125"},
      {"2.2 million header lines",
       [] {
         std::string r;
         for (int i = 0; i < 2200000; ++i) r += "X: y\r\n";
         return r + ".\r\n";
       }(),
       "the reply to TOP 2 125 passed the line count limit of 2097152 lines"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool match : {true, false}) {
      TScript s = Opening(kCapa, {"1 u1", "2 u2", "3 u3", "4 u4", "5 u5"});
      for (int n = 1; n <= 5; ++n) {
        const std::string top = "TOP " + std::to_string(n) + " 125";
        if (n == 2) s.Expect(top).Line("+OK").Send(c.reply);
        else s.Expect(top).Line("+OK").Data(Message("s" + std::to_string(n), n == 4 && match ? "a needle" : "hay"));
      }
      if (match) s.Expect("QUIT").Line("+OK");  // a run without a match ends without QUIT
      const TScripted r = RunAgainst(std::move(s), {"--range", "all", "--verbose", "needle"});
      EXPECT_EQ(r.run.status, match ? 0 : 1);
      EXPECT_EQ(r.run.out, match ? "u4\n" : "");
      EXPECT_NE(r.run.err.find("Processing msg 2 (u2): \n  head not read: " + c.why + "\nProcessing msg 3 (u3): "),
                std::string::npos)
          << r.run.err.substr(0, 2000);
      const std::string reason = "Reason: could not read 1 of 5 message heads; the first: " + c.why + "\n" + noMatch;
      EXPECT_EQ(r.run.err.find(reason) != std::string::npos, !match) << r.run.err.substr(r.run.err.size() - 400);
      EXPECT_TRUE(r.errors.empty()) << r.errors.front();
    }
  }

  // Every TOP refused: a negative line count (--maxsize -1) is named.
  TScript s = Opening();
  s.Expect("TOP 1 -12").Line("-ERR bad line count").Expect("TOP 2 -12").Line("-ERR bad line count");
  const TScripted r = RunAgainst(std::move(s), {"--range", "all", "--maxsize", "-1", "needle"});
  EXPECT_EQ(r.run.status, 1);
  EXPECT_EQ(r.run.err,
            "Reason: could not read 2 of 2 message heads; the first: server refused TOP 1 -12: -ERR bad line count "
            "(--maxsize -1 asks TOP for -12 lines)\n" +
                noMatch);
}

}  // namespace
}  // namespace trawlbox::e2e
