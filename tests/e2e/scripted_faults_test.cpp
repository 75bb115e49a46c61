// The binary against the scripted server of tests/support, for the replies
// and faults a real server never makes: broken connections, refusals,
// capability lists, certificates, TOP line counts.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/scripted_support.h"
#include "tests/support/script_server.h"
#include "tests/support/test_ca.h"

namespace trawlbox::e2e {
namespace {

using test::TCertKind;
using test::TScript;
using test::TScriptServer;

// Each test builds a script of expected client commands and canned replies, runs the client
// against it, then checks exit status, output and the reason line printed with the exit block.
// Opening() supplies the steps up to the UID listing, so a test built on it adds just what follows
// from TOP on. RunAgainst starts the server, runs the client and returns its result with the
// command log and the script's errors. Tests that need a fixed port or must watch output while the
// client runs drive TScriptServer themselves. The constants here are the exit blocks that ReasonOf
// is given to pick out the reason text.
const std::string kLost = ExitMessage("Connection to POP server lost.");
const std::string kNoMatch = ExitMessage("No matching message found. ");
const std::string kDeleteFailed = ExitMessage("Unable to delete message from POP server.");
const std::string kLoginFailed = ExitMessage(
    "Login to mailbox failed. Check --login parameters.\n"
    "Also use --verbose to verify parameters were parsed properly.");

// Compares whole lines, so "DELE 2" is not found in a logged "DELE 20". Position in the log does
// not count.
bool Sent(const TScripted& r, const std::string& line) {
  for (const std::string& l : r.log)
    if (l == line) return true;
  return false;
}

// The first message does not match, so the search goes on to TOP 2 and meets the closed connection
// there. The result must be 23, not the status 1 of a search that read everything and found
// nothing.
TEST(ScriptedConnectionLost, DuringSearchIsNotNoMatch) {
  TScript s = Opening();
  // clang-format off
  s.Expect("TOP 1 125").Line("+OK").Data(Message("first", "nothing here"))
      .Expect("TOP 2 125").Close();
  // clang-format on
  const TScripted r = RunAgainst(std::move(s), {"needle"});
  EXPECT_EQ(r.run.status, 23);
  EXPECT_EQ(r.run.out, "");
  EXPECT_EQ(ReasonOf(r.run.err, kLost), "connection closed by the server during TOP 2 125");
  // The streamed front() is evaluated only when the expectation fails, that is when errors has an
  // element, so an empty vector is never read.
  EXPECT_TRUE(r.errors.empty()) << r.errors.front();
}

// The second reply is sent raw and breaks off inside the Subject header, without the line holding
// a single dot that ends a POP3 multi-line reply. The half message must count as a loss and not be
// searched as if it were complete.
TEST(ScriptedConnectionLost, InsideAReplyAfterAMatchWithRangeAll) {
  TScript s = Opening();
  // clang-format off
  s.Expect("TOP 1 125").Line("+OK").Data(Message("first", "a needle"))
      .Expect("TOP 2 125").Send("+OK\r\nFrom: a@example.org\r\nSubject: cut").Close();
  // clang-format on
  const TScripted r = RunAgainst(std::move(s), {"--range", "all", "needle"});
  EXPECT_EQ(r.run.status, 23);
  EXPECT_EQ(r.run.out, "uid-a\n");  // printed before the loss, and kept
  EXPECT_EQ(ReasonOf(r.run.err, kLost), "connection closed by the server during TOP 2 125");
}

// Both actions read the message with TOP before acting on it. A loss at that point is therefore 23
// for delete too, not the 17 of a failed deletion, and no DELE may have gone out.
TEST(ScriptedConnectionLost, DuringViewAndBeforeDele) {
  for (const char* action : {"view", "delete"}) {
    TScript s = Opening();
    s.Expect("TOP 2 125").Close();
    const TScripted r = RunAgainst(std::move(s), {"--action", action, "uid-b"});
    EXPECT_EQ(r.run.status, 23) << action;
    EXPECT_EQ(r.run.out, "");
    EXPECT_EQ(ReasonOf(r.run.err, kLost), "connection closed by the server during TOP 2 125");
    EXPECT_FALSE(Sent(r, "DELE 2"));
  }
}

// With no search words an empty message still matches, so the refused message is printed and the
// run ends with 0.
TEST(ScriptedTop, RefusedTopIsAnEmptyMessageNotALoss) {
  TScript s = Opening();
  // clang-format off
  s.Expect("TOP 1 125").Line("-ERR no such message")
      .Expect("QUIT").Line("+OK bye");
  // clang-format on
  const TScripted r = RunAgainst(std::move(s), {});
  EXPECT_EQ(r.run.status, 0) << r.run.err;
  EXPECT_EQ(r.run.out, "uid-a\n");
  EXPECT_TRUE(r.errors.empty());
}

TEST(ScriptedTop, LineCountFollowsMaxsize) {
  // The count is 12.5 lines per unit of --maxsize with the fraction cut toward zero: 3 gives 37.5
  // and so 37, 1 gives 12, and -1 gives -12 rather than -13. The value 10 gives the same 125 that
  // the other tests see without the option.
  const std::pair<const char*, const char*> cases[] = {
      {"10", "TOP 1 125"}, {"3", "TOP 1 37"}, {"1", "TOP 1 12"}, {"0", "TOP 1 0"}, {"-1", "TOP 1 -12"}};
  for (const auto& [maxsize, top] : cases) {
    TScript s = Opening();
    s.Expect(top).Line("+OK").Data(Message("hello", "world")).Expect("QUIT").Line("+OK");
    const TScripted r = RunAgainst(std::move(s), {"--maxsize", maxsize});
    EXPECT_EQ(r.run.status, 0) << maxsize << r.run.err;
    EXPECT_TRUE(r.errors.empty()) << maxsize << ": " << (r.errors.empty() ? "" : r.errors.front());
  }
}

// Without --range the search stops at the first match, so QUIT must follow TOP 1 although the
// mailbox has a second message. A refused QUIT leaves the status at 0 here because nothing was
// marked for deletion; after a DELE the same refusal gives 17.
TEST(ScriptedTop, RangeFirstFetchesNoLaterMessage) {
  TScript s = Opening();
  // clang-format off
  s.Expect("TOP 1 125").Line("+OK").Data(Message("hello", "world"))
      .Expect("QUIT").Line("-ERR the answer to QUIT is not looked at");
  // clang-format on
  const TScripted r = RunAgainst(std::move(s), {"world"});
  EXPECT_EQ(r.run.status, 0);
  EXPECT_EQ(r.run.out, "uid-a\n");
  EXPECT_EQ(r.log.back(), "QUIT");
}

TEST(ScriptedTop, RangeAllWritesEachUidWhileTheSearchGoesOn) {
  TScript s = Opening();
  // clang-format off
  s.Expect("TOP 1 125").Line("+OK").Data(Message("hello", "world"))
      .Expect("TOP 2 125").Stall(3000).Line("+OK").Data(Message("hello", "world"))
      .Expect("QUIT").Line("+OK");
  // clang-format on
  TScriptServer server(std::move(s));
  ASSERT_TRUE(server.Start());
  TChild child;
  // The certificate variable makes the client trust the test CA that signs the server's
  // certificate. kOneAtATime keeps it from sending TOP commands ahead of the replies, so TOP 2
  // goes out after message 1 has been read.
  ASSERT_TRUE(child.Start({"-l", server.Host() + ",u,p," + server.PortText(), "--range", "all"},
                          {"SSL_CERT_FILE=" + test::TTestCa::Instance().CaFile(), kOneAtATime}));
  // The first UID arrives while the server still holds back the second reply.
  EXPECT_TRUE(child.WaitForOutput("uid-a\n", 2500));
  const TRun r = child.Finish();
  server.Finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "uid-a\nuid-b\n");
}

// A connection closed during DELE counts as a failed deletion with 17, not as the general loss
// with 23.
TEST(ScriptedDelete, RefusedOrBrokenDeleEndsWith17) {
  for (int variant = 0; variant < 2; ++variant) {
    TScript s = Opening();
    // The script stops at an open Expect, and the variant then adds either a refusal or a hang-up
    // as the answer to DELE.
    s.Expect("TOP 1 125").Line("+OK").Data(Message("hello", "world")).Expect("DELE 1");
    if (variant == 0) s.Line("-ERR mailbox locked");
    else s.Close();
    const TScripted r = RunAgainst(std::move(s), {"-d", "uid-a"});
    EXPECT_EQ(r.run.status, 17) << variant;
    EXPECT_EQ(r.run.out, "");
    EXPECT_EQ(ReasonOf(r.run.err, kDeleteFailed), variant == 0 ? "server refused DELE 1: -ERR mailbox locked"
                                                               : "connection closed by the server during DELE 1");
    EXPECT_FALSE(Sent(r, "QUIT"));  // no QUIT: the server deletes nothing
  }
}

// In POP3, DELE just marks a message and the server removes it when it handles QUIT. An accepted
// DELE is therefore no success yet, and the client has to wait for the answer to QUIT and report
// 17 unless it is +OK.
TEST(ScriptedDelete, QuitNotAnsweredOkEndsWith17) {
  for (int variant = 0; variant < 2; ++variant) {
    TScript s = Opening();
    // clang-format off
    s.Expect("TOP 2 125").Line("+OK").Data(Message("hello", "world"))
        .Expect("DELE 2").Line("+OK marked").Expect("QUIT");
    // clang-format on
    if (variant == 0) s.Line("-ERR could not expunge");
    else s.Close();
    const TScripted r = RunAgainst(std::move(s), {"--action", "delete", "uid-b"});
    EXPECT_EQ(r.run.status, 17) << variant;
    EXPECT_EQ(ReasonOf(r.run.err, kDeleteFailed), variant == 0 ? "server refused QUIT: -ERR could not expunge"
                                                               : "connection closed by the server during QUIT");
  }
}

TEST(ScriptedDelete, AcceptedDeleAndQuitEndWith0) {
  // Two messages share one UID, and the script allows a TOP and a DELE for number 1 alone, so
  // deleting both or the second would break it.
  TScript s = Opening({"CAPA", "TOP", "UIDL"}, {"1 dup", "2 dup"});
  // clang-format off
  s.Expect("TOP 1 125").Line("+OK").Data(Message("hello", "world"))
      .Expect("DELE 1").Line("+OK").Expect("QUIT").Line("+OK");
  // clang-format on
  const TScripted r = RunAgainst(std::move(s), {"-d", "dup"});  // the first of two
  EXPECT_EQ(r.run.status, 0) << r.run.err;
  EXPECT_EQ(r.run.out, "");
  EXPECT_EQ(r.run.err, "");
  EXPECT_TRUE(r.errors.empty());
}

// The expected status also steers the script: it decides whether a UIDL step and the final TOP and
// QUIT are added. A new case needs a status that fits how far its session gets.
struct TSessionCase {
  const char* name;
  std::vector<std::string> capa;  // after login; empty: CAPA refused
  // An empty vector already stands for a refusal, so a mailbox without messages is written as the
  // single entry "(empty)", which the loop turns into an accepted listing with no lines.
  std::vector<std::string> uidl;  // empty: UIDL refused
  int status;
  std::string err;     // the exit block
  std::string reason;  // the reason line's text, empty for none
};

TEST(ScriptedSession, CapabilitiesAndUidList) {
  // Capability names match in any letter case but as whole lines, so "TOP 10" and "UIDL " with its
  // trailing space do not count. UIDL is checked before TOP, which is why a server with neither
  // ends with 11 and not 15. Listing lines are split at every single space: "1  x" gives "1", an
  // empty field and "x", hence three fields.
  const TSessionCase cases[] = {
      {"MixedCase", {"Uidl", "Top"}, {"1 x"}, 0, "", ""},
      {"TopWithParameter",
       {"UIDL", "TOP 10"},
       {"1 x"},
       15,
       ExitMessage("POP2 server must support TOP command."),
       "CAPA lists no TOP line; it lists \"UIDL\", \"TOP 10\""},
      {"UidlTrailingSpace",
       {"UIDL ", "TOP"},
       {"1 x"},
       11,
       ExitMessage("POP3 Server must support the CAPA and UIDL commands."),
       "CAPA lists no UIDL line; it lists \"UIDL \", \"TOP\""},
      {"Neither",
       {"USER"},
       {"1 x"},
       11,
       ExitMessage("POP3 Server must support the CAPA and UIDL commands."),
       "CAPA lists no UIDL line; it lists \"USER\""},
      {"CapaRefused",
       {},
       {"1 x"},
       11,
       ExitMessage("POP3 Server must support the CAPA and UIDL commands."),
       "server refused CAPA: -ERR no"},
      {"UidlRefused",
       {"UIDL", "TOP"},
       {},
       12,
       ExitMessage("UIDL command to POP server failed."),
       "server refused UIDL: -ERR no"},
      {"ThreeFields",
       {"UIDL", "TOP"},
       {"1 x", "2 y z"},
       20,
       ExitMessage("POP UIDL command returned something unexpected: 2 y z"),
       "line 2 of the UIDL listing has 3 space-separated fields, not a message number and a UID"},
      {"TwoSpaces",
       {"UIDL", "TOP"},
       {"1  x"},
       20,
       ExitMessage("POP UIDL command returned something unexpected: 1  x"),
       "line 1 of the UIDL listing has 3 space-separated fields, not a message number and a UID"},
      {"EmptyMailbox", {"UIDL", "TOP"}, {"(empty)"}, 1, kNoMatch, ""},
  };
  for (const TSessionCase& c : cases) {
    // The CAPA before login gets the same good answer in every case; the case's own list goes to
    // the CAPA after login.
    TScript s;
    // clang-format off
    s.Tls().Line("+OK ready")
        .Expect("CAPA").Line("+OK").Data(kCapa)
        .Expect("USER u").Line("+OK").Expect("PASS p").Line("+OK")
        .Expect("CAPA");
    // clang-format on
    if (c.capa.empty()) {
      s.Line("-ERR no");
    } else {
      s.Line("+OK").Data(c.capa);
      // Statuses 11 and 15 are decided by the CAPA reply, so the client must stop before it sends
      // UIDL.
      if (c.status != 11 && c.status != 15) {
        s.Expect("UIDL");
        if (c.uidl.empty()) s.Line("-ERR no");
        else if (c.uidl.front() == "(empty)") s.Line("+OK").Data({});
        else s.Line("+OK").Data(c.uidl);
      }
    }
    // A successful case has no search words, so its first message matches and the session ends
    // after one TOP.
    if (c.status == 0) s.Expect("TOP 1 125").Line("+OK").Data(Message("s", "b")).Expect("QUIT").Line("+OK");
    const TScripted r = RunAgainst(std::move(s), {});
    EXPECT_EQ(r.run.status, c.status) << c.name;
    // With no reason expected the whole error output is compared, so a stray reason line would
    // fail the case.
    if (c.reason.empty()) {
      EXPECT_EQ(r.run.err, c.err) << c.name;
    } else {
      EXPECT_EQ(ReasonOf(r.run.err, c.err), c.reason) << c.name << ": " << r.run.err;
    }
    EXPECT_TRUE(r.errors.empty()) << c.name << ": " << (r.errors.empty() ? "" : r.errors.front());
  }
}

TEST(ScriptedTls, CertificatesTheClientMustReject) {
  for (TCertKind kind : {TCertKind::WrongName, TCertKind::Untrusted}) {
    TScript s;
    // The steps after the handshake are there to catch a client that accepts the certificate: it
    // would go on to send CAPA, and the log would not be empty.
    s.Tls(kind).Line("+OK ready").Expect("CAPA").Line("+OK").Data(kCapa);
    const TScripted r = RunAgainst(std::move(s), {"anything"});
    EXPECT_EQ(r.run.status, 10);
    // These are OpenSSL's own texts for the two verification errors. The first speaks of an IP
    // address because the client is given the server's address, not a host name.
    const std::string verify =
        kind == TCertKind::WrongName ? "IP address mismatch" : "unable to get local issuer certificate";
    EXPECT_NE(ReasonOf(r.run.err, kLoginFailed).find("certificate of " + r.host + " not accepted: " + verify),
              std::string::npos)
        << r.run.err;
    EXPECT_TRUE(r.log.empty());  // not even CAPA went out
  }
}

TEST(ScriptedTls, Port110WithoutStlsLogsInInPlainText) {
  // Port 110 starts plain; without STLS on offer the login goes in clear.
  TScript s;
  // clang-format off
  s.Line("+OK ready")
      .Expect("CAPA").Line("+OK").Data(kCapa)
      .Expect("USER u").Line("+OK").Expect("PASS p").Line("+OK")
      .Expect("CAPA").Line("+OK").Data(kCapa)
      .Expect("UIDL").Line("+OK").Data({"1 plain"})
      .Expect("TOP 1 125").Line("+OK").Data(Message("s", "b"))
      .Expect("QUIT").Line("+OK");
  // clang-format on
  if (!CanBindPort(110)) GTEST_SKIP() << "binding port 110 needs root";
  TScriptServer server(std::move(s));
  ASSERT_TRUE(server.Start("", 110)) << "no free 127.0.0.N:110";
  // No CA file is passed, as this session never starts TLS. The listing has a single message, so
  // there is no second TOP that could be sent ahead.
  const TRun r = RunTrawlbox({"-l", server.Host() + ",u,p,110"});
  server.Finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "plain\n");
  EXPECT_TRUE(server.Errors().empty());
}

