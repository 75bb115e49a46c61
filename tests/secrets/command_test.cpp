/*
 * Runs small shell commands through RunSecretCommand and compares the outcome, either the secret
 * or the reason text, word for word. A table covers output and exit status; two further tests pass
 * their own time limit and output limit.
 */
#include "secrets/command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trawlbox {
namespace {

struct TCommandCase {
  const char* command;
  bool ok;
  std::string text;  // the secret, or the reason
};

TEST(SecretCommand, TakesTheFirstLineOrSaysWhatWentWrong) {
  const std::vector<TCommandCase> cases = {
      {"printf 'pw 1\\nsecond\\n'", true, "pw 1"},
      {"printf 'pw\\r\\n'", true, "pw"},
      {"printf pw", true, "pw"},
      {"echo pw; echo to-stderr >&2", true, "pw"},
      // Standard input is /dev/null: a reader ends at once.
      {"cat; echo after", true, "after"},
      {"exit 3", false, "the command ended with exit status 3"},
      {"echo pw; exit 1", false, "the command ended with exit status 1"},
      {"kill -TERM $$", false, "the command was ended by signal 15 (SIGTERM)"},
      {"true", false, "the command printed nothing"},
      {"echo; echo pw", false, "the first line the command printed is empty"},
      {"printf 'a\\rb\\n'", false, "the first line the command printed holds a CR or NUL byte"},
      {"printf 'a\\000b\\n'", false, "the first line the command printed holds a CR or NUL byte"},
      {"head -c 70000 /dev/zero | tr '\\000' a", false, "the command printed more than 65536 bytes"},
      {"/no/such/program", false, "the command ended with exit status 127"},
  };
  for (const TCommandCase& c : cases) {
    const TCommandSecret r = RunSecretCommand(c.command);
    EXPECT_EQ(r.ok, c.ok) << c.command << ": " << r.reason;
    // The expected outcome picks the field to compare, so when a command fails against
    // expectation, its reason is shown by the check above.
    EXPECT_EQ(c.ok ? std::string(r.secret.View()) : r.reason, c.text) << c.command;
  }
}

TEST(SecretCommand, ACommandThatDoesNotEndIsKilledAtTheTimeOut) {
  // The second one has printed its line but keeps its output open.
  for (const char* command : {"sleep 30", "echo pw; exec sleep 30"}) {
    // A printed line is not enough: "pw" arrives at once, yet the secret must stay empty because
    // the command is still running at 200 ms.
    const TCommandSecret r = RunSecretCommand(command, {.timeoutMs = 200});
    EXPECT_FALSE(r.ok) << command;
    EXPECT_EQ(r.reason, "the command did not end within 200 ms") << command;
    EXPECT_TRUE(r.secret.empty());
  }
  const TCommandSecret r = RunSecretCommand("exec sleep 30", {.timeoutMs = 1000});
  // The limit of 1000 ms is worded as 1 s.
  EXPECT_EQ(r.reason, "the command did not end within 1 s");
}

TEST(SecretCommand, OutputLimitIsASetting) {
  // The line break counts and the limit is inclusive: 8 digits and LF are 9 bytes and pass, 9
  // digits and LF are 10 and fail.
  EXPECT_TRUE(RunSecretCommand("printf '12345678\\n'", {.maxOutputBytes = 9}).ok);
  const TCommandSecret r = RunSecretCommand("printf '123456789\\n'", {.maxOutputBytes = 9});
  EXPECT_EQ(r.reason, "the command printed more than 9 bytes");
}

}  // namespace
}  // namespace trawlbox
