// The SASL pieces of a bearer-token login, without a server: the choice of
// mechanism, the client messages, and the reading of the error
// continuation.
#include <gtest/gtest.h>

#include <string>

#include "pop3/pop3_sasl.h"
#include "text/codecs.h"

namespace trawlbox {
namespace {

TEST(Sasl, MechanismChoiceFromTheCapabilityLine) {
  struct Case {
    const char* line;
    TSaslMechanism mech;
    const char* offered;
  };
  const Case cases[] = {
      {"SASL PLAIN OAUTHBEARER XOAUTH2", TSaslMechanism::SM_OAUTHBEARER, "PLAIN OAUTHBEARER XOAUTH2"},
      {"SASL XOAUTH2 OAUTHBEARER", TSaslMechanism::SM_OAUTHBEARER, "XOAUTH2 OAUTHBEARER"},
      {"SASL PLAIN XOAUTH2", TSaslMechanism::SM_XOAUTH2, "PLAIN XOAUTH2"},
      {"sasl\tplain  xoauth2 ", TSaslMechanism::SM_XOAUTH2, "plain xoauth2"},
      {"SASL PLAIN LOGIN", TSaslMechanism::SM_NONE, "PLAIN LOGIN"},
      {"SASL", TSaslMechanism::SM_NONE, ""},
      {"", TSaslMechanism::SM_NONE, ""},
      // Only whole names count, and only on a SASL line.
      {"SASL XOAUTH OAUTHBEARER2", TSaslMechanism::SM_NONE, "XOAUTH OAUTHBEARER2"},
      {"SASLX OAUTHBEARER", TSaslMechanism::SM_NONE, ""},
      {"IMPLEMENTATION SASL OAUTHBEARER", TSaslMechanism::SM_NONE, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseBearerMechanism(c.line), c.mech) << c.line;
    EXPECT_EQ(OfferedMechanisms(c.line), c.offered) << c.line;
  }
  EXPECT_TRUE(IsSaslCapability(" Sasl PLAIN"));
  EXPECT_FALSE(IsSaslCapability("SASLPLAIN"));
}

TEST(Sasl, OfferedMechanismsAreCutAtTheLimit) {
  std::string line = "SASL";
  for (int i = 0; i < 100; ++i) line += " MECH" + std::to_string(i);
  const std::string offered = OfferedMechanisms(line);
  EXPECT_LE(offered.size(), kMaxSaslErrorField + 4);
  EXPECT_EQ(offered.substr(0, 12), "MECH0 MECH1 ");
  EXPECT_EQ(offered.substr(offered.size() - 4), " ...");
  EXPECT_EQ(OfferedMechanisms("SASL " + std::string(300, 'X')), "...");
}

TEST(Sasl, ClientMessages) {
  // The example of RFC 7628 4.1.
  EXPECT_EQ(
      OAuthBearerMessage("user@example.com", "vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==", "server.example.com", "143"),
      "n,a=user@example.com,\x01host=server.example.com\x01port=143\x01"
      "auth=Bearer vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==\x01\x01");
  // "," and "=" in the authorization identity are escaped.
  // clang-format off
  EXPECT_EQ(OAuthBearerMessage("a,b=c", "t", "h", "995"), "n,a=a=2Cb=3Dc,\x01host=h\x01port=995\x01" "auth=Bearer t\x01\x01");
  // clang-format on
  // The example Google documents for XOAUTH2.
  EXPECT_EQ(Base64Encode(XOAuth2Message("someuser@example.com", "ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg")),
            "dXNlcj1zb21ldXNlckBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnZGOWRmdDRxbVRjMk52YjNSbGNrQmhkSFJoZG1semRHRXVZ"
            "Mjl0Q2cBAQ==");
  EXPECT_EQ(SaslErrorAnswer(TSaslMechanism::SM_OAUTHBEARER), "AQ==");
  EXPECT_EQ(Base64Decode(SaslErrorAnswer(TSaslMechanism::SM_OAUTHBEARER)), "\x01");
  EXPECT_EQ(SaslErrorAnswer(TSaslMechanism::SM_XOAUTH2), "");
}

TEST(Sasl, ErrorContinuation) {
  struct Case {
    const char* name;
    std::string json;  // sent base64-encoded after "+ "
    std::string status, scope, schemes;
  };
  const Case cases[] = {
      {"Dovecot OAUTHBEARER", R"({"status":"invalid_token"})", "invalid_token", "", ""},
      {"Dovecot XOAUTH2", R"({"status":"401","schemes":"bearer","scope":"mail"})", "401", "mail", "bearer"},
      {"Google", R"({"status":"400","schemes":"Bearer","scope":"https://mail.google.com/"})", "400",
       "https://mail.google.com/", "Bearer"},
      {"Blanks, a number, nested values skipped",
       " {\n \"openid-configuration\" : {\"a\":[1,{\"b\":\"}\"}]}, \"status\" : 401 ,\"x\":[\"]\"],\"scope\":\"s\" } ",
       "401", "s", ""},
      {"Escapes", R"({"status":"a\"b\\c\/d\n\u00e9\ud83d\ude00\ud800x"})",
       "a\"b\\c/d\n\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBDx", "", ""},
      {"Literals", R"({"status":true,"scope":null})", "true", "null", ""},
      {"Last of a repeated member", R"({"status":"a","status":"b"})", "b", "", ""},
      // Malformed input keeps what came before the fault.
      {"Cut inside a string", R"({"status":"401","scope":"ma)", "401", "", ""},
      // clang-format off
      {"Missing colon", R"({"status" "401"})", "", "", ""},
      // clang-format on
      {"Bad escape", R"({"scope":"x","status":"\q"})", "", "x", ""},
      {"Bad unicode escape", R"({"status":"\u12"})", "", "", ""},
      {"Unbalanced nesting", R"({"a":{]}, "status":"x"})", "", "", ""},
      {"An array, not an object", R"(["status","x"])", "", "", ""},
      {"Not JSON", "Authentication failed", "", "", ""},
      {"Empty", "", "", "", ""},
  };
  for (const Case& c : cases) {
    const TSaslError e = ReadSaslError("+ " + Base64Encode(c.json));
    EXPECT_EQ(e.status, c.status) << c.name;
    EXPECT_EQ(e.scope, c.scope) << c.name;
    EXPECT_EQ(e.schemes, c.schemes) << c.name;
  }
  // No space after "+", and a bare "+".
  EXPECT_EQ(ReadSaslError("+" + Base64Encode(R"({"status":"x"})")).status, "x");
  EXPECT_EQ(ReadSaslError("+").status, "");
}

TEST(Sasl, ErrorContinuationIsBounded) {
  // A value is cut, and a whole code point is never split.
  const std::string longValue(1000, 'v');
  EXPECT_EQ(ReadSaslError("+ " + Base64Encode(R"({"status":")" + longValue + "\"}")).status,
            std::string(kMaxSaslErrorField, 'v'));
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "\\u00e9";
  const std::string cut = ReadSaslError("+ " + Base64Encode(R"({"scope":"x)" + accents + "\"}")).scope;
  EXPECT_EQ(cut.size(), kMaxSaslErrorField - 1);
  // Only the first kMaxSaslErrorBytes of the line are read: a member
  // beyond them is not seen.
  const std::string padded = R"({"x":")" + std::string(kMaxSaslErrorBytes, 'p') + R"(","status":"late"})";
  EXPECT_EQ(ReadSaslError("+ " + Base64Encode(padded)).status, "");
  // Deep nesting is skipped without recursion.
  const std::string deep = R"({"a":)" + std::string(3000, '[') + std::string(3000, ']') + R"(,"status":"deep"})";
  EXPECT_EQ(ReadSaslError("+ " + Base64Encode(deep)).status, "deep");
}

}  // namespace
}  // namespace trawlbox
