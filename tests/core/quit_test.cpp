/*
 * Fixes the exact text and exit status of QuitProgram and QuitWithReason, and the escaping and
 * cutting done by ReasonLine. The two quitting functions end their process, so each call runs in a
 * child whose status and output are compared in full. RunSettings.verbose is set inside the child
 * before the call, because it decides whether the exit code line is added. ReasonLine simply
 * returns a string and is called directly.
 */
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

// The code is a plain unsigned number so that a case can hold values with no known exit code. The
// status is kept apart from it because such codes end with 3.
struct QuitCase {
  unsigned code;
  std::string arg;
  int status;
  std::string message;  // the lines between the two empty lines
};

TEST(QuitProgram, EveryCodeWritesItsMessage) {
  // An argument appears only where the message has a place for it: code 2 drops "ignored", while
  // code 16 keeps the leading space of " all" and so shows two spaces. From 29 on the codes are
  // unknown, and the message then shows the number itself, even when an argument such as "arg" was
  // passed. 4000000000 is above the signed 32-bit range, so printing it through a signed int would
  // give a negative number and fail here.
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
      {24, "", 24, "Unable to write to standard output."},
      {25, "label:x", 25, "Unable to parse --query subparm: label:x"},
      {26, "xml", 26, "Unable to parse --out subparm: xml"},
      {27, "", 27, "Unable to get the password from --eval."},
      {28, "t.json", 28, "Unable to get an access token from t.json"},
      {29, "", 3, "Uknown error passed to quit: 29"},
      {40, "arg", 3, "Uknown error passed to quit: 40"},
      {4000000000u, "", 3, "Uknown error passed to quit: 4000000000"},
  };
  for (const auto& c : cases) {
    const auto r = RunInChild([&] {
      RunSettings.verbose = false;
      QuitProgram(static_cast<TExitCode>(c.code), c.arg);
    });
    EXPECT_EQ(r.status, c.status) << c.code;
    // The whole stream is compared, so one stray line, or a lost trailing space in a message,
    // fails the case.
    EXPECT_EQ(r.err, "\n" + c.message + "\n\n") << c.code;
    EXPECT_EQ(r.out, "") << c.code;
  }
}

TEST(QuitProgram, VerboseAddsTheExitCodeLine) {
  auto r = RunInChild([] {
    RunSettings.verbose = true;
    QuitProgram(TExitCode::config_unreadable, "box.cfg");
  });
  EXPECT_EQ(r.status, 18);
  // The extra line follows the empty line that closes the message and has no empty line after it.
  EXPECT_EQ(r.err, "\nUnable to access config file box.cfg\n\n  Exiting with exitcode set to 18\n");

  // An unknown code reports the code it really ends with.
  r = RunInChild([] {
    RunSettings.verbose = true;
    QuitProgram(static_cast<TExitCode>(40));
  });
  EXPECT_EQ(r.status, 3);
  // The two numbers differ: the message names the code that was passed, 40, and the last line
  // gives the real status, 3.
  EXPECT_EQ(r.err, "\nUknown error passed to quit: 40\n\n  Exiting with exitcode set to 3\n");
}

