/*
 * Checks how an access token is obtained: first the parsing of a token reply alone, then the whole
 * path from a token file through an HTTPS request to the rewritten file. The TokenFile tests write
 * token.json into a temporary directory, start a local TTokenEndpoint and call GetAccessToken on
 * the file. They then compare three things: the result, the requests the endpoint recorded, and
 * the file's text afterwards. The fixture must have trusted the test CA and written the
 * certificate files before an endpoint is started.
 */
#include "secrets/oauth_token.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "core/quit.h"
#include "tests/support/cli_test_support.h"
#include "tests/support/test_ca.h"
#include "tests/support/token_endpoint.h"

namespace trawlbox {
namespace {

using test::TokenFileText;
using test::TTestCa;
using test::TTokenEndpoint;
using test::TTokenEndpointOptions;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using TKind = TTokenResult::TKind;

// The defaults stand for a reply without a refresh token and without a lifetime: an empty string
// and -1. Rows for failed replies leave both out.
struct TReplyCase {
  const char* name;
  long status;
  std::string body;
  bool ok;
  std::string text;  // the access token, or the reason
  std::string rotated = "";
  std::int64_t expiresIn = -1;
};

TEST(TokenReply, ReadsTheTokensOrTheEndpointsWords) {
  const std::vector<TReplyCase> cases = {
      {"Plain", 200, R"({"access_token":"at","token_type":"Bearer","expires_in":3599})", true, "at", "", 3599},
      {"Rotated", 200, R"({"access_token":"at","token_type":"bearer","refresh_token":"rt2","expires_in":"60"})", true,
       "at", "rt2", 60},
      {"NoTypeNoLifetime", 200, R"({"access_token":"at"})", true, "at"},
      {"InvalidGrant", 400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})",
       false, "invalid_grant: Token has been expired or revoked."},
      {"ErrorWithoutDescription", 401, R"({"error":"invalid_client"})", false, "invalid_client"},
      {"EmptyErrorIsNone", 400, R"({"error":"","error_description":"x"})", false,
       "HTTP status 400 without an \"error\""},
      {"ErrorEvenWith200", 200, R"({"error":"invalid_scope","access_token":"at"})", false, "invalid_scope"},
      {"NotJson", 502, "<html>Bad Gateway</html>", false, "HTTP status 502, and the reply is not a JSON object"},
      {"JsonArray", 200, R"(["at"])", false, "HTTP status 200, and the reply is not a JSON object"},
      {"StatusWithoutError", 500, R"({"message":"down"})", false, "HTTP status 500 without an \"error\""},
      {"NoAccessToken", 200, R"({"token_type":"Bearer"})", false, "the reply has no \"access_token\" string"},
      {"AccessTokenNotAString", 200, R"({"access_token":12})", false, "the reply has no \"access_token\" string"},
      {"OtherTokenType", 200, R"({"access_token":"at","token_type":"mac"})", false,
       "the reply's token_type is \"mac\", not Bearer"},
      {"LineBreakInToken", 200, R"({"access_token":"a\r\nDELE 1"})", false,
       "the access token holds a line break or NUL"},
  };
  for (const TReplyCase& c : cases) {
    const TTokenReply r = ReadTokenReply(c.status, c.body);
    EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.reason;
    EXPECT_EQ(c.ok ? std::string(r.accessToken.View()) : r.reason, c.text) << c.name;
    // The refresh token is compared for failed replies too, where it must be empty. The lifetime
    // below counts only when the reply was accepted.
    EXPECT_EQ(r.refreshToken.View(), c.rotated) << c.name;
    if (c.ok) {
      // A lifetime may come as a number or as a string of digits: 3599 and "60" are both read as
      // numbers.
      EXPECT_EQ(r.expiresIn, c.expiresIn) << c.name;
    }
  }
}

// A loopback endpoint with a certificate of the test CA, which this process
// trusts.
class TokenFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const TTestCa& ca = TTestCa::Instance();
    ca.TrustInProcess();
    const test::TCertPair pair = ca.ServerCert(test::TCertKind::Good, "127.0.0.1");
    WriteFile(dir_ / "cert.pem", pair.CertPem);
    WriteFile(dir_ / "key.pem", pair.KeyPem);
  }
  TTokenEndpointOptions Options() const { return {.certFile = dir_ / "cert.pem", .keyFile = dir_ / "key.pem"}; }
  // Puts `text` in token.json and returns its path. The name is fixed, so a second call replaces
  // the file of the first. The mode is set explicitly after writing, so the umask has no say in
  // it.
  std::string Write(const std::string& text, mode_t mode = 0600) const {
    const std::string file = dir_ / "token.json";
    WriteFile(file, text);
    ::chmod(file.c_str(), mode);
    return file;
  }
  TempDir dir_;
};

