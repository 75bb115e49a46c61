// Logins with --bearer against the scripted server: the mechanism the
// binary picks from the SASL capability line, the initial response or the
// continuation, the error continuation of a refused token, and the exact
// commands sent; the token never shows on standard error.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/scripted_support.h"
#include "tests/support/script_server.h"
#include "tests/support/test_ca.h"
#include "text/codecs.h"

namespace trawlbox::e2e {
namespace {

using test::TScript;
using test::TScriptServer;

// The block each failed login must end with. It is compared whole, after the "Reason: " line, so a
// changed wording or an extra line of output fails these tests.
const std::string kLoginFailed = ExitMessage(
    "Login to mailbox failed. Check --login parameters.\n"
    "Also use --verbose to verify parameters were parsed properly.");

// Short enough to travel in the AUTH command itself: with XOAUTH2 the response encodes 48 bytes to
// 64 characters, and the command is 79 bytes with its CRLF, under the limit of 255.
const std::string kShortToken = "ya29.short-Token_0123456789";

// A token too long for the AUTH command, forcing the continuation path. The numbered pieces make a
// lost or repeated stretch show up in the comparison; the loop overshoots to 2004 characters, so
// the end is cut to exactly 2000.
std::string LongToken() {
  std::string t;
  for (int i = 0; t.size() < 2000; ++i) t += "tok" + std::to_string(i) + ".";
  t.resize(2000);
  return t;
}

// What the client must send for each mechanism, written out here.
std::string OAuthBearer(const std::string& host, const std::string& port, const std::string& token) {
  // The literal is split before "auth" because a hex escape takes every hex digit that follows:
  // "\x01a" would be the single byte 0x1a. "host" and "port" start with no hex digit and need no
  // split.
  return Base64Encode("n,a=u,\x01host=" + host + "\x01port=" + port + "\x01" + "auth=Bearer " + token + "\x01\x01");
}
// Holds neither host nor port, so a script can expect the full command before the server has an
// address; the port 110 test relies on this.
std::string XOAuth2(const std::string& token) {
  // clang-format off
  return Base64Encode("user=u\x01" "auth=Bearer " + token + "\x01\x01");
  // clang-format on
}

enum class Mech { bearer, xoauth2 };
// How the server ends the exchange. authRefused needs a long token: its -ERR answers the bare AUTH
// command, which only the continuation path sends.
enum class Ending { ok, refusedJson, refusedPlain, authRefused, echoesToken, secondChallenge, closes };

// One login and its expected result. `mech` is what the binary should pick from `capa`; it also
// selects the error JSON and the client's answer to it.
struct TBearerCase {
  const char* name;
  std::vector<std::string> capa;  // before login; the greeting has an APOP time stamp
  Mech mech;
  bool longToken;
  Ending ending;
  std::string reason;  // the Reason: line on failure, without "Reason: "
};

// Only status and scope may reach the reason line; the "schemes" member of the second text must
// not appear there.
const std::string kOauthJson = R"({"status":"invalid_token","scope":"mail.read"})";
const std::string kXoauthJson = R"({"status":"401","schemes":"bearer","scope":"mail"})";

TEST(ScriptedBearer, MechanismsResponsesAndRefusals) {
  // XOAUTH2 stands before OAUTHBEARER here, so choosing OAUTHBEARER shows a real preference and
  // not just the first match. The lower-case line of `onlyXoauth` checks that keyword and
  // mechanism are recognised in either case.
  const std::vector<std::string> both = {"CAPA", "TOP", "UIDL", "USER", "SASL PLAIN XOAUTH2 OAUTHBEARER"};
  const std::vector<std::string> onlyBearer = {"CAPA", "TOP", "UIDL", "SASL OAUTHBEARER"};
  const std::vector<std::string> onlyXoauth = {"CAPA", "TOP", "UIDL", "sasl plain xoauth2"};
  const TBearerCase cases[] = {
      {"OnlyOauthbearer", onlyBearer, Mech::bearer, false, Ending::ok, ""},
      {"OnlyXoauth2", onlyXoauth, Mech::xoauth2, false, Ending::ok, ""},
      {"BothOauthbearerChosen", both, Mech::bearer, false, Ending::ok, ""},
      {"LongTokenOauthbearer", both, Mech::bearer, true, Ending::ok, ""},
      {"LongTokenXoauth2", onlyXoauth, Mech::xoauth2, true, Ending::ok, ""},
      {"RefusedOauthbearer", both, Mech::bearer, false, Ending::refusedJson,
       "OAUTHBEARER login refused (status invalid_token, scope mail.read): -ERR [AUTH] Authentication failed."},
      {"RefusedXoauth2", onlyXoauth, Mech::xoauth2, false, Ending::refusedJson,
       "XOAUTH2 login refused (status 401, scope mail): -ERR [AUTH] Authentication failed."},
      {"RefusedLongToken", both, Mech::bearer, true, Ending::refusedJson,
       "OAUTHBEARER login refused (status invalid_token, scope mail.read): -ERR [AUTH] Authentication failed."},
      {"RefusedWithoutContinuation", both, Mech::bearer, false, Ending::refusedPlain,
       "OAUTHBEARER login refused: -ERR [AUTH] Authentication failed."},
      {"MechanismRefusedOnTheContinuationPath", onlyXoauth, Mech::xoauth2, true, Ending::authRefused,
       "XOAUTH2 login refused: -ERR Unsupported authentication mechanism."},
      {"TokenEchoedByTheServerIsMasked", onlyBearer, Mech::bearer, false, Ending::echoesToken,
       "OAUTHBEARER login refused: -ERR bad token ********"},
      {"ChallengeAfterTheAnswer", onlyXoauth, Mech::xoauth2, false, Ending::secondChallenge,
       "XOAUTH2 login refused (status 401, scope mail): + again"},
      {"ConnectionLostAfterTheResponse", onlyBearer, Mech::bearer, true, Ending::closes,
       "OAUTHBEARER login: connection closed by the server during the SASL response"},
  };
  for (const TBearerCase& c : cases) {
    const std::string token = c.longToken ? LongToken() : kShortToken;
    const std::string name = c.mech == Mech::bearer ? "OAUTHBEARER" : "XOAUTH2";
    // Used twice: the script waits for this line after the error continuation, and the expected
    // log holds it.
    const std::string answer = c.mech == Mech::bearer ? "AQ==" : "";
    const std::string json = c.mech == Mech::bearer ? kOauthJson : kXoauthJson;
    // The greeting's time stamp invites APOP: it must not be tried. The
    // response names the server's port, so the script takes it as it comes
    // and the log is checked afterwards.
    TScript s;
    s.Tls().Line("+OK ready <1.2@host>").Expect("CAPA").Line("+OK").Data(c.capa);
    // A 2000-character token makes an XOAUTH2 response of 2696 characters, so AUTH must go out
    // alone and the response follow the server's "+ ". A short token arrives together with AUTH in
    // one line.
    if (c.longToken) {
      s.Expect("AUTH " + name);
      if (c.ending == Ending::authRefused) s.Line("-ERR Unsupported authentication mechanism.");
      else s.Line("+ ").Receive();
    } else {
      s.Receive();
    }
    switch (c.ending) {
      case Ending::ok:
        // clang-format off
        s.Line("+OK logged in")
            .Expect("CAPA").Line("+OK").Data({"TOP", "UIDL"})
            .Expect("UIDL").Line("+OK").Data({"1 uid-a"})
            .Expect("TOP 1 125").Line("+OK").Data(Message("hello", "world"))
            .Expect("QUIT").Line("+OK");
        // clang-format on
        break;
      // The details come in a continuation, but the refusal itself only after the client's answer.
      // The reason line must join both: status and scope from the JSON, then the -ERR text.
      case Ending::refusedJson:
        s.Line("+ " + Base64Encode(json)).Expect(answer).Line("-ERR [AUTH] Authentication failed.");
        break;
      case Ending::refusedPlain: s.Line("-ERR [AUTH] Authentication failed."); break;
      case Ending::echoesToken: s.Line("-ERR bad token " + token); break;
      // A further continuation where only +OK or -ERR would end the login: the run must give up,
      // not answer again.
      case Ending::secondChallenge: s.Line("+ " + Base64Encode(json)).Expect(answer).Line("+ again"); break;
      case Ending::closes: s.Close(); break;
      // Already refused above, before any response was sent.
      case Ending::authRefused: break;
    }
    // Verbose traces go to standard error, which the failure cases compare byte for byte; so only
    // successful logins ask for them.
    const std::vector<std::string> args = c.ending == Ending::ok ? std::vector<std::string>{"--bearer", "--verbose"}
                                                                 : std::vector<std::string>{"--bearer"};
    const TScripted r = RunAgainst(std::move(s), args, token);

    // Built after the run, since the OAUTHBEARER response names the host and port the server was
    // given.
    const std::string response = c.mech == Mech::bearer ? OAuthBearer(r.host, r.port, token) : XOAuth2(token);
    std::vector<std::string> log = {"CAPA"};
    if (c.longToken) {
      log.push_back("AUTH " + name);
      if (c.ending != Ending::authRefused) log.push_back(response);
    } else {
      log.push_back("AUTH " + name + " " + response);
    }
    if (c.ending == Ending::ok) log.insert(log.end(), {"CAPA", "UIDL", "TOP 1 125", "QUIT"});
    // On failure nothing may follow the SASL exchange: no QUIT, and no try with XOAUTH2 where both
    // mechanisms were offered.
    if (c.ending == Ending::refusedJson || c.ending == Ending::secondChallenge) log.push_back(answer);
    EXPECT_EQ(r.log, log) << c.name;
    EXPECT_TRUE(r.errors.empty()) << c.name << ": " << (r.errors.empty() ? "" : r.errors.front());
    // RFC 2449's limit holds for every command; only the response line of
    // the continuation path may be longer.
    for (const std::string& line : r.log) {
      // The 2 counts the CRLF, which the log leaves out. With a short token the response is part
      // of the AUTH line, so that line is still measured.
      if (line != response) {
        EXPECT_LE(line.size() + 2, 255u) << c.name;
      }
    }
    if (c.ending == Ending::ok) {
      EXPECT_EQ(r.run.status, 0) << c.name << r.run.err;
      EXPECT_EQ(r.run.out, "uid-a\n") << c.name;
      EXPECT_NE(r.run.err.find("  bearer:                  TRUE\n"), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(r.run.status, 10) << c.name;
      EXPECT_EQ(r.run.out, "") << c.name;
      EXPECT_EQ(r.run.err, "Reason: " + c.reason + "\n" + kLoginFailed) << c.name;
    }
    // Checked for every ending, so it covers the verbose traces as well as the server reply that
    // repeats the token.
    EXPECT_EQ(r.run.err.find(token), std::string::npos) << c.name;
  }
}

// A bearer token must not end up in a password login: the greeting invites APOP and the second
// case offers USER, yet CAPA stays the only command.
TEST(ScriptedBearer, NoUsableMechanismEndsWith10NamingTheOffer) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"CAPA", "TOP", "UIDL", "SASL PLAIN LOGIN CRAM-MD5"}, "PLAIN LOGIN CRAM-MD5"},
      {{"CAPA", "TOP", "UIDL", "USER"}, "none"},
      {{}, "none"},  // CAPA refused
  };
  // An empty `capa` stands for a refused CAPA, which must be reported like a list without a SASL
  // line.
  for (const auto& [capa, offered] : cases) {
    TScript s;
    s.Tls().Line("+OK ready <1.2@host>").Expect("CAPA");
    if (capa.empty()) s.Line("-ERR no CAPA");
    else s.Line("+OK").Data(capa);
    const TScripted r = RunAgainst(std::move(s), {"--bearer"}, kShortToken);
    EXPECT_EQ(r.run.status, 10) << offered;
    EXPECT_EQ(r.run.err, "Reason: the server offers no OAUTHBEARER or XOAUTH2 login (SASL mechanisms offered: " +
                             offered + ")\n" + kLoginFailed);
    EXPECT_EQ(r.log, std::vector<std::string>{"CAPA"}) << offered;  // no APOP, USER or AUTH
  }
}

