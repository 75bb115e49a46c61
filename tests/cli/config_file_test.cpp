/*
 * Checks the configuration file from both ends: what WriteConfigFile stores must come back
 * unchanged through ReadConfigFile, and hand-made contents show how lines are split, how the port
 * is converted and where the size limit lies. Both functions work on the global RunSettings, so
 * the tests fill it before a write and inspect it after a read. A file over the limit ends the
 * process, which is why that read runs in a child.
 */
#include "cli/config_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/run_settings.h"
#include "core/str_helpers.h"
#include "tests/support/cli_test_support.h"
#include "text/limits.h"

namespace trawlbox {
namespace {

using testing::ReadFile;
using testing::RunInChild;
using testing::TempDir;
using testing::WriteFile;

// The host is preset to a different text, so a matching host afterwards proves that the file's
// value replaced one already there.
void Read(const std::string& path, const TConfigFileLimits& bounds = {}) {
  RunSettings = TRunSettings{};
  RunSettings.host = "from the command line";
  RunSettings.configFname = path;
  ReadConfigFile(bounds);
}

TEST(ConfigFile, RoundTripKeepsEveryValue) {
  TempDir dir;
  struct Values {
    std::string host, user, pass;
    std::int32_t port;
  };
  // The one-letter password makes the search below strict: "p" is stored as "A", and no other byte
  // of the file may be a "p".
  const std::vector<Values> cases = {
      {"pop.example.com", "bob@example.com", "pass with spaces", 995},
      {"::1", "~!\"#$%&'()*+,-./", "\xE4\xF6x \x7F\x01\t", 110},
      {"h", "u", "p", -1},
  };
  for (const auto& v : cases) {
    RunSettings = TRunSettings{};
    RunSettings.host = v.host;
    RunSettings.user = v.user;
    RunSettings.pass = v.pass;
    RunSettings.port = v.port;
    RunSettings.writeFname = dir / "rt.cfg";
    WriteConfigFile();
    const std::string file = ReadFile(dir / "rt.cfg");
    // The password never appears as typed when it holds a printable byte.
    EXPECT_EQ(file.find(v.pass), std::string::npos) << v.pass;
    Read(dir / "rt.cfg");
    EXPECT_EQ(RunSettings.host, v.host);
    EXPECT_EQ(RunSettings.user, v.user);
    EXPECT_EQ(RunSettings.pass, v.pass);
    EXPECT_EQ(RunSettings.port, v.port);
  }
}

TEST(ConfigFile, ReadSplitsAtEveryLineEndAndTakesThePortAsItIs) {
  TempDir dir;
  // The first three lines are stored rotated and the port is plain. The space in "pa ss" lies
  // outside the rotated range and stays a space.
  const std::string h = str_rot47("host"), u = str_rot47("user"), p = str_rot47("pa ss");
  struct Case {
    std::string content;
    std::int32_t port;
  };
  const std::vector<Case> cases = {
      {h + "\r\n" + u + "\r\n" + p + "\r\n995\r\n", 995},
      {h + "\r" + u + "\r" + p + "\r995", 995},
      {h + "\n" + u + "\r\n" + p + "\r995\n", 995},
      {h + "\n" + u + "\n" + p + "\n995 \n", 0},  // not trimmed, not checked
      {h + "\n" + u + "\n" + p + "\nabc\n", 0},
      {h + "\n" + u + "\n" + p + "\n -12\n", -12},
  };
  for (const auto& c : cases) {
    WriteFile(dir / "c.cfg", c.content);
    Read(dir / "c.cfg");
    EXPECT_EQ(RunSettings.host, "host");
    EXPECT_EQ(RunSettings.user, "user");
    EXPECT_EQ(RunSettings.pass, "pa ss");
    EXPECT_EQ(RunSettings.port, c.port);
  }
}

TEST(ConfigFile, SizeCeiling) {
  TempDir dir;
  // Four lines of exactly the ceiling are still read; one byte more is not.
  const std::size_t limit = 100;
  const TConfigFileLimits bounds{limit};
  std::string content = "h\nu\np\n";
  // The first three lines take 6 bytes, so 100 - 6 - 1 = 93 digits and a line end fill the file to
  // exactly 100.
  content += std::string(limit - content.size() - 1, '1') + "\n";
  ASSERT_EQ(content.size(), limit);
  WriteFile(dir / "max.cfg", content);
  Read(dir / "max.cfg", bounds);
  EXPECT_EQ(RunSettings.port, 0);  // too many digits for 32 bits
  // The file holds a plain "h", and reading rotates it, giving "9".
  EXPECT_EQ(RunSettings.host, str_rot47("h"));

  WriteFile(dir / "over.cfg", content + " ");
  const auto r = RunInChild([&] { Read(dir / "over.cfg", bounds); });
  EXPECT_EQ(r.status, 21);
  EXPECT_EQ(r.err, "Reason: larger than " + std::to_string(limit) + " bytes\n\nFile " + (dir / "over.cfg") +
                       " appears to be corrupted.\n\n");
}

}  // namespace
}  // namespace trawlbox
