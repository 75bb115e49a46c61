// --token FILE against the private Dovecot, whose oauth2 passdb accepts
// only the tokens that a token endpoint of the test issued (it adds them to
// the sandbox's list): the kept token, the refresh and the rewritten file,
// two runs at once, and the endpoint's refusal. --eval and --netrc fill the
// password of a USER/PASS or APOP login.
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/support/token_endpoint.h"

namespace trawlbox::e2e {
namespace {

using test::TokenFileText;
using test::TTokenEndpoint;
using test::TTokenEndpointOptions;

// A file that cannot be opened reads as an empty string, so a missing file shows up in the checks
// on its content.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Gives each test a directory of its own, so the token file, its lock and the netrc of one test
// never meet those of another.
class DovecotToken : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/trawlbox-token-XXXXXX";
    // mkdtemp replaces the X characters in place, which is why tmpl is a writable array and not a
    // pointer to a literal.
    dir_ = ::mkdtemp(tmpl);
    file_ = dir_ + "/token.json";
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so every name that a run may leave must be listed
    // here. Unlinking one that is absent merely fails.
    for (const char* name : {"/token.json", "/token.json.lock", "/netrc"}) ::unlink((dir_ + name).c_str());
    ::rmdir(dir_.c_str());
  }
  // The endpoint presents the sandbox server's own certificate, so the one CA file named by
  // Trust() covers both the refresh request and the POP3 login.
  TTokenEndpointOptions Options(bool rotate) const {
    const TSandbox& box = TSandbox::Get();
    return {.certFile = box.dir + "/tls/server.crt",
            .keyFile = box.dir + "/tls/server.key",
            .tokensFile = box.dir + "/bearer-issued",
            .rotate = rotate};
  }
  void WriteTokenFile(const std::string& text) const {
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the mode is set and before a run reads it.
    std::ofstream(file_, std::ios::trunc) << text;
    ::chmod(file_.c_str(), 0600);
  }
  // The password field of the login stays empty, as the token takes its place. The search word
  // comes last, after the options, and matches message 1, hence the Uid(1) in the checks.
  std::vector<std::string> Args(const std::vector<std::string>& more) const {
    std::vector<std::string> args = {"-l", TSandbox::Get().address + ",alice,,995"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back("budget");
    return args;
  }
  std::string dir_, file_;
};

TEST_F(DovecotToken, KeptTokenIsUsedWithoutARequest) {
  const TSandbox& box = TSandbox::Get();
  ASSERT_FALSE(box.address.empty());
  TTokenEndpoint endpoint(Options(false));
  ASSERT_FALSE(endpoint.Url().empty());
  std::string kept = ReadAll(box.dir + "/bearer-token");
  // Drops the line end. Without a newline, find gives npos and the whole text is kept.
  kept = kept.substr(0, kept.find('\n'));
  // An hour ahead, so the kept token counts as unexpired during both runs.
  const long long later = static_cast<long long>(std::time(nullptr)) + 3600;
  WriteTokenFile(TokenFileText(endpoint.Url(), endpoint.ValidRefreshToken(),
                               R"(, "access_token": ")" + kept + R"(", "expires_at": )" + std::to_string(later)));
  const TRun r = RunTrawlbox(Args({"--token", file_}), {box.Trust()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Uid(1) + "\n");
  // The login worked and the endpoint saw nothing, so the access token can only have come from the
  // file.
  EXPECT_TRUE(endpoint.Requests().empty());

  // A kept token that the endpoint never issued is refused by the server.
  WriteTokenFile(TokenFileText(endpoint.Url(), endpoint.ValidRefreshToken(),
                               R"(, "access_token": "forged", "expires_at": )" + std::to_string(later)));
  EXPECT_EQ(RunTrawlbox(Args({"--token", file_}), {box.Trust()}).status, 10);
}

// An expires_at of 1 is one second into 1970, so the old token is long expired and the run must
// refresh. The first refresh token is read before the run, because the rotation replaces the value
// that the endpoint reports as valid.
TEST_F(DovecotToken, ExpiredTokenIsRefreshedAndTheRotatedRefreshTokenKept) {
  const TSandbox& box = TSandbox::Get();
  ASSERT_FALSE(box.address.empty());
  TTokenEndpoint endpoint(Options(true));
  ASSERT_FALSE(endpoint.Url().empty());
  const std::string first = endpoint.ValidRefreshToken();
  WriteTokenFile(TokenFileText(endpoint.Url(), first, R"(, "access_token": "old", "expires_at": 1)"));
  const TRun r = RunTrawlbox(Args({"--token", file_, "--verbose"}), {box.Trust()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Uid(1) + "\n");
  // Has to be fatal: back() below needs at least one issued token.
  ASSERT_EQ(endpoint.Requests(), std::vector<std::string>{"issued rotated"});
  const std::string access = endpoint.Issued().back();
  const std::string rotated = endpoint.ValidRefreshToken();
  const std::string text = ReadAll(file_);
  EXPECT_NE(text.find(rotated), std::string::npos) << text;
  EXPECT_NE(text.find(access), std::string::npos) << text;
  // The spent refresh token must be gone from the file, not merely joined by the new one.
  EXPECT_EQ(text.find(first), std::string::npos) << text;
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  // The mask removes the file type bits and keeps the permission and special bits, so the
  // rewritten file must be exactly as private as the first.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // --token implies --bearer; no token shows in the output or the trace.
  EXPECT_NE(r.err.find("  bearer:                  TRUE\n"), std::string::npos);
  for (const std::string& secret : {first, rotated, access}) {
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(secret), std::string::npos);
  }
}

// Both runs find a token file without an access token, so each has cause to refresh. A single
// request in the endpoint's list shows that the second run used what the first one stored, and the
// file must end with the refresh token that is valid now.
TEST_F(DovecotToken, TwoRunsAtOnceRefreshOnceAndLoseNoRotatedToken) {
  const TSandbox& box = TSandbox::Get();
  ASSERT_FALSE(box.address.empty());
  TTokenEndpointOptions options = Options(true);
  options.delaySeconds = 0.3;  // the second run starts while the first waits
  TTokenEndpoint endpoint(options);
  ASSERT_FALSE(endpoint.Url().empty());
  WriteTokenFile(TokenFileText(endpoint.Url(), endpoint.ValidRefreshToken()));
  TChild a, b;
  ASSERT_TRUE(a.Start(Args({"--token", file_}), {box.Trust()}));
  ASSERT_TRUE(b.Start(Args({"--token", file_}), {box.Trust()}));
  // Both children are started before either is waited for; finishing a first would remove the
  // overlap.
  const TRun ra = a.Finish(), rb = b.Finish();
  EXPECT_EQ(ra.status, 0) << ra.err;
  EXPECT_EQ(rb.status, 0) << rb.err;
  EXPECT_EQ(endpoint.Requests(), std::vector<std::string>{"issued rotated"});
  EXPECT_NE(ReadAll(file_).find(endpoint.ValidRefreshToken()), std::string::npos);
}

TEST_F(DovecotToken, RefusedRefreshEndsWith28AndTheEndpointsWords) {
  const TSandbox& box = TSandbox::Get();
  ASSERT_FALSE(box.address.empty());
  TTokenEndpoint endpoint(Options(false));
  ASSERT_FALSE(endpoint.Url().empty());
  // A refresh token that the endpoint does not hold as valid, which it answers with invalid_grant.
  const std::string text = TokenFileText(endpoint.Url(), "rt-revoked-4711");
  WriteTokenFile(text);
  const TRun r = RunTrawlbox(Args({"--token", file_}), {box.Trust()});
  EXPECT_EQ(r.status, 28);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Reason: invalid_grant: Token has been expired or revoked.\n" +
                       ExitMessage("Unable to get an access token from " + file_));
  // A refused refresh must leave the file as it was, byte for byte.
  EXPECT_EQ(ReadAll(file_), text);

  // Without the sandbox CA the endpoint's certificate is not trusted.
  const TRun untrusted = RunTrawlbox(Args({"--token", file_}));
  EXPECT_EQ(untrusted.status, 28);
  // Still only the entry of the first run: the second gave up on the certificate before its
  // request was made.
  EXPECT_EQ(endpoint.Requests(), std::vector<std::string>{"invalid_grant"});
}

TEST_F(DovecotToken, EvalAndNetrcFillThePasswordOfAPasswordLogin) {
  const TSandbox& box = TSandbox::Get();
  ASSERT_FALSE(box.address.empty());
  const std::string netrc = dir_ + "/netrc";
  std::ofstream(netrc) << "machine " << box.address << " login alice password " << box.password << "\n";
  ::chmod(netrc.c_str(), 0600);
  // Port 995 speaks TLS from the first byte, while 110 begins in plain text, so the filled
  // password is tried over both ways of connecting.
  for (int port : {995, 110}) {
    const std::string login = box.address + ",alice,," + std::to_string(port);
    const TRun byNetrc = RunTrawlbox({"-l", login, "--netrc", "budget"}, {box.Trust(), "NETRC=" + netrc});
    EXPECT_EQ(byNetrc.status, 0) << port << byNetrc.err;
    EXPECT_EQ(byNetrc.out, Uid(1) + "\n");
    // echo ends its output with a newline, so the login succeeds only if that newline is not taken
    // as part of the password.
    const TRun byEval =
        RunTrawlbox({"-l", login, "--eval", "echo " + box.password, "--verbose", "budget"}, {box.Trust()});
    EXPECT_EQ(byEval.status, 0) << port << byEval.err;
    EXPECT_EQ(byEval.out, Uid(1) + "\n");
    // The password also stands in the command itself, so the trace may show neither the command as
    // given nor its result.
    EXPECT_EQ(byEval.err.find(box.password), std::string::npos) << byEval.err;
  }
}

}  // namespace
}  // namespace trawlbox::e2e