// The refusal comes after CAPA, when a mechanism is available, but before AUTH. The tab separates
// no fields, yet is refused by the same rule.
TEST(ScriptedBearer, ControlBytesInTokenOrUserAreNeverSent) {
  // 0x01 would end a field of the client response early.
  // clang-format off
  for (const std::string& token : {std::string("tok\x01" "auth=x"), std::string("tok\tx")}) {
    // clang-format on
    TScript s;
    s.Tls().Line("+OK ready").Expect("CAPA").Line("+OK").Data({"CAPA", "TOP", "UIDL", "SASL OAUTHBEARER"});
    const TScripted r = RunAgainst(std::move(s), {"--bearer"}, token);
    EXPECT_EQ(r.run.status, 10);
    EXPECT_EQ(r.run.err, "Reason: the token or the user name holds a control character\n" + kLoginFailed);
    EXPECT_EQ(r.log, std::vector<std::string>{"CAPA"});
  }
}

// Judging by the first list would end in "no OAUTHBEARER or XOAUTH2 login", so success proves that
// CAPA was asked again under TLS and the old list dropped.
TEST(ScriptedBearer, Port110ReadsTheSaslLineAfterStls) {
  // Before STLS the server offers no bearer mechanism; after it, XOAUTH2.
  TScript s;
  // clang-format off
  s.Line("+OK ready")
      .Expect("CAPA").Line("+OK").Data({"CAPA", "TOP", "UIDL", "STLS", "SASL PLAIN"})
      .Expect("STLS").Line("+OK").Tls()
      .Expect("CAPA").Line("+OK").Data({"CAPA", "TOP", "UIDL", "SASL PLAIN XOAUTH2"})
      .Expect("AUTH XOAUTH2 " + XOAuth2(kShortToken)).Line("+OK")
      .Expect("CAPA").Line("+OK").Data({"TOP", "UIDL"})
      .Expect("UIDL").Line("+OK").Data({"1 secure"})
      .Expect("TOP 1 125").Line("+OK").Data(Message("s", "b"))
      .Expect("QUIT").Line("+OK");
  // clang-format on
  if (!CanBindPort(110)) GTEST_SKIP() << "binding port 110 needs root";
  TScriptServer server(std::move(s));
  ASSERT_TRUE(server.Start("", 110)) << "no free 127.0.0.N:110";
  // The token takes the password's place in the login argument. The CA file is needed here too,
  // for the TLS that STLS starts.
  const TRun r = RunTrawlbox({"-l", server.Host() + ",u," + kShortToken + ",110", "--bearer"},
                             {"SSL_CERT_FILE=" + test::TTestCa::Instance().CaFile()});
  server.Finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "secure\n");
  for (const std::string& e : server.Errors()) ADD_FAILURE() << e;
}

}  // namespace
}  // namespace trawlbox::e2e
