#include "core/quit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/run_settings.h"
#include "tests/support/cli_test_support.h"

namespace trawlbox {
namespace {

using testing::RunInChild;

struct QuitCase {
  unsigned code;
  std::string arg;
  int status;
  std::string message;  // the lines between the two empty lines
};

TEST(QuitProgram, EveryCodeWritesItsMessage) {
  const std::vector<QuitCase> cases = {
      {0, "", 0, "No Error."},
      {1, "", 1, "No matching message found. "},
      {2, "ignored", 2, "One of the arguments is missing required subparm. "},
      {3, "x", 3, "Uknown error passed to quit: x"},
      {4, "u(117)", 4, "parseCmdLine case out of range: u(117)"},
      {5, "", 5, "--login port must be numeric."},
      {6, "show", 6, "Incorrect --action: show"},
      {7, "", 7, "You must specify a string or UID to find."},
      {8, "", 8, "You cannot specify --config and --login together"},
      {9, "", 9, "sslDoConnect failed. SSL problem."},
      {10, "", 10,
       "Login to mailbox failed. Check --login parameters.\n"
       "Also use --verbose to verify parameters were parsed properly."},
      {11, "", 11, "POP3 Server must support the CAPA and UIDL commands."},
      {12, "", 12, "UIDL command to POP server failed."},
      {13, "", 13, "case action statement out of range"},
      {14, "2x", 14, "Unable to parse --maxsize subparm: 2x"},
      {15, "", 15, "POP2 server must support TOP command."},
      {16, " all", 16, "Range subparm incorrect:  all"},
      {17, "", 17, "Unable to delete message from POP server."},
      {18, "a.cfg", 18, "Unable to access config file a.cfg"},
      {19, "b.cfg", 19, "Unable to write config file b.cfg"},
      {20, "1 2 3", 20, "POP UIDL command returned something unexpected: 1 2 3"},
      {21, "c.cfg", 21, "File c.cfg appears to be corrupted."},
      {22, "", 22, "--login parameters wrong. Use -h for help."},
      {23, "", 23, "Connection to POP server lost."},
      {24, "", 3, "Uknown error passed to quit: 24"},
      {40, "arg", 3, "Uknown error passed to quit: 40"},
      {4000000000u, "", 3, "Uknown error passed to quit: 4000000000"},
  };
  for (const auto& c : cases) {
    const auto r = RunInChild([&] {
      RunSettings.verbose = false;
      QuitProgram(c.code, c.arg);
    });
    EXPECT_EQ(r.status, c.status) << c.code;
    EXPECT_EQ(r.err, "\n" + c.message + "\n\n") << c.code;
    EXPECT_EQ(r.out, "") << c.code;
  }
}

TEST(QuitProgram, VerboseAddsTheExitCodeLine) {
  auto r = RunInChild([] {
    RunSettings.verbose = true;
    QuitProgram(18, "box.cfg");
  });
  EXPECT_EQ(r.status, 18);
  EXPECT_EQ(r.err, "\nUnable to access config file box.cfg\n\n  Exiting with exitcode set to 18\n");

  // An unknown code reports the code it really ends with.
  r = RunInChild([] {
    RunSettings.verbose = true;
    QuitProgram(40);
  });
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "\nUknown error passed to quit: 40\n\n  Exiting with exitcode set to 3\n");
}

TEST(QuitProgram, FlushesBufferedStandardOutputFirst) {
  // stdout is a file in the child, so fully buffered: without the flush the
  // UID already "printed" would be lost by the immediate exit.
  const auto r = RunInChild([] {
    RunSettings.verbose = false;
    std::fputs("uid-1\n", stdout);
    QuitProgram(1);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "uid-1\n");
  EXPECT_EQ(r.err, "\nNo matching message found. \n\n");
}

}  // namespace
}  // namespace trawlbox