TEST_F(TokenFile, KeptTokenWithTimeLeftIsUsedWithoutARequest) {
  TTokenEndpoint endpoint(Options());
  // An endpoint without a URL cannot serve the test, so it stops here instead of failing later
  // with a misleading reason.
  ASSERT_FALSE(endpoint.Url().empty());
  const std::string rt = endpoint.ValidRefreshToken();
  const auto now = static_cast<long long>(std::time(nullptr));
  // A lifetime of 120 s leaves a full minute above the 60 s margin, so a slow run still finds the
  // kept token usable.
  const std::string kept =
      TokenFileText(endpoint.Url(), rt, R"(, "access_token": "kept-at", "expires_at": )" + std::to_string(now + 120));
  const std::string file = Write(kept);
  TTokenResult r = GetAccessToken(file);
  ASSERT_EQ(r.kind, TKind::ok) << r.reason;
  EXPECT_EQ(r.token.View(), "kept-at");
  EXPECT_FALSE(r.refreshed);
  EXPECT_TRUE(endpoint.Requests().empty());
  // The file must be the same byte for byte: using a kept token writes nothing back.
  EXPECT_EQ(ReadFile(file), kept);

  // 60 s or less left: a new one.
  Write(TokenFileText(endpoint.Url(), rt, R"(, "access_token": "kept-at", "expires_at": )" + std::to_string(now + 60)));
  // The expiry was set to 60 s after `now`, so at this call the time left is 60 s at most. That is
  // within the margin, and the limit itself already asks for a new token.
  r = GetAccessToken(file);
  ASSERT_EQ(r.kind, TKind::ok) << r.reason;
  EXPECT_TRUE(r.refreshed);
  ASSERT_EQ(endpoint.Issued().size(), 1u);
  EXPECT_EQ(r.token.View(), endpoint.Issued()[0]);
}

TEST_F(TokenFile, RefreshRewritesTheFileWithTheRotatedTokenAndKeepsOtherFields) {
  TTokenEndpointOptions options = Options();
  options.rotate = true;
  options.expiresIn = 1800;
  TTokenEndpoint endpoint(options);
  ASSERT_FALSE(endpoint.Url().empty());
  // Taken before the refresh, because with `rotate` set the endpoint replaces its valid refresh
  // token when it issues an access token.
  const std::string first = endpoint.ValidRefreshToken();
  const std::string file =
      Write(TokenFileText(endpoint.Url(), first, R"(, "scope": "mail", "note": {"kept": [1, 2]}, "expires_at": 0)"));
  // Read before the call, so the new expiry cannot lie below `before` plus the lifetime.
  const auto before = static_cast<long long>(std::time(nullptr));
  TTokenResult r = GetAccessToken(file);
  ASSERT_EQ(r.kind, TKind::ok) << r.reason;

  const std::string text = ReadFile(file);
  const std::string rotated = endpoint.ValidRefreshToken();
  EXPECT_NE(rotated, first);
  EXPECT_NE(text.find("\"refresh_token\": \"" + rotated + "\""), std::string::npos) << text;
  // The spent refresh token must be gone from the whole file, not just from its own field.
  EXPECT_EQ(text.find(first), std::string::npos) << text;
  EXPECT_NE(text.find("\"access_token\": \"" + std::string(r.token.View()) + "\""), std::string::npos) << text;
  EXPECT_NE(text.find(R"("note": {)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("scope": "mail")"), std::string::npos) << text;
  const std::size_t at = text.find("\"expires_at\": ");
  ASSERT_NE(at, std::string::npos);
  // 14 is the length of the searched text "expires_at": with its quotes, colon and space (12 + 1 +
  // 1), so the number starts right there; stoll stops at the first character that is no digit.
  const long long expiresAt = std::stoll(text.substr(at + 14));
  // With expiresIn 1800 the expiry must lie between `before` + 1800 and `before` + 1860; the extra
  // 60 s allow for a slow refresh.
  EXPECT_GE(expiresAt, before + 1800);
  EXPECT_LE(expiresAt, before + 1800 + 60);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The rewritten file holds tokens, and LookUp-style mode checks would refuse it next time if
  // group or others could read or write it.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // The next run uses what was written.
  r = GetAccessToken(file);
  EXPECT_EQ(r.kind, TKind::ok);
  EXPECT_FALSE(r.refreshed);
  // One request for two calls: the second call was served from the file.
  EXPECT_EQ(endpoint.Requests(), std::vector<std::string>{"issued rotated"});
}

