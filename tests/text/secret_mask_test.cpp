// The mask of secrets: every form in which a server can echo a password or
// a token, and the text around it left as it was.
#include "text/secret_mask.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <string>

#include "text/codecs.h"

namespace trawlbox {
namespace {

const std::string kToken = "ya29.a0AfH6SMBx3kT-example-token-9f8e7d6c";

TEST(SecretMask, EveryFormOfTheSecretIsMasked) {
  TSecretMask mask;
  mask.AddSecret(kToken);
  const std::string b64 = Base64Encode(kToken);
  struct Case {
    const char* name;
    std::string text;
    std::string masked;
  };
  const Case cases[] = {
      {"whole", "-ERR bad token " + kToken + " here", "-ERR bad token ******** here"},
      {"twice", kToken + "," + kToken, "********,********"},
      {"cut at the end", "-ERR " + kToken.substr(0, 20), "-ERR ********"},
      {"a piece from the middle", "x" + kToken.substr(7, 12) + "x", "x********x"},
      {"a piece one byte too short", "x" + kToken.substr(7, 11) + "x", "x" + kToken.substr(7, 11) + "x"},
      {"Base64 alone", "+ " + b64, "+ ********"},
      {"Base64 cut", "+ " + b64.substr(0, 30), "+ ********"},
      {"nothing of it", "-ERR [AUTH] Authentication failed.", "-ERR [AUTH] Authentication failed."},
  };
  for (const Case& c : cases) EXPECT_EQ(mask.Mask(c.text), c.masked) << c.name;
}

// The secret inside a longer Base64 text (a SASL client response, a JSON
// error), at each of the three byte offsets.
TEST(SecretMask, SecretInsideLongerBase64AtEveryAlignment) {
  TSecretMask mask;
  mask.AddSecret(kToken);
  for (const std::string& lead : {std::string("user=u\x01"), std::string("user=ab\x01"), std::string("user=abc\x01")}) {
    const std::string b64 = Base64Encode(lead + "auth=Bearer " + kToken + "\x01\x01");
    const std::string masked = mask.Mask(b64);
    EXPECT_NE(masked.find("********"), std::string::npos) << lead;
    // What is left is the Base64 of the text around it, and a character or
    // two on each side that share bits with the secret.
    EXPECT_LE(masked.size(), Base64Encode(lead + "auth=Bearer ").size() + 8 + 8) << masked;
  }
}

TEST(SecretMask, WholeSaslResponseAsAForm) {
  TSecretMask mask;
  const std::string response = Base64Encode(std::string("user=u\x01") + "auth=Bearer " + kToken + "\x01\x01");
  mask.AddForm(response);
  EXPECT_EQ(mask.Mask("+ " + response), "+ ********");
  EXPECT_EQ(mask.Mask("C: " + response.substr(5, 14)), "C: ********");
}

// A short password is masked where it stands alone, not inside words.
TEST(SecretMask, ShortSecretOnlyStandingAlone) {
  TSecretMask mask;
  mask.AddSecret("pw1");
  EXPECT_EQ(mask.Mask("-ERR password pw1 wrong"), "-ERR password ******** wrong");
  EXPECT_EQ(mask.Mask("-ERR 'pw1'"), "-ERR '********'");
  EXPECT_EQ(mask.Mask("-ERR xpw1 pw12"), "-ERR xpw1 pw12");
  EXPECT_EQ(mask.Mask("pw1"), "********");
}

TEST(SecretMask, ClearForgetsAndEmptyMasksNothing) {
  TSecretMask mask;
  EXPECT_EQ(mask.Mask("anything at all"), "anything at all");
  mask.AddSecret("");
  EXPECT_TRUE(mask.Empty());
  mask.AddSecret(kToken);
  mask.Clear();
  EXPECT_EQ(mask.Mask(kToken), kToken);
}

TEST(SecretMask, RegisteringMakesTheProcessNotDumpable) {
  ASSERT_EQ(prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);
  RegisterSecret("registered-secret-value");
  EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
  EXPECT_EQ(MaskSecrets("-ERR registered-secret-value"), "-ERR ********");
}

}  // namespace
}  // namespace trawlbox
