// Round trips saved on a server that announced PIPELINING before login, the
// binary against the scripted server: the commands that go out in one
// flight (the login, the CAPA after it and the listing) (a script that answers only after the whole flight arrived
// stalls a client that waits in between), in the same order as one at a time, and the QUIT whose reply a find or view
// does not wait for.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/scripted_support.h"
#include "tests/support/cli_test_support.h"
#include "tests/support/script_server.h"
#include "tests/support/test_ca.h"

namespace trawlbox::e2e {
namespace {

using test::TScript;

const std::vector<std::string> kPipeCapa = {"CAPA", "TOP", "UIDL", "USER", "PIPELINING"};
const std::string kLoginFailed = ExitMessage(
    "Login to mailbox failed. Check --login parameters.\n"
    "Also use --verbose to verify parameters were parsed properly.");

// Implicit TLS, the greeting and the CAPA before login, with PIPELINING.
TScript Greeted() {
  TScript s;
  s.Tls().Line("+OK ready").Expect("CAPA").Line("+OK").Data(kPipeCapa);
  return s;
}

// The rest of the opening: USER, PASS, CAPA and UIDL (and LIST when
// `list`) in one flight, answered only once all of it arrived.
void LoggedIn(TScript& s, bool list = false) {
  s.Expect("USER u").Expect("PASS p").Expect("CAPA").Expect("UIDL");
  if (list) s.Expect("LIST");
  s.Line("+OK").Line("+OK logged in").Line("+OK").Data(kPipeCapa).Line("+OK").Data({"1 uid-a", "2 uid-b"});
  if (list) s.Line("+OK").Data({"1 100", "2 200"});
}

const std::vector<std::string> kFlightLog = {"CAPA", "USER u", "PASS p", "CAPA", "UIDL"};

TEST(ScriptedFlights, LoginAndListingInOneFlightAndQuitNotAwaited) {
  struct TCase {
    std::vector<std::string> args;
    bool list;
    std::vector<std::string> tops;
    std::string out;
  };
  const TCase cases[] = {
      {{"--range", "all", "needle"}, false, {"TOP 1 125", "TOP 2 125"}, "uid-b\n"},
      {{"--range", "all", "--query", "larger:150"}, true, {"TOP 1 0", "TOP 2 0"}, "uid-b\n"},
      {{"--action", "view", "uid-a"}, false, {"TOP 1 125"}, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.args.back());
    TScript s = Greeted();
    LoggedIn(s, c.list);
    for (const std::string& top : c.tops) s.Expect(top);
    s.Line("+OK").Data(Message("one", "hay"));
    if (c.tops.size() > 1) s.Line("+OK").Data(Message("two", "a needle"));
    // An answer to QUIT that comes late: a client waiting for it would
    // wait this long.
    s.Expect("QUIT").Stall(20000).Line("+OK bye");
    const auto start = std::chrono::steady_clock::now();
    const TScripted r = RunAgainst(std::move(s), c.args);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.run.status, 0) << r.run.err;
    if (!c.out.empty()) {
      EXPECT_EQ(r.run.out, c.out);
    }
    std::vector<std::string> log = kFlightLog;
    if (c.list) log.push_back("LIST");
    log.insert(log.end(), c.tops.begin(), c.tops.end());
    log.push_back("QUIT");
    EXPECT_EQ(r.log, log);
    for (const std::string& e : r.errors) ADD_FAILURE() << e;
    EXPECT_LT(took, std::chrono::seconds(15));
  }
}

TEST(ScriptedFlights, DeleteStillWaitsForQuit) {
  TScript s = Greeted();
  LoggedIn(s);
  // clang-format off
  s.Expect("TOP 2 125").Line("+OK").Data(Message("hello", "world"))
      .Expect("DELE 2").Line("+OK marked").Expect("QUIT").Stall(300).Line("-ERR could not expunge");
  // clang-format on
  const TScripted r = RunAgainst(std::move(s), {"--action", "delete", "uid-b"});
  EXPECT_EQ(r.run.status, 17);
  EXPECT_EQ(ReasonOf(r.run.err, ExitMessage("Unable to delete message from POP server.")),
            "server refused QUIT: -ERR could not expunge");
}

// What ends a login whose flight carried CAPA and UIDL: a refusal names
// what was refused (the replies owed behind it read and dropped, or the
// server gone after it), a CAPA after login that lacks UIDL or TOP ends the
// session as it would without the flight.
TEST(ScriptedFlights, WhatEndsALoginWithTheListingBehindIt) {
  struct TCase {
    const char* name;
    std::string replies;  // to the flight of USER, PASS, CAPA and UIDL
    bool close;           // the server hangs up after them
    int status;
    std::string message;
    std::string reason;
  };
  const std::string authFailed = "-ERR [AUTH] Authentication failed.\r\n";
  const std::string passRefused =
      "server refused PASS: -ERR [AUTH] Authentication failed. (user name or password refused)";
  const std::string userRefused = "server refused USER u: -ERR no such user";
  const TCase cases[] = {
      {"USER refused", "-ERR no such user\r\n-ERR no user given\r\n+OK\r\nUSER\r\n.\r\n-ERR not logged in\r\n", false,
       10, kLoginFailed, userRefused},
      {"USER refused, then hung up", "-ERR no such user\r\n", true, 10, kLoginFailed, userRefused},
      {"PASS refused", "+OK\r\n" + authFailed + "+OK\r\nUSER\r\n.\r\n-ERR not logged in\r\n", false, 10, kLoginFailed,
       passRefused},
      {"PASS refused, then hung up", "+OK\r\n" + authFailed, true, 10, kLoginFailed, passRefused},
      {"no UIDL after login", "+OK\r\n+OK\r\n+OK\r\nUSER\r\nTOP\r\n.\r\n+OK\r\n1 uid-a\r\n.\r\n", false, 11,
       ExitMessage("POP3 Server must support the CAPA and UIDL commands."),
       "CAPA lists no UIDL line; it lists \"USER\", \"TOP\""},
      {"no TOP after login", "+OK\r\n+OK\r\n+OK\r\nUIDL\r\n.\r\n+OK\r\n1 uid-a\r\n.\r\n", false, 15,
       ExitMessage("POP2 server must support TOP command."), "CAPA lists no TOP line; it lists \"UIDL\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TScript s = Greeted();
    s.Expect("USER u").Expect("PASS p").Expect("CAPA").Expect("UIDL").Send(c.replies);
    if (c.close) s.Close();
    const TScripted r = RunAgainst(std::move(s), {"needle"});
    EXPECT_EQ(r.run.status, c.status) << r.run.err;
    EXPECT_EQ(ReasonOf(r.run.err, c.message), c.reason);
    EXPECT_EQ(r.log, kFlightLog);
    for (const std::string& e : r.errors) ADD_FAILURE() << e;
  }
}

// Without PIPELINING before login every command of the login waits for the
// reply before it (PIPELINING after login does not change that).
TEST(ScriptedFlights, OtherwiseTheLoginGoesOneCommandAtATime) {
  TScript s;
  // clang-format off
  s.Tls().Line("+OK ready").Expect("CAPA").Line("+OK").Data(kCapa)
      .Expect("USER u").Quiet(100).Line("+OK").Expect("PASS p").Quiet(100).Line("+OK")
      .Expect("CAPA").Quiet(100).Line("+OK").Data(kPipeCapa).Expect("UIDL").Line("+OK").Data({"1 uid-a"})
      .Expect("TOP 1 125").Line("+OK").Data(Message("one", "a needle")).Expect("QUIT").Line("+OK");
  // clang-format on
  const TScripted r = RunAgainst(std::move(s), {"needle"});
  EXPECT_EQ(r.run.status, 0) << r.run.err;
  EXPECT_EQ(r.run.out, "uid-a\n");
  for (const std::string& e : r.errors) ADD_FAILURE() << e;
}

// USER/PASS after a refused APOP (on a fresh connection, STLS and CAPA
// again) goes as the login of its own: USER and PASS in one flight and
// nothing behind them, so a refused retry adds no command to the log.
TEST(ScriptedFlights, NothingRidesBehindTheLoginAfterApop) {
  if (!CanBindPort(110)) GTEST_SKIP() << "binding port 110 needs root";
  const std::vector<std::string> capa = {"CAPA", "TOP", "UIDL", "USER", "PIPELINING", "STLS"};
  const std::string authFailed = "-ERR [AUTH] Authentication failed.";
  TScript s;
  s.Line("+OK ready <1.2@scripted>").Expect("CAPA").Line("+OK").Data(capa).Expect("STLS").Line("+OK").Tls();
  s.Expect("CAPA").Line("+OK").Data(capa).Receive().Line(authFailed);
  s.Connection().Line("+OK ready").Expect("CAPA").Line("+OK").Data(capa).Expect("STLS").Line("+OK").Tls();
  s.Expect("CAPA").Line("+OK").Data(capa).Expect("USER u").Expect("PASS p").Line("+OK").Line(authFailed);
  test::TScriptServer server(std::move(s));
  ASSERT_TRUE(server.Start("", 110)) << "no free 127.0.0.N:110";
  const TRun r = RunTrawlbox({"-l", server.Host() + ",u,p,110", "needle"},
                             {"SSL_CERT_FILE=" + test::TTestCa::Instance().CaFile()});
  server.Finish();
  EXPECT_EQ(r.status, 10) << r.err;
  EXPECT_EQ(ReasonOf(r.err, kLoginFailed),
            "server refused APOP and PASS: -ERR [AUTH] Authentication failed. (user name or password refused)");
  std::vector<std::string> log = server.Log();
  ASSERT_EQ(log.size(), 9U);
  EXPECT_EQ(log[3].rfind("APOP u ", 0), 0U) << log[3];
  log[3] = "APOP";
  EXPECT_EQ(log,
            (std::vector<std::string>{"CAPA", "STLS", "CAPA", "APOP", "CAPA", "STLS", "CAPA", "USER u", "PASS p"}));
  for (const std::string& e : server.Errors()) ADD_FAILURE() << e;
}

// Servers that do not announce PIPELINING (as Gmail and Microsoft 365 do
// not), with the probe on: the environment lacks kOneAtATime.
const std::vector<std::string> kProbe = {};
const std::string kLost = ExitMessage("Connection to POP server lost.");

std::string Top(int n) { return "TOP " + std::to_string(n) + " 125"; }

TEST(ScriptedProbe, AServerThatAnswersGetsTheRestPipelined) {
  // The first two TOPs go together and nothing more until both replies
  // came; then every other one at once (a search of every message), and
  // the output and the log are those of one command at a time.
  TScript s = Opening(kCapa, {"1 uid-1", "2 uid-2", "3 uid-3", "4 uid-4", "5 uid-5"});
  s.Expect(Top(1)).Expect(Top(2)).Quiet(150);
  s.Line("-ERR no such message").Line("+OK").Data(Message("two", "a needle"));
  for (int n = 3; n <= 5; ++n) s.Expect(Top(n));
  for (int n = 3; n <= 5; ++n) s.Line("+OK").Data(Message("m", n == 4 ? "needle" : "hay"));
  s.Expect("QUIT").Line("+OK");
  const TScripted r = RunAgainst(std::move(s), {"--range", "all", "needle"}, "p", kProbe);
  EXPECT_EQ(r.run.status, 0) << r.run.err;
  EXPECT_EQ(r.run.out, "uid-2\nuid-4\n");
  std::vector<std::string> log = kOpeningLog;
  for (int n = 1; n <= 5; ++n) log.push_back(Top(n));
  log.push_back("QUIT");
  EXPECT_EQ(r.log, log);
  for (const std::string& e : r.errors) ADD_FAILURE() << e;
}

TEST(ScriptedProbe, AServerThatClosesNamesTheWayToTurnItOff) {
  TScript s = Opening(kCapa, {"1 uid-1", "2 uid-2", "3 uid-3"});
  s.Expect(Top(1)).Expect(Top(2)).Close();
  const TScripted r = RunAgainst(std::move(s), {"needle"}, "p", kProbe);
  EXPECT_EQ(r.run.status, 23);
  EXPECT_EQ(ReasonOf(r.run.err, kLost),
            "connection closed by the server during TOP 1 125; the server had not announced PIPELINING and closed "
            "the connection after TOP commands sent ahead (TRAWLBOX_PIPELINING=announced sends them one at a time)");
  // Turned off, the same server is read one command at a time.
  TScript one = Opening(kCapa, {"1 uid-1", "2 uid-2", "3 uid-3"});
  for (int n = 1; n <= 3; ++n) one.Expect(Top(n)).Quiet(100).Line("+OK").Data(Message("m", n == 3 ? "needle" : "hay"));
  one.Expect("QUIT").Line("+OK");
  const TScripted off = RunAgainst(std::move(one), {"needle"}, "p", {kOneAtATime});
  EXPECT_EQ(off.run.status, 0) << off.run.err;
  EXPECT_EQ(off.run.out, "uid-3\n");
  for (const std::string& e : off.errors) ADD_FAILURE() << e;
}

TEST(ScriptedProbe, DeleteAndViewSendOneCommandAtATime) {
  for (const char* action : {"view", "delete"}) {
    SCOPED_TRACE(action);
    TScript s = Opening();
    s.Expect(Top(2)).Quiet(100).Line("+OK").Data(Message("hello", "world"));
    if (std::string(action) == "delete") s.Expect("DELE 2").Quiet(100).Line("+OK marked");
    s.Expect("QUIT").Line("+OK");
    const TScripted r = RunAgainst(std::move(s), {"--action", action, "uid-b"}, "p", kProbe);
    EXPECT_EQ(r.run.status, 0) << r.run.err;
    for (const std::string& e : r.errors) ADD_FAILURE() << e;
  }
}

// What the CAPA before login of an earlier session allowed, kept in the
// head cache: a find that knows the server took the login's commands in one
// flight sends that CAPA in the flight too. Each connection of the script
// is one run against the same server (the same port, so the same mailbox of
// the cache).
class ScriptedRememberedFlight : public ::testing::Test {
 protected:
  // TLS from the first byte, and the greeting; with `stls` a plain
  // greeting, the CAPA that lists STLS, and STLS.
  static void Greeting(TScript& s, bool stls) {
    if (!stls) {
      s.Tls().Line("+OK ready");
      return;
    }
    s.Line("+OK ready").Expect("CAPA").Line("+OK").Data({"CAPA", "TOP", "UIDL", "USER", "PIPELINING", "STLS"});
    s.Expect("STLS").Line("+OK").Tls();
  }
  // The opening of a run that sends the CAPA alone and learns from its
  // reply (`pre`): USER, PASS, CAPA, UIDL and LIST in one flight after it
  // when `pre` lists PIPELINING, one at a time otherwise.
  static void Learning(TScript& s, const std::vector<std::string>& pre, bool stls = false) {
    Greeting(s, stls);
    s.Expect("CAPA").Quiet(100).Line("+OK").Data(pre);
    if (pre == kPipeCapa) {
      s.Expect("USER u").Expect("PASS p").Expect("CAPA").Expect("UIDL").Expect("LIST");
      s.Line("+OK").Line("+OK logged in").Line("+OK").Data(kPipeCapa);
    } else {
      s.Expect("USER u").Quiet(100).Line("+OK").Expect("PASS p").Quiet(100).Line("+OK logged in");
      s.Expect("CAPA").Quiet(100).Line("+OK").Data(kPipeCapa).Expect("UIDL").Expect("LIST");
    }
    Listing(s);
  }
  // The opening of a run that remembers: CAPA, USER, PASS, CAPA, UIDL and
  // LIST all arrive before the server answers any; its CAPA lists `pre`.
  static void Flying(TScript& s, const std::vector<std::string>& pre, bool stls = false) {
    Greeting(s, stls);
    s.Expect("CAPA").Expect("USER u").Expect("PASS p").Expect("CAPA").Expect("UIDL").Expect("LIST");
    s.Line("+OK").Data(pre).Line("+OK").Line("+OK logged in").Line("+OK").Data(kPipeCapa);
    Listing(s);
  }
  static void Listing(TScript& s) { s.Line("+OK").Data({"1 uid-a", "2 uid-b"}).Line("+OK").Data({"1 100", "2 200"}); }

  // Runs `args` once per entry of `envs` (the cache's folder added to each).
  std::vector<TRun> RunEach(TScript script, const std::vector<std::vector<std::string>>& envs, std::uint16_t port = 0) {
    test::TScriptServer server(std::move(script));
    if (!server.Start("", port)) {
      ADD_FAILURE() << "scripted server did not start";
      return {};
    }
    std::vector<TRun> runs;
    for (std::vector<std::string> env : envs) {
      env.push_back("SSL_CERT_FILE=" + test::TTestCa::Instance().CaFile());
      env.push_back("TRAWLBOX_CACHE_DIR=" + dir_.path());
      runs.push_back(RunTrawlbox({"-l", server.Host() + ",u,p," + server.PortText(), "--range", "all", "needle"}, env));
    }
    server.Finish();
    log_ = server.Log();
    for (const std::string& e : server.Errors()) ADD_FAILURE() << e;
    return runs;
  }

  testing::TempDir dir_;
  std::vector<std::string> log_;
};

const std::vector<std::string> kLearnedLog = {"CAPA", "USER u", "PASS p", "CAPA", "UIDL", "LIST"};

TEST_F(ScriptedRememberedFlight, LearnedUsedAndUnlearned) {
  TScript s;
  // 1: learns; the heads are read and kept.
  Learning(s, kPipeCapa);
  s.Expect("TOP 1 125").Expect("TOP 2 125").Line("+OK").Data(Message("one", "hay"));
  s.Line("+OK").Data(Message("two", "a needle")).Expect("QUIT").Line("+OK");
  // 2: remembers, and reads every head from the cache.
  Flying(s.Connection(), kPipeCapa);
  s.Expect("QUIT").Line("+OK");
  // 3: told to wait for the announcement, sends the CAPA alone.
  Learning(s.Connection(), kPipeCapa);
  s.Expect("QUIT").Line("+OK");
  // 4: the server no longer announces PIPELINING, but takes the flight.
  Flying(s.Connection(), kCapa);
  s.Expect("QUIT").Line("+OK");
  // 5: what 4 read is kept: one command at a time again.
  Learning(s.Connection(), kCapa);
  s.Expect("QUIT").Line("+OK");
  const std::vector<TRun> runs = RunEach(std::move(s), {{}, {}, {kOneAtATime}, {}, {}});
  ASSERT_EQ(runs.size(), 5U);
  for (const TRun& r : runs) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "uid-b\n");
  }
  std::vector<std::string> log = kLearnedLog;
  log.insert(log.end(), {"TOP 1 125", "TOP 2 125", "QUIT"});
  for (int run = 2; run <= 5; ++run) {
    log.insert(log.end(), kLearnedLog.begin(), kLearnedLog.end());
    log.push_back("QUIT");
  }
  EXPECT_EQ(log_, log);
}

