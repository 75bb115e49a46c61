// An OAuth 2.0 token endpoint on loopback for the tests
// (scripts/sandbox-token-endpoint.py, in a process of its own): it trades
// the one valid refresh token for a new access token over HTTPS.
#pragma once

#include <string>
#include <vector>

namespace trawlbox::test {

struct TTokenEndpointOptions {
  std::string certFile{};    // the server certificate (names 127.0.0.1)
  std::string keyFile{};     // its key
  std::string tokensFile{};  // where issued access tokens go ("TOKEN USER" lines); empty: its own
  bool rotate = false;       // each refresh replaces the refresh token
  double delaySeconds = 0;   // before each reply
  int expiresIn = 3600;
  bool echo = false;  // quotes a refused refresh token in its error text
};

class TTokenEndpoint {
 public:
  explicit TTokenEndpoint(const TTokenEndpointOptions& options);
  ~TTokenEndpoint();
  TTokenEndpoint(const TTokenEndpoint&) = delete;
  TTokenEndpoint& operator=(const TTokenEndpoint&) = delete;

  // Empty when it did not start.
  const std::string& Url() const { return url_; }
  // The refresh token it takes now, and making `token` that one.
  std::string ValidRefreshToken() const;
  void SetValidRefreshToken(const std::string& token) const;
  // One line per request received: "issued", "issued rotated",
  // "invalid_grant", "invalid_client", ...
  std::vector<std::string> Requests() const;
  // The access tokens it issued, in order.
  std::vector<std::string> Issued() const;

 private:
  std::string dir_;
  std::string tokensFile_;
  std::string url_;
  int pid_ = -1;
};

// A token file for the endpoint at `url`, as JSON text; `extra` is added to
// the object's members as it stands (for instance
// R"(, "access_token": "x", "expires_at": 0)").
std::string TokenFileText(const std::string& url, const std::string& refreshToken, const std::string& extra = "");

}  // namespace trawlbox::test
