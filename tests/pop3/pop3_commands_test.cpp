// The command table: the shape of each reply and the label that names a
// command in failure texts.
#include "pop3/pop3_commands.h"

#include <string>

#include <gtest/gtest.h>

namespace trawlbox {
namespace {

// The command word is matched in any case. LIST and UIDL have a multi-line reply only without an
// argument, TOP and RETR also with one. PASS and APOP labels lose their argument, and AUTH keeps
// just the mechanism, so no secret reaches a failure text. Text that starts with no known command
// word, such as TOPS, is labelled as the SASL response.
TEST(Pop3Commands, ReplyShapeAndLabel) {
  const struct {
    const char* command;
    bool multiLine;
    const char* label;
  } cases[] = {
      {"CAPA", true, "CAPA"},
      {"LIST", true, "LIST"},
      {"LIST 3", false, "LIST 3"},
      {"uidl", true, "uidl"},
      {"UIDL 2", false, "UIDL 2"},
      {"TOP 1 0", true, "TOP 1 0"},
      {"RETR 7", true, "RETR 7"},
      {"STAT", false, "STAT"},
      {"UTF8", false, "UTF8"},
      {"USER mrose", false, "USER mrose"},
      {"pass tanstaaf", false, "PASS"},
      {"APOP mrose c4c9334bac560ecc979e58001b3e22fb", false, "APOP"},
      {"AUTH", false, "AUTH"},
      {"AUTH XOAUTH2 dXNlcj1h", false, "AUTH XOAUTH2"},
      {"dXNlcj1h", false, "the SASL response"},
      {"TOPS 1", false, "the SASL response"},
      {"", false, "the SASL response"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MultiLineReply(c.command), c.multiLine) << c.command;
    EXPECT_EQ(CommandLabel(c.command), c.label) << c.command;
  }
}

}  // namespace
}  // namespace trawlbox