TEST(QuitProgram, FlushesBufferedStandardOutputFirst) {
  // stdout is a file in the child, so fully buffered: without the flush the
  // UID already "printed" would be lost by the immediate exit.
  const auto r = RunInChild([] {
    RunSettings.verbose = false;
    std::fputs("uid-1\n", stdout);
    QuitProgram(TExitCode::no_match);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "uid-1\n");
  EXPECT_EQ(r.err, "\nNo matching message found. \n\n");
}

TEST(QuitWithReason, ReasonLineComesBeforeTheUnchangedMessage) {
  auto r = RunInChild([] {
    RunSettings.verbose = true;
    // The reason is passed before the message's argument, so swapping the two strings would still
    // compile but put each in the other's line.
    QuitWithReason(TExitCode::config_unreadable, "open: Permission denied", "box.cfg");
  });
  EXPECT_EQ(r.status, 18);
  EXPECT_EQ(r.err,
            "Reason: open: Permission denied\n"
            "\nUnable to access config file box.cfg\n\n  Exiting with exitcode set to 18\n");

  // No reason, no line: the output is QuitProgram's own.
  r = RunInChild([] {
    RunSettings.verbose = false;
    QuitWithReason(TExitCode::login_failed, "");
  });
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(r.err,
            "\nLogin to mailbox failed. Check --login parameters.\n"
            "Also use --verbose to verify parameters were parsed properly.\n\n");

  // An unknown code keeps its reason.
  r = RunInChild([] {
    RunSettings.verbose = false;
    QuitWithReason(static_cast<TExitCode>(99), "why");
  });
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "Reason: why\n\nUknown error passed to quit: 99\n\n");
}

// The result is one line of at most kMaxReasonLine bytes, prefix included. An empty reason gives
// an empty string, not a bare prefix.
TEST(ReasonLine, ShowsUnsafeBytesAndCutsLongTexts) {
  const std::string p = "Reason: ";
  const std::size_t room = kMaxReasonLine - p.size();  // bytes of text that fit uncut
  struct Case {
    std::string reason;
    std::string line;
  };
  // The text with a zero byte needs its explicit length of 15, or the string would end after
  // "nul". A cut line keeps at most room - 3 bytes before the dots. After room - 4 letters one
  // byte is left, so the three-byte character is dropped whole. After room - 5 letters two are
  // left, too few for a four-byte escape. After room - 7 letters the first escape fits exactly and
  // only the second is lost.
  const std::vector<Case> cases = {
      {"", ""},
      {"plain words", p + "plain words"},
      {"-ERR a\tb\r\n", p + "-ERR a\\x09b\\x0D\\x0A"},
      {std::string("nul\0esc\x1b[2Jdel\x7f", 15), p + "nul\\x00esc\\x1B[2Jdel\\x7F"},
      // Valid UTF-8 stays; C1 controls, stray and overlong bytes, surrogates
      // and code points above U+10FFFF are shown.
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", p + "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"csi\xc2\x9b nbsp\xc2\xa0", p + "csi\\xC2\\x9B nbsp\xc2\xa0"},
      {"latin1 \xe9t\xe9", p + "latin1 \\xE9t\\xE9"},
      {"cut \xe2\x82", p + "cut \\xE2\\x82"},
      {"overlong \xc0\xaf \xe0\x80\xaf", p + "overlong \\xC0\\xAF \\xE0\\x80\\xAF"},
      {"surrogate \xed\xa0\x80", p + "surrogate \\xED\\xA0\\x80"},
      {"big \xf4\x90\x80\x80 \xf8", p + "big \\xF4\\x90\\x80\\x80 \\xF8"},
      // Exactly full: no cut. One byte more: cut to leave room for "...".
      {std::string(room, 'a'), p + std::string(room, 'a')},
      {std::string(room + 1, 'a'), p + std::string(room - 3, 'a') + "..."},
      {std::string(5000, 'a'), p + std::string(room - 3, 'a') + "..."},
      // The cut never splits a character or an escape.
      {std::string(room - 4, 'a') + "\xe2\x82\xac\xe2\x82\xac", p + std::string(room - 4, 'a') + "..."},
      {std::string(room - 5, 'a') + "\x01\x01", p + std::string(room - 5, 'a') + "..."},
      {std::string(room - 7, 'a') + "\x01\x01", p + std::string(room - 7, 'a') + "\\x01..."},
  };
  for (const auto& c : cases) {
    const std::string line = ReasonLine(c.reason);
    // Only the first 40 bytes of the reason go into a failure message, which keeps the 5000-byte
    // case readable.
    EXPECT_EQ(line, c.line) << c.reason.substr(0, 40);
    EXPECT_LE(line.size(), kMaxReasonLine);
  }
}

}  // namespace
}  // namespace trawlbox
