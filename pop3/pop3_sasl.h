// The SASL pieces of a login with an OAuth 2.0 bearer token (AUTH of
// RFC 5034): the choice of mechanism from the server's SASL capability line,
// the client messages of OAUTHBEARER (RFC 7628) and XOAUTH2, and the reading
// of the JSON error a server sends in a "+" continuation when it refuses the
// token.
//
// Everything here is text in, text out: nothing fails. The client messages
// are the raw bytes; they go on the wire base64-encoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace trawlbox {

enum class TSaslMechanism : std::uint8_t { SM_NONE, SM_OAUTHBEARER, SM_XOAUTH2 };

// "OAUTHBEARER", "XOAUTH2", or "" for SM_NONE.
std::string_view SaslMechanismName(TSaslMechanism Mechanism);

// True when the first blank-separated word of a capability line is "SASL"
// (any letter case).
bool IsSaslCapability(std::string_view Line);

// Part of a SASL error continuation ("+ base64(JSON)") that is decoded and
// read: real ones are under 200 bytes.
inline constexpr std::size_t kMaxSaslErrorBytes = 8192;

// Longest value kept of a field of that error (and of the list of offered
// SASL mechanisms): enough for any scope list a user would read.
inline constexpr std::size_t kMaxSaslErrorField = 256;

// The mechanism to use, given the capability line "SASL MECH ..." (the word
// SASL in any letter case, then mechanism names separated by blanks, also
// in any letter case): OAUTHBEARER when listed, else XOAUTH2, else SM_NONE.
TSaslMechanism ChooseBearerMechanism(std::string_view SaslLine);

// The mechanism names of a SASL capability line, as listed, separated by one
// space; empty when the line names none (or is not a SASL line). At most
// kMaxSaslErrorField bytes of names, then "...".
std::string OfferedMechanisms(std::string_view SaslLine);

// RFC 7628 client response: the GS2 header with `User` as authorization
// identity ("," and "=" escaped as "=2C" and "=3D"), then host, port and
// "auth=Bearer " + `Token`, each closed by 0x01, and a final 0x01.
std::string OAuthBearerMessage(std::string_view User, std::string_view Token, std::string_view Host,
                               std::string_view Port);

// XOAUTH2 client response: "user=" User 0x01 "auth=Bearer " Token 0x01 0x01.
std::string XOAuth2Message(std::string_view User, std::string_view Token);

// The answer a client sends to the server's error continuation so that the
// server can end the exchange: base64 of the single byte 0x01 for
// OAUTHBEARER (RFC 7628 3.2.3), an empty line for XOAUTH2.
std::string_view SaslErrorAnswer(TSaslMechanism Mechanism);

// The fields of a server's error continuation that a user can act on.
struct TSaslError {
  std::string status;  // "invalid_token", "401", ...
  std::string scope;   // the scope the token lacks, if said
  std::string schemes;
};

// The error of a continuation line: its text after "+" and blanks is decoded
// from base64 and read as a JSON object; the string, number and literal
// values of the top-level members "status", "scope" and "schemes" are taken
// (JSON escapes decoded, each cut to kMaxSaslErrorField bytes).
// Members of other names and nested values are skipped. Reading stops at the
// first malformed piece, keeping what was read; only the first
// kMaxSaslErrorBytes of the line are looked at.
TSaslError ReadSaslError(std::string_view Continuation);

}  // namespace trawlbox
