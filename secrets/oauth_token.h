// An OAuth 2.0 access token kept fresh in a token file (--token FILE).
//
// FILE is a JSON object: "token_endpoint" (an https URL), "client_id",
// optionally "client_secret" and "scope", and "refresh_token"; this module
// keeps "access_token" and "expires_at" (seconds since the epoch) in it. A
// kept access token with more than the leeway left is used as it is;
// otherwise the endpoint is asked for a new one with the refresh token
// (RFC 6749 section 6) and the file is rewritten atomically with the new
// access token, its expiry and the refresh token the endpoint rotated in,
// if it did. Runs that share FILE take turns (a lock on FILE.lock), so no
// rotated refresh token is lost to a run that still holds the old one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "secrets/secret.h"
#include "text/limits.h"

namespace trawlbox {

// A kept access token is used when it has more than this many seconds left.
inline constexpr std::int64_t kTokenLeewaySeconds = 60;

struct TTokenSettings {
  long endpointTimeoutMs = limits::kTokenEndpointTimeoutMs;
  std::size_t maxFileBytes = limits::kMaxTokenFileBytes;
  std::size_t maxReplyBytes = limits::kMaxTokenReplyBytes;
  std::int64_t leewaySeconds = kTokenLeewaySeconds;
};

struct TTokenResult {
  enum class TKind : unsigned char {
    ok,               // token holds the access token
    file_refused,     // FILE cannot be read, or others may read it: reason
    file_corrupted,   // FILE is not a token file (not JSON, a field missing): reason
    endpoint_failed,  // no token from the endpoint (refused, network, reply): reason
    write_failed,     // the new tokens could not be written back: reason
  };
  TKind kind = TKind::file_refused;
  TSecret token;
  // May quote what the endpoint said; every token and the client secret
  // are registered with the process's mask, so a reason line never shows
  // one.
  std::string reason;
  // Whether the endpoint was asked.
  bool refreshed = false;
};

// The access token for the login, from FILE or from its endpoint.
TTokenResult GetAccessToken(const std::string& file, const TTokenSettings& settings = {});

// What a token endpoint's reply means, without the network: the new access
// token, its lifetime and a rotated refresh token, or the reason of a
// refusal ("error" and "error_description" of the endpoint's JSON, or what
// is wrong with the reply). Never fails on any input.
struct TTokenReply {
  bool ok = false;
  TSecret accessToken;
  TSecret refreshToken;         // empty when the endpoint did not rotate it
  std::int64_t expiresIn = -1;  // -1: not given
  std::string reason;
};
TTokenReply ReadTokenReply(long httpStatus, std::string_view body);

}  // namespace trawlbox