// The refused APOP leads to a second connection, which starts in plain text again, so STLS and the
// CAPA after it must be repeated before USER and PASS. The second greeting carries no time stamp,
// which APOP would need for its digest.
TEST(ScriptedTls, Port110WithStlsUpgradesBeforeLogin) {
  TScript s;
  // clang-format off
  s.Line("+OK ready <1.2@host>")
      .Expect("CAPA").Line("+OK").Data({"CAPA", "TOP", "UIDL", "STLS"})
      .Expect("STLS").Line("+OK begin").Tls()
      .Expect("CAPA").Line("+OK").Data(kCapa)
      // clang-format on
      // APOP of "<1.2@host>" + "p"
      .Expect("APOP u 86b78c233eafac8ded7708aca9d5fa3a")
      .Line("-ERR wrong digest?")
      .Connection()
      .Line("+OK again")
      .Expect("CAPA")
      .Line("+OK")
      .Data({"CAPA", "TOP", "UIDL", "STLS"})
      .Expect("STLS")
      .Line("+OK")
      .Tls()
      .Expect("CAPA")
      .Line("+OK")
      .Data(kCapa)
      .Expect("USER u")
      .Line("+OK")
      .Expect("PASS p")
      .Line("+OK")
      .Expect("CAPA")
      .Line("+OK")
      .Data(kCapa)
      .Expect("UIDL")
      .Line("+OK")
      .Data({"1 secure"})
      .Expect("TOP 1 125")
      .Line("+OK")
      .Data(Message("s", "b"))
      .Expect("QUIT")
      .Line("+OK");
  if (!CanBindPort(110)) GTEST_SKIP() << "binding port 110 needs root";
  TScriptServer server(std::move(s));
  ASSERT_TRUE(server.Start("", 110)) << "no free 127.0.0.N:110";
  // Without the test CA the certificate shown after STLS would not verify, and the login would end
  // before any credentials were sent.
  const TRun r =
      RunTrawlbox({"-l", server.Host() + ",u,p,110"}, {"SSL_CERT_FILE=" + test::TTestCa::Instance().CaFile()});
  server.Finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "secure\n");
  for (const std::string& e : server.Errors()) ADD_FAILURE() << e;
}

}  // namespace
}  // namespace trawlbox::e2e