// On port 110 the CAPA after STLS is the one that goes in the flight; the
// CAPA before it, in plain text, always goes alone.
TEST_F(ScriptedRememberedFlight, AfterStlsTheCapaOverTlsFlies) {
  if (!CanBindPort(110)) GTEST_SKIP() << "binding port 110 needs root";
  TScript s;
  Learning(s, kPipeCapa, true);
  s.Expect("TOP 1 125").Expect("TOP 2 125").Line("+OK").Data(Message("one", "hay"));
  s.Line("+OK").Data(Message("two", "a needle")).Expect("QUIT").Line("+OK");
  Flying(s.Connection(), kPipeCapa, true);
  s.Expect("QUIT").Line("+OK");
  const std::vector<TRun> runs = RunEach(std::move(s), {{}, {}}, 110);
  ASSERT_EQ(runs.size(), 2U);
  for (const TRun& r : runs) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "uid-b\n");
  }
  std::vector<std::string> log = {"CAPA", "STLS"};
  log.insert(log.end(), kLearnedLog.begin(), kLearnedLog.end());
  log.insert(log.end(), {"TOP 1 125", "TOP 2 125", "QUIT", "CAPA", "STLS"});
  log.insert(log.end(), kLearnedLog.begin(), kLearnedLog.end());
  log.push_back("QUIT");
  EXPECT_EQ(log_, log);
}