TEST_F(TokenFile, RefusalsAndFaultsSayWhyAndNeverQuoteATokenOrSecret) {
  TTokenEndpoint endpoint(Options());
  ASSERT_FALSE(endpoint.Url().empty());
  const std::string url = endpoint.Url();
  // An empty `reason` in a row means that some reason must be given but its words are not
  // compared, as for the refused connection, whose text is not fixed here.
  const struct {
    const char* name;
    std::string text;
    mode_t mode;
    TKind kind;
    std::string reason;
  } cases[] = {
      {"InvalidGrant", TokenFileText(url, "rt-revoked"), 0600, TKind::endpoint_failed,
       "invalid_grant: Token has been expired or revoked."},
      {"InvalidClient",
       R"({"token_endpoint": ")" + url + R"(", "client_id": "other", "client_secret": "cs", "refresh_token": "r"})",
       0600, TKind::endpoint_failed, "invalid_client: Unknown client."},
      {"NoServerThere", TokenFileText("https://127.0.0.1:1/token", "r"), 0600, TKind::endpoint_failed, ""},
      {"PlainHttp", TokenFileText("http://127.0.0.1:1/token", "r"), 0600, TKind::file_corrupted,
       "token_endpoint is not an https URL"},
      {"NotJson", "token_endpoint=https://x", 0600, TKind::file_corrupted, "not a JSON object"},
      {"NoRefreshToken", R"({"token_endpoint": "https://x", "client_id": "c"})", 0600, TKind::file_corrupted,
       "no \"refresh_token\" string"},
      {"ScopeNotAString", R"({"token_endpoint": "https://x", "client_id": "c", "refresh_token": "r", "scope": 1})",
       0600, TKind::file_corrupted, "\"scope\" is not a string"},
      {"ReadableByOthers", TokenFileText(url, "r"), 0644, TKind::file_refused,
       "mode 0644 lets others read or write it (it must be 0600 or stricter)"},
  };
  for (const auto& c : cases) {
    const std::string file = Write(c.text, c.mode);
    const TTokenResult r = GetAccessToken(file);
    EXPECT_EQ(r.kind, c.kind) << c.name << ": " << r.reason;
    if (!c.reason.empty()) {
      EXPECT_EQ(r.reason, c.reason) << c.name;
    } else {
      EXPECT_FALSE(r.reason.empty()) << c.name;
    }
    // No failure hands out a token, whichever kind it is.
    EXPECT_TRUE(r.token.empty()) << c.name;
    // The file stays as it was.
    EXPECT_EQ(ReadFile(file), c.text) << c.name;
  }
  // Of the eight rows just the first two reach this endpoint. The others are turned away while the
  // file is read, or, for NoServerThere, point to another port.
  EXPECT_EQ(endpoint.Requests(), (std::vector<std::string>{"invalid_grant", "invalid_client"}));

  // A directory, or no file at all.
  ::mkdir((dir_ / "folder").c_str(), 0700);
  EXPECT_EQ(GetAccessToken(dir_ / "folder").reason, "not a regular file (a directory)");
  EXPECT_EQ(GetAccessToken(dir_ / "missing").reason, "No such file or directory");
}

// With `echo` set, the endpoint repeats the refresh token in its error text. The check is made on
// the output of ReasonLine, the text meant for display, and not on `reason` itself.
TEST_F(TokenFile, AnEndpointThatQuotesTheRefreshTokenIsMaskedInTheReasonLine) {
  TTokenEndpointOptions options = Options();
  options.echo = true;
  TTokenEndpoint endpoint(options);
  ASSERT_FALSE(endpoint.Url().empty());
  const std::string revoked = "rt-revoked-0123456789abcdef";
  const TTokenResult r = GetAccessToken(Write(TokenFileText(endpoint.Url(), revoked)));
  EXPECT_EQ(r.kind, TKind::endpoint_failed);
  EXPECT_EQ(ReasonLine(r.reason), "Reason: invalid_grant: Token ******** has been expired or revoked.");
}

TEST_F(TokenFile, SlowEndpointTimesOut) {
  TTokenEndpointOptions options = Options();
  options.delaySeconds = 5;
  TTokenEndpoint endpoint(options);
  ASSERT_FALSE(endpoint.Url().empty());
  const std::string file = Write(TokenFileText(endpoint.Url(), endpoint.ValidRefreshToken()));
  // The endpoint waits 5 s and the limit is 300 ms, so the call has to give up long before a reply
  // could come.
  const TTokenResult r = GetAccessToken(file, {.endpointTimeoutMs = 300});
  EXPECT_EQ(r.kind, TKind::endpoint_failed);
  EXPECT_EQ(r.reason, "no reply within 300 ms");
}

TEST_F(TokenFile, UntrustedEndpointCertificateIsRefused) {
  const test::TCertPair pair = TTestCa::Instance().ServerCert(test::TCertKind::Untrusted, "127.0.0.1");
  WriteFile(dir_ / "untrusted.pem", pair.CertPem);
  WriteFile(dir_ / "untrusted.key", pair.KeyPem);
  // The certificate names the right address and differs from the fixture's in its kind, so the
  // refusal comes from missing trust and not from a wrong name.
  TTokenEndpoint endpoint({.certFile = dir_ / "untrusted.pem", .keyFile = dir_ / "untrusted.key"});
  ASSERT_FALSE(endpoint.Url().empty());
  const std::string file = Write(TokenFileText(endpoint.Url(), endpoint.ValidRefreshToken()));
  const TTokenResult r = GetAccessToken(file);
  EXPECT_EQ(r.kind, TKind::endpoint_failed);
  EXPECT_NE(r.reason.find("certificate"), std::string::npos) << r.reason;
  // The handshake fails before the request is sent, so the refresh token does not leave the
  // process.
  EXPECT_TRUE(endpoint.Requests().empty());
}

}  // namespace
}  // namespace trawlbox
