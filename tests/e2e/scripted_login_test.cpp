// The login against the scripted server: which refusal the reason line
// blames after APOP and USER/PASS, when USER/PASS is not tried at all, and
// secrets echoed by the server, masked in every form it can echo them in.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/scripted_support.h"
#include "tests/support/script_server.h"
#include "text/codecs.h"

namespace trawlbox::e2e {
namespace {

using test::TScript;
using Lines = std::vector<std::string>;

const std::string kLoginFailed = ExitMessage(
    "Login to mailbox failed. Check --login parameters.\n"
    "Also use --verbose to verify parameters were parsed properly.");

// APOP of "<1.2@host>" + "p".
const std::string kApop = "APOP u 86b78c233eafac8ded7708aca9d5fa3a";

// Implicit TLS, a greeting with a time stamp, CAPA, APOP refused by `apop`.
TScript ApopRefused(const std::string& apop) {
  TScript s;
  s.Tls().Line("+OK ready <1.2@host>").Expect("CAPA").Line("+OK").Data(kCapa).Expect(kApop).Line(apop);
  return s;
}

// ... and then on a fresh connection USER answered `user`, PASS `pass` (no
// PASS when `pass` is empty).
TScript ApopThenUserPass(const std::string& apop, const std::string& user, const std::string& pass) {
  TScript s = ApopRefused(apop);
  s.Connection().Tls().Line("+OK again").Expect("USER u").Line(user);
  if (!pass.empty()) s.Expect("PASS p").Line(pass);
  return s;
}

TEST(ScriptedLogin, ReasonBlamesTheRefusalThatEndedTheLogin) {
  struct Case {
    const char* name;
    TScript script;
    Lines log;
    std::string reason;  // "{host}" and "{port}" for the server's
  };
  const Lines both = {"CAPA", kApop, "USER u", "PASS p"};
  const std::string notTried = "; USER/PASS not tried, as that response code refuses any login for now";
  // clang-format off
  const Case cases[] = {
      {"PassRefusedForAnotherCause",
       ApopThenUserPass("-ERR [AUTH] Authentication failed.", "+OK", "-ERR [IN-USE] Mailbox in use"), both,
       "server refused PASS: -ERR [IN-USE] Mailbox in use (another session holds the mailbox); after APOP was "
       "refused: -ERR [AUTH] Authentication failed. (user name or password refused)"},
      {"SameRefusalNamedOnce",
       ApopThenUserPass("-ERR [AUTH] Authentication failed.", "+OK", "-ERR [AUTH] Authentication failed."), both,
       "server refused APOP and PASS: -ERR [AUTH] Authentication failed. (user name or password refused)"},
      {"UserRefused", ApopThenUserPass("-ERR bad digest", "-ERR no such user", ""), {"CAPA", kApop, "USER u"},
       "server refused USER u: -ERR no such user; after APOP was refused: -ERR bad digest"},
      {"NoSecondConnection", ApopRefused("-ERR bad digest"), {"CAPA", kApop},
       "connect to {host} port {port} failed: Connection refused; after APOP was refused: -ERR bad digest"},
      {"InUse", ApopRefused("-ERR [IN-USE] Mailbox locked"), {"CAPA", kApop},
       "server refused APOP: -ERR [IN-USE] Mailbox locked (another session holds the mailbox)" + notTried},
      {"LoginDelay", ApopRefused("-ERR [LOGIN-DELAY] wait 60 s"), {"CAPA", kApop},
       "server refused APOP: -ERR [LOGIN-DELAY] wait 60 s (the server allows a new login only after a delay: try "
       "later)" + notTried},
      {"SysTemp", ApopRefused("-ERR [sys/temp] try again"), {"CAPA", kApop},
       "server refused APOP: -ERR [sys/temp] try again (temporary server problem: try later)" + notTried},
      {"SysPerm", ApopRefused("-ERR [SYS/PERM] disk gone"), {"CAPA", kApop},
       "server refused APOP: -ERR [SYS/PERM] disk gone (permanent server problem)" + notTried},
      {"UnknownCodeStillRetries",
       ApopThenUserPass("-ERR [XYZ] odd", "+OK", "-ERR [AUTH] no"), both,
       "server refused PASS: -ERR [AUTH] no (user name or password refused); after APOP was refused: -ERR [XYZ] odd"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TScripted r = RunAgainst(c.script, {"x"});
    EXPECT_EQ(r.run.status, 10);
    EXPECT_EQ(r.log, c.log);
    std::string reason = c.reason;
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{host}", r.host}, {"{port}", r.port}}) {
      if (const std::size_t at = reason.find(key); at != std::string::npos) reason.replace(at, key.size(), value);
    }
    EXPECT_EQ(r.run.err, "Reason: " + reason + "\n" + kLoginFailed);
    EXPECT_TRUE(r.errors.empty()) << r.errors.front();
  }
}

const std::string kPassword = "correct-horse-battery-staple";
const std::string kToken = "ya29.a0AfH6SMBx3kT-0123456789abcdef-long-enough-token";

// Whether `text` holds any piece of kMinMaskedPiece (12) bytes of `secret`
// or of its Base64.
bool ShowsSecret(const std::string& text, const std::string& secret) {
  for (const std::string& form : {secret, Base64Encode(secret)}) {
    for (std::size_t at = 0; at + 12 <= form.size(); ++at)
      if (text.find(form.substr(at, 12)) != std::string::npos) return true;
  }
  return false;
}

TEST(ScriptedLogin, SecretsEchoedByTheServerAreMasked) {
  // clang-format off
  const std::string xoauth = Base64Encode("user=u\x01" "auth=Bearer " + kToken + "\x01\x01");
  // clang-format on
  const std::string longToken = kToken + std::string(400, 'Q') + "-tail";
  struct Case {
    const char* name;
    bool bearer;
    std::string token;  // of a bearer login
    std::string refusal;
    std::string reason;
  };
  const Case cases[] = {
      {"PasswordWhole", false, "", "-ERR wrong password " + kPassword,
       "server refused PASS: -ERR wrong password ********"},
      {"PasswordCut", false, "", "-ERR '" + kPassword.substr(0, 15) + "...'",
       "server refused PASS: -ERR '********...'"},
      {"PasswordBase64", false, "", "-ERR got " + Base64Encode(kPassword), "server refused PASS: -ERR got ********"},
      {"TokenWhole", true, kToken, "-ERR token " + kToken + " expired",
       "XOAUTH2 login refused: -ERR token ******** expired"},
      {"TokenBase64", true, kToken, "-ERR [AUTH] " + Base64Encode(kToken),
       "XOAUTH2 login refused: -ERR [AUTH] ********"},
      {"WholeClientResponse", true, kToken, "-ERR bad " + xoauth, "XOAUTH2 login refused: -ERR bad ********"},
      // The status is cut to 256 bytes: what is left of the token is masked all the same.
      {"LongTokenInJsonStatus", true, longToken, "+ " + Base64Encode(R"({"status":")" + longToken + R"("})"),
       "XOAUTH2 login refused (status ********): -ERR [AUTH] Authentication failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScript s;
    if (c.bearer) {
      s.Tls().Line("+OK ready").Expect("CAPA").Line("+OK").Data({"CAPA", "TOP", "UIDL", "SASL XOAUTH2"});
      s.Receive();  // AUTH XOAUTH2 with the response, or alone for the long token
      if (c.token.size() > 150) s.Line("+ ").Receive();
      s.Line(c.refusal);
      if (c.refusal.front() == '+') s.Expect("").Line("-ERR [AUTH] Authentication failed.");
    } else {
      s.Tls().Line("+OK ready").Expect("CAPA").Line("+OK").Data(kCapa);
      s.Expect("USER u").Line("+OK").Expect("PASS " + kPassword).Line(c.refusal);
    }
    const TScripted r = c.bearer ? RunAgainst(s, {"--bearer", "x"}, c.token) : RunAgainst(s, {"x"}, kPassword);
    EXPECT_EQ(r.run.status, 10);
    EXPECT_EQ(r.run.err, "Reason: " + c.reason + "\n" + kLoginFailed);
    EXPECT_FALSE(ShowsSecret(r.run.err, c.bearer ? c.token : kPassword));
    EXPECT_TRUE(r.errors.empty()) << r.errors.front();
  }
}

// A trace quotes mail text from the server: the password is masked there too.
TEST(ScriptedLogin, TracesMaskTheSecret) {
  // clang-format off
  TScript s;
  s.Tls().Line("+OK scripted ready")
      .Expect("CAPA").Line("+OK").Data(kCapa)
      .Expect("USER u").Line("+OK")
      .Expect("PASS " + kPassword).Line("+OK logged in")
      .Expect("CAPA").Line("+OK").Data(kCapa)
      .Expect("UIDL").Line("+OK").Data({"1 uid-a"})
      .Expect("TOP 1 125").Line("+OK").Data(Message("your password is " + kPassword, "body"))
      .Expect("QUIT").Line("+OK");
  // clang-format on
  const TScripted r = RunAgainst(s, {"--verbose", "nothing-matches"}, kPassword);
  EXPECT_EQ(r.run.status, 1);
  EXPECT_NE(r.run.err.find("  subject:    your password is ********\n"), std::string::npos) << r.run.err;
  EXPECT_FALSE(ShowsSecret(r.run.err, kPassword));
}

}  // namespace
}  // namespace trawlbox::e2e