// A server that stopped announcing PIPELINING and hangs up on the flight:
// the login fails with a reason that names what was sent ahead and how to
// stop it, and the next run sends the CAPA alone.
TEST_F(ScriptedRememberedFlight, AServerThatHangsUpOnTheFlightIsNamedAndUnlearned) {
  TScript s;
  Learning(s, kPipeCapa);
  s.Expect("TOP 1 125").Expect("TOP 2 125").Line("+OK").Data(Message("one", "hay"));
  s.Line("+OK").Data(Message("two", "a needle")).Expect("QUIT").Line("+OK");
  s.Connection().Tls().Line("+OK ready");
  s.Expect("CAPA").Expect("USER u").Expect("PASS p").Expect("CAPA").Expect("UIDL").Expect("LIST");
  s.Line("+OK").Data(kCapa).Close();
  Learning(s.Connection(), kCapa);
  s.Expect("QUIT").Line("+OK");
  const std::vector<TRun> runs = RunEach(std::move(s), {{}, {}, {}});
  ASSERT_EQ(runs.size(), 3U);
  EXPECT_EQ(runs[1].status, 10) << runs[1].err;
  EXPECT_EQ(ReasonOf(runs[1].err, kLoginFailed),
            "connection closed by the server during USER u; CAPA, USER and PASS went in one write, as this server "
            "announced PIPELINING before login in an earlier session (TRAWLBOX_PIPELINING=announced waits for the "
            "announcement)");
  EXPECT_EQ(runs[2].status, 0) << runs[2].err;
  EXPECT_EQ(runs[2].out, "uid-b\n");
}

}  // namespace
}  // namespace trawlbox::e2e
