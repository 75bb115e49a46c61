// Logins with --bearer against the private Dovecot, whose oauth2 passdb asks
// the sandbox's token server: the one token it accepts (for alice) and the
// tokens it refuses, on port 995 and on 110 with STLS.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

namespace trawlbox::e2e {
namespace {

const std::string kLoginFailed = ExitMessage(
    "Login to mailbox failed. Check --login parameters.\n"
    "Also use --verbose to verify parameters were parsed properly.");

// The token the sandbox's token server accepts.
std::string GoodToken(const TSandbox& box) {
  std::ifstream in(box.dir + "/bearer-token");
  std::string token;
  std::getline(in, token);
  return token;
}

std::string Login(const TSandbox& box, const std::string& token, int port) {
  return box.address + ",alice," + token + "," + std::to_string(port);
}

// True when Dovecot's log holds a login of alice by OAUTHBEARER on `port`
// over TLS.
bool LoggedInByBearer(const TSandbox& box, int port) {
  std::istringstream log(box.Log());
  for (std::string line; std::getline(log, line);) {
    if (line.find("Login: user=<alice>, method=OAUTHBEARER,") != std::string::npos &&
        line.find("lport=" + std::to_string(port) + ",") != std::string::npos &&
        line.find(", TLS") != std::string::npos)
      return true;
  }
  return false;
}

TEST(DovecotBearer, AcceptedTokenFindsTheMessage) {
  const TSandbox& box = TSandbox::Get();
  ASSERT_FALSE(box.address.empty());
  const std::string token = GoodToken(box);
  ASSERT_FALSE(token.empty()) << "the sandbox was started without -b";
  for (int port : {995, 110}) {
    const TRun r = RunTrawlbox({"-l", Login(box, token, port), "--bearer", "--verbose", "budget"}, {box.Trust()});
    EXPECT_EQ(r.status, 0) << port << r.err;
    EXPECT_EQ(r.out, Uid(1) + "\n") << port;
    EXPECT_NE(r.err.find("  bearer:                  TRUE\n"), std::string::npos) << port;
    EXPECT_EQ(r.err.find(token), std::string::npos) << port;
    EXPECT_TRUE(LoggedInByBearer(box, port)) << port;
  }
}

TEST(DovecotBearer, RefusedTokenEndsWith10AndTheServersError) {
  const TSandbox& box = TSandbox::Get();
  ASSERT_FALSE(box.address.empty());
  const std::string good = GoodToken(box);
  ASSERT_FALSE(good.empty()) << "the sandbox was started without -b";
  // A short token goes with AUTH; one of 2,000 bytes after the "+". The
  // account's password is no token either.
  const std::string tokens[] = {good + "x", std::string(2000, 'y'), box.password};
  for (int port : {995, 110}) {
    for (const std::string& token : tokens) {
      const TRun r = RunTrawlbox({"-l", Login(box, token, port), "--bearer", "budget"}, {box.Trust()});
      EXPECT_EQ(r.status, 10) << port;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err,
                "Reason: OAUTHBEARER login refused (status invalid_token): -ERR [AUTH] Authentication failed.\n" +
                    kLoginFailed)
          << port;
    }
  }
}

}  // namespace
}  // namespace trawlbox::e2e
