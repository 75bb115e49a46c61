// The reason line of each failure outside the tool, the binary against the
// scripted server: one row per cause, with its exit code and a piece of the
// expected reason. Standard error is always the one reason line and then
// the unchanged exit block.
#include <string>
#include <utility>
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

// The exit blocks are compared as whole text: the last test expects standard error to equal the
// reason line plus kLost, with nothing between or after. A change of wording in the program has to
// be repeated here.
const std::string kLoginFailed = ExitMessage(
    "Login to mailbox failed. Check --login parameters.\n"
    "Also use --verbose to verify parameters were parsed properly.");
const std::string kNoCapa = ExitMessage("POP3 Server must support the CAPA and UIDL commands.");
const std::string kNoTop = ExitMessage("POP2 server must support TOP command.");
const std::string kUidlFailed = ExitMessage("UIDL command to POP server failed.");
const std::string kLost = ExitMessage("Connection to POP server lost.");
const std::string kDeleteFailed = ExitMessage("Unable to delete message from POP server.");

// Implicit TLS up to the greeting and the first CAPA.
TScript Greeted(const std::string& greeting = "+OK ready") {
  TScript s;
  // Tls() has to come before the greeting, as the handshake precedes any POP3 text. This CAPA is
  // the one before login; scripts that go past PASS expect a second one.
  s.Tls().Line(greeting).Expect("CAPA").Line("+OK").Data(kCapa);
  return s;
}

// The opening dialogue and then the first TOP answered by `bytes`.
TScript TopAnswer(std::string bytes) {
  TScript s = Opening();
  // The bytes go out as given, so the caller supplies the status line, the CRLFs and the closing
  // dot line, or leaves the end out on purpose.
  s.Expect("TOP 1 125").Send(std::move(bytes));
  return s;
}

std::string Repeat(std::string_view piece, std::size_t times) {
  std::string all;
  // Reserving up front matters for the 64 MiB replies, which would otherwise be copied repeatedly
  // as the string grows.
  all.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) all += piece;
  return all;
}

// A refused PASS with `code` in brackets.
TScript PassRefused(const std::string& text) {
  TScript s = Greeted();
  // `text` is the complete reply line, "-ERR" included, and the dialogue ends with it.
  s.Expect("USER u").Line("+OK").Expect("PASS p").Line(text);
  return s;
}

// Rows fill this by position, so the order of the fields is part of every row; a new field belongs
// at the end with a default, like port110.
struct TReasonCase {
  const char* name;
  // Moved into the server when the row runs, so a row can be played only once.
  TScript script;
  // Added after the -l option that the loop builds; empty for failures that need no further
  // arguments.
  std::vector<std::string> args;
  int status;
  std::string exitBlock;
  std::string reason;  // "{host}" stands for the server's address, "{port}" for its port
  // On port 110 the session starts in plain text and asks for TLS with STLS; on other ports TLS
  // starts with the first byte.
  bool port110 = false;
};

std::string Filled(std::string text, const std::string& host, const std::string& port) {
  for (auto [key, value] : {std::pair<std::string, std::string>{"{host}", host}, {"{port}", port}}) {
    // Each search starts again at the front of the text, so a value that contained its own key
    // would loop for ever. With host "h", "certificate of {host} not accepted (name checked:
    // {host})" has both places replaced in two rounds.
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  }
  return text;
}

TEST(ScriptedReasons, EveryCauseNamesItself) {
  std::vector<TReasonCase> cases;
  // One row a cause, kept as written: the scripts read as dialogues.
  // clang-format off
  cases.push_back({"GreetingRefused", [] { TScript s; s.Tls().Line("-ERR too busy"); return s; }(), {}, 10,
                   kLoginFailed, "server greeting is not +OK: -ERR too busy"});
  // There is no Tls() step, so the greeting arrives where the client expects a TLS record, which
  // OpenSSL reports as a wrong version number.
  cases.push_back({"NotTls", [] { TScript s; s.Line("+OK plain text only").Stall(500); return s; }(), {}, 10,
                   kLoginFailed,
                   "TLS handshake with {host} failed: wrong version number; the server seems to answer in plain text "
                   "(trawlbox speaks TLS from the first byte on every port but 110)"});
  // The script ends with the handshake: the client must reject the certificate before it reads a
  // greeting. The address it connected to is the name checked, hence a mismatch of IP address and
  // not of host name.
  cases.push_back({"WrongName", [] { TScript s; s.Tls(TCertKind::WrongName); return s; }(), {}, 10, kLoginFailed,
                   "certificate of {host} not accepted: IP address mismatch (name checked: {host}); the certificate "
                   "names wrong.example.invalid, 192.0.2.7"});
  // The list of names is cut after three: with five in the certificate, the reason shows three and
  // "and 2 more".
  cases.push_back({"ManyNames", [] { TScript s; s.Tls(TCertKind::ManyNames); return s; }(), {}, 10, kLoginFailed,
                   "IP address mismatch (name checked: {host}); the certificate names one.example.invalid, "
                   "two.example.invalid, 192.0.2.7 and 2 more"});
  cases.push_back({"Expired", [] { TScript s; s.Tls(TCertKind::Expired); return s; }(), {}, 10, kLoginFailed,
                   "certificate has expired (name checked: {host}); it is valid until 2020-01-02 03:04:05 UTC"});
  cases.push_back({"NotYetValid", [] { TScript s; s.Tls(TCertKind::NotYetValid); return s; }(), {}, 10,
                   kLoginFailed,
                   "certificate is not yet valid (name checked: {host}); it is valid from 2099-01-02 03:04:05 UTC"});
  // The run trusts only the test CA through SSL_CERT_FILE, and this certificate does not chain to
  // it.
  cases.push_back({"UnknownIssuer", [] { TScript s; s.Tls(TCertKind::Untrusted); return s; }(), {}, 10,
                   kLoginFailed,
                   "not accepted: unable to get local issuer certificate (name checked: {host}); "
                   "SSL_CERT_FILE can name a file of trusted CA certificates"});
  cases.push_back({"StlsRefused",
                   [] {
                     TScript s;
                     // The capability list has to offer STLS, since the client is expected to ask
                     // for it before any login command. The refusal must end the run: no USER step
                     // follows.
                     s.Line("+OK ready").Expect("CAPA").Line("+OK").Data({"STLS", "USER"}).Expect("STLS").Line(
                         "-ERR [SYS/TEMP] no TLS today");
                     return s;
                   }(),
                   {}, 10, kLoginFailed,
                   "server refused STLS: -ERR [SYS/TEMP] no TLS today (temporary server problem: try later)", true});
  // USER is quoted with its argument, while the PASS rows below expect "refused PASS:" with
  // nothing between, which keeps the password out of standard error.
  cases.push_back({"UserRefused",
                   [] {
                     TScript s = Greeted();
                     s.Expect("USER u").Line("-ERR no such user");
                     return s;
                   }(),
                   {}, 10, kLoginFailed, "server refused USER u: -ERR no such user"});
  cases.push_back({"PassRefusedAuth", PassRefused("-ERR [AUTH] Authentication failed."), {}, 10, kLoginFailed,
                   "server refused PASS: -ERR [AUTH] Authentication failed. (user name or password refused)"});
  cases.push_back({"LoginDelay", PassRefused("-ERR [LOGIN-DELAY] Logins must be at least 1 minute apart"), {}, 10,
                   kLoginFailed,
                   "server refused PASS: -ERR [LOGIN-DELAY] Logins must be at least 1 minute apart (the server "
                   "allows a new login only after a delay: try later)"});
  cases.push_back({"InUse", PassRefused("-ERR [IN-USE] Mailbox locked"), {}, 10, kLoginFailed,
                   "-ERR [IN-USE] Mailbox locked (another session holds the mailbox)"});
  // The lower-case code must get the same explanation as an upper-case one, yet be quoted as the
  // server sent it.
  cases.push_back({"SysPerm", PassRefused("-ERR [sys/perm] disk broken"), {}, 10, kLoginFailed,
                   "-ERR [sys/perm] disk broken (permanent server problem)"});
  cases.push_back({"UnknownCodeGetsNoWords", PassRefused("-ERR [XYZ] odd"), {}, 10, kLoginFailed,
                   "server refused PASS: -ERR [XYZ] odd"});
  // Control bytes and bytes outside ASCII must come out as \xNN in upper-case hex, so that a
  // server cannot send escape sequences to the user's terminal.
  cases.push_back({"ServerBytesShownSafely", PassRefused("-ERR \x1b[31mred\x7f \xff"), {}, 10, kLoginFailed,
                   "server refused PASS: -ERR \\x1B[31mred\\x7F \\xFF"});
  cases.push_back({"CapaRefused",
                   [] {
                     TScript s = Greeted();
                     // The CAPA before login succeeds and the one after PASS is refused, which
                     // moves the exit code from 10 to 11.
                     s.Expect("USER u").Line("+OK").Expect("PASS p").Line("+OK").Expect("CAPA").Line("-ERR no CAPA");
                     return s;
                   }(),
                   {}, 11, kNoCapa, "server refused CAPA: -ERR no CAPA"});
  cases.push_back({"CapaWithoutUidl", Opening({"USER", "TOP", "SASL PLAIN"}), {}, 11, kNoCapa,
                   "CAPA lists no UIDL line; it lists \"USER\", \"TOP\", \"SASL PLAIN\""});
  cases.push_back({"CapaWithoutTop", Opening({"UIDL"}), {}, 15, kNoTop, "CAPA lists no TOP line; it lists \"UIDL\""});
  cases.push_back({"UidlRefused",
                   [] {
                     // Spelled out step by step because Opening() already includes a successful
                     // UIDL answer.
                     TScript s = Greeted();
                     s.Expect("USER u").Line("+OK").Expect("PASS p").Line("+OK").Expect("CAPA").Line("+OK").Data(
                         kCapa);
                     s.Expect("UIDL").Line("-ERR [SYS/TEMP] index rebuilding");
                     return s;
                   }(),
                   {}, 12, kUidlFailed,
                   "server refused UIDL: -ERR [SYS/TEMP] index rebuilding (temporary server problem: try later)"});
  cases.push_back({"ClosedDuringTop", [] { TScript s = Opening(); s.Expect("TOP 1 125").Close(); return s; }(), {},
                   23, kLost, "connection closed by the server during TOP 1 125"});
  cases.push_back({"ResetDuringTop",
                   [] {
                     TScript s = Opening();
                     // Part of the reply is sent before the reset, so the break falls inside the
                     // message; the reason must say "reset", not "closed" as in the row above.
                     s.Expect("TOP 1 125").Send("+OK\r\nFrom: a@b\r\n").Reset();
                     return s;
                   }(),
                   {}, 23, kLost, "connection reset by the server during TOP 1 125"});
  // 67108864 + 1000 bytes with no line end: the limit has to act while the line is still being
  // read, not once it is complete.
  cases.push_back({"LineTooLong", TopAnswer("+OK\r\n" + std::string(64u * 1024 * 1024 + 1000, 'x')), {}, 23, kLost,
                   "a line passed the line length limit of 67108864 bytes in the reply to TOP 1 125"});
  // A view of a message whose reply passes a limit ends as a lost connection
  // (a find skips it: scripted_search_test).
  cases.push_back({"ReplyTooLarge", TopAnswer("+OK\r\n" + Repeat(std::string(1023, 'y') + "\r\n", 65537) + ".\r\n"),
                   {"-v", "uid-a"}, 23, kLost, "the reply to TOP 1 125 passed the reply size limit of 67108864 bytes"});
  // 2097153 lines of 3 bytes are 6291459 bytes, far below the size limit, so only the line count
  // can trip. The row above is the reverse: 65537 lines of 1025 bytes make 67175425 bytes with few
  // lines.
  cases.push_back({"TooManyLines", TopAnswer("+OK\r\n" + Repeat("x\r\n", 2u * 1024 * 1024 + 1) + ".\r\n"),
                   {"-v", "uid-a"}, 23, kLost, "the reply to TOP 1 125 passed the line count limit of 2097152 lines"});
  cases.push_back({"DeleRefused",
                   [] {
                     TScript s = Opening();
                     // The client reads the message with TOP before it deletes, so the script must
                     // answer that first.
                     s.Expect("TOP 1 125").Line("+OK").Data(Message("s", "b")).Expect("DELE 1").Line(
                         "-ERR [IN-USE] locked");
                     return s;
                   }(),
                   {"-d", "uid-a"}, 17, kDeleteFailed,
                   "server refused DELE 1: -ERR [IN-USE] locked (another session holds the mailbox)"});
  // clang-format on

  for (TReasonCase& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptServer server(std::move(c.script));
    if (c.port110) {
      // A failed ASSERT leaves the whole test, so the rows after this one do not run either.
      ASSERT_TRUE(server.Start("", 110)) << "binding port 110 needs root";
    } else {
      ASSERT_TRUE(server.Start());
    }
    // The user u and password p are the ones the scripts expect in "USER u" and "PASS p".
    std::vector<std::string> args = {"-l", server.Host() + ",u,p," + server.PortText()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const TRun r = RunTrawlbox(args, {"SSL_CERT_FILE=" + test::TTestCa::Instance().CaFile()});
    server.Finish();
    EXPECT_EQ(r.status, c.status);
    const std::string reason = ReasonOf(r.err, c.exitBlock);
    EXPECT_NE(reason.find(Filled(c.reason, server.Host(), server.PortText())), std::string::npos)
        << "standard error: " << r.err.substr(0, 600);
    // ReasonOf returns the text without its "Reason: " prefix; the 8 puts that back. The line may
    // hold 300 bytes, which leaves 292 for the reason itself.
    EXPECT_LE(reason.size() + 8, 300u);
    EXPECT_EQ(r.err.find("86b78c233eafac8ded7708aca9d5fa3a"), std::string::npos);  // never the APOP digest
  }
}

// Failures before any server answers: a name that does not resolve, and a
// port where nothing listens.
TEST(ScriptedReasons, ResolutionAndRefusedConnect) {
  // The .invalid domain is reserved and never resolves. Only the start of the reason is compared,
  // as the rest is the resolver's own wording.
  TRun r = RunTrawlbox({"-l", "no-such-host.invalid,u,p,995", "x"});
  EXPECT_EQ(r.status, 10);
  EXPECT_NE(ReasonOf(r.err, kLoginFailed).find("host name \"no-such-host.invalid\" not resolved: "), std::string::npos)
      << r.err;

  // The server is started only to obtain a port. The braces matter: with parentheses this would
  // declare a function.
  TScriptServer server{TScript()};
  ASSERT_TRUE(server.Start());
  const std::string host = server.Host(), port = server.PortText();
  server.Finish(0);  // nothing listens there any more
  r = RunTrawlbox({"-l", host + ",u,p," + port, "x"});
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(ReasonOf(r.err, kLoginFailed), "connect to " + host + " port " + port + " failed: Connection refused");
}

// The reason line comes before everything that QuitProgram writes, the
// verbose exit code line included; the traces before it are unchanged.
TEST(ScriptedReasons, VerboseKeepsItsLinesAndAddsOnlyTheReason) {
  TScript s = Opening();
  s.Expect("TOP 1 125").Close();
  // The script is passed without a move, so both runs play the same dialogue.
  const TScripted quiet = RunAgainst(s, {"x"});
  const TScripted verbose = RunAgainst(s, {"--verbose", "x"});
  EXPECT_EQ(verbose.run.status, 23);
  const std::string reasonLine = "Reason: connection closed by the server during TOP 1 125\n";
  EXPECT_EQ(quiet.run.err, reasonLine + kLost);
  const std::string tail = reasonLine + kLost + "  Exiting with exitcode set to 23\n";
  // Must be an ASSERT: with a shorter standard error the subtraction below would wrap around and
  // substr would throw.
  ASSERT_GE(verbose.run.err.size(), tail.size());
  EXPECT_EQ(verbose.run.err.substr(verbose.run.err.size() - tail.size()), tail);
  // find gives the first occurrence, so its being at the start of the tail rules out an earlier
  // reason line.
  EXPECT_EQ(verbose.run.err.find("Reason: "), verbose.run.err.size() - tail.size());  // one reason line only
}

}  // namespace
}  // namespace trawlbox::e2e
