// RFC 6856 UTF8 against a scripted server that, like some servers do, hides
// a message with 8-bit header bytes behind a notice of its own until the
// client sends UTF8: finds and views reach the real message, the command
// goes in its place in the dialogue, a refusal is no failure, and servers
// that do not list UTF8 see the dialogue they always saw.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/scripted_support.h"
#include "tests/support/script_server.h"
#include "tests/support/test_ca.h"

namespace trawlbox::e2e {
namespace {

using test::TMailbox;
using test::TScript;
using test::TScriptServer;
using Lines = std::vector<std::string>;

const Lines kPlainMessage = {"From: a@example.org", "To: b@example.org", "Subject: plain", "", "nothing"};
const Lines kUnicodeMessage = {"From: J\xC3\xBCrgen Gro\xC3\x9F <j@example.org>",
                               "To: b@example.org",
                               "Subject: Gr\xC3\xBC\xC3\x9F"
                               "e aus Z\xC3\xBCrich",
                               "Date: Mon, 21 Dec 2026 08:00:00 +0000",
                               "",
                               "greetings from the glacier"};

TMailbox Box(Lines capaBefore, Lines capaAfter = {"CAPA", "TOP", "UIDL"}) {
  TMailbox box;
  box.capaBefore = std::move(capaBefore);
  box.capaAfter = std::move(capaAfter);
  box.messages = {kPlainMessage, kUnicodeMessage};
  box.hidesEightBitHeaders = true;
  return box;
}

TScript Serving(TMailbox box) {
  TScript s;
  s.Tls().Line("+OK Hello there.").Mailbox(std::move(box));
  return s;
}

const Lines kUtf8User = {"CAPA", "TOP", "UIDL", "USER", "UTF8 USER"};

TEST(ScriptedUtf8, FindsAndViewReachTheRealMessage) {
  const std::vector<Lines> finds = {{"--subject",
                                     "Gr\xC3\xBC\xC3\x9F"
                                     "e"},
                                    {"--from", "J\xC3\xBCrgen"},
                                    {"Z\xC3\xBCrich"},
                                    {"glacier"}};
  for (const Lines& args : finds) {
    const TScripted r = RunAgainst(Serving(Box(kUtf8User)), args);
    EXPECT_EQ(r.run.status, 0) << args[0] << r.run.err;
    EXPECT_EQ(r.run.out, "uid-2\n") << args[0];
    EXPECT_EQ(r.log, (Lines{"CAPA", "UTF8", "USER u", "PASS p", "CAPA", "UIDL", "TOP 1 125", "TOP 2 125", "QUIT"}));
  }
  const TScripted view = RunAgainst(Serving(Box(kUtf8User)), {"--action", "view", "uid-2"});
  EXPECT_EQ(view.run.status, 0) << view.run.err;
  EXPECT_NE(view.run.out.find("Gr\xC3\xBC\xC3\x9F"
                              "e aus Z\xC3\xBCrich"),
            std::string::npos)
      << view.run.out;
  EXPECT_NE(view.run.out.find("greetings from the glacier"), std::string::npos) << view.run.out;
  EXPECT_EQ(view.run.out.find("Cannot display Unicode content"), std::string::npos);
}

// Where UTF8 goes, and where it does not: the exact dialogue of each kind of
// server.
TEST(ScriptedUtf8, CommandLogPerServer) {
  struct Case {
    const char* name;
    TMailbox box;
    Lines log;
    std::string out;  // what the find of "Zürich" prints
  };
  TMailbox refusing = Box(kUtf8User);
  refusing.utf8Reply = "-ERR UTF8 not today";
  TMailbox noUtf8 = Box({"CAPA", "TOP", "UIDL", "USER"});
  noUtf8.hidesEightBitHeaders = false;
  const Case cases[] = {
      {"listed before login",
       Box(kUtf8User),
       {"CAPA", "UTF8", "USER u", "PASS p", "CAPA", "UIDL", "TOP 1 125", "TOP 2 125", "QUIT"},
       "uid-2\n"},
      {"listed without USER",
       Box({"CAPA", "TOP", "UIDL", "USER", "UTF8"}),
       {"CAPA", "UTF8", "USER u", "PASS p", "CAPA", "UIDL", "TOP 1 125", "TOP 2 125", "QUIT"},
       "uid-2\n"},
      {"listed only after login",
       Box({"CAPA", "TOP", "UIDL", "USER"}, {"CAPA", "TOP", "UIDL", "UTF8"}),
       {"CAPA", "USER u", "PASS p", "CAPA", "UTF8", "UIDL", "TOP 1 125", "TOP 2 125", "QUIT"},
       "uid-2\n"},
      // UIDL went out with the CAPA after login: UTF8 follows its reply.
      {"listed after login, listing sent ahead",
       Box({"CAPA", "TOP", "UIDL", "USER", "PIPELINING"}, {"CAPA", "TOP", "UIDL", "PIPELINING", "UTF8"}),
       {"CAPA", "USER u", "PASS p", "CAPA", "UIDL", "UTF8", "TOP 1 125", "TOP 2 125", "QUIT"},
       "uid-2\n"},
      // The notice stands in for the message: nothing matches (and no QUIT
      // follows a find that found nothing).
      {"refused", refusing, {"CAPA", "UTF8", "USER u", "PASS p", "CAPA", "UIDL", "TOP 1 125", "TOP 2 125"}, ""},
      {"not listed", noUtf8, {"CAPA", "USER u", "PASS p", "CAPA", "UIDL", "TOP 1 125", "TOP 2 125", "QUIT"}, "uid-2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TScripted r = RunAgainst(Serving(c.box), {"Z\xC3\xBCrich"});
    EXPECT_EQ(r.log, c.log);
    EXPECT_EQ(r.run.out, c.out);
    EXPECT_EQ(r.run.status, c.out.empty() ? 1 : 0) << r.run.err;
  }
}

TEST(ScriptedUtf8, RefusalIsNoFailureAndVerboseSaysSo) {
  TMailbox box = Box(kUtf8User);
  box.utf8Reply = "-ERR UTF8 not today";
  const TScripted r = RunAgainst(Serving(box), {"--verbose", "plain"});
  EXPECT_EQ(r.run.status, 0) << r.run.err;
  EXPECT_EQ(r.run.out, "uid-1\n");
  EXPECT_NE(r.run.err.find("UTF8 mode refused by the server (-ERR UTF8 not today); going on without it"),
            std::string::npos)
      << r.run.err;
}

// Port 110: UTF8 follows the CAPA that STLS makes the client ask again.
TEST(ScriptedUtf8, AfterStlsOnPort110) {
  if (!CanBindPort(110)) GTEST_SKIP() << "binding port 110 needs root";
  TScript s;
  s.Line("+OK Hello there.").Mailbox(Box({"CAPA", "TOP", "UIDL", "STLS", "USER", "UTF8 USER"}));
  TScriptServer server(std::move(s));
  ASSERT_TRUE(server.Start("", 110)) << "no free 127.0.0.N:110";
  const TRun r = RunTrawlbox({"-l", server.Host() + ",u,p,110", "Z\xC3\xBCrich"},
                             {"SSL_CERT_FILE=" + test::TTestCa::Instance().CaFile()});
  server.Finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "uid-2\n");
  EXPECT_EQ(server.Log(), (Lines{"CAPA", "STLS", "CAPA", "UTF8", "USER u", "PASS p", "CAPA", "UIDL", "TOP 1 125",
                                 "TOP 2 125", "QUIT"}));
}

// With UTF8 USER, a UTF-8 user name goes out as it is.
TEST(ScriptedUtf8, Utf8UserNameSentAsItIs) {
  TScriptServer server(Serving(Box(kUtf8User)));
  ASSERT_TRUE(server.Start());
  const TRun r = RunTrawlbox({"-l", server.Host() + ",j\xC3\xBCrgen,p," + server.PortText(), "plain"},
                             {"SSL_CERT_FILE=" + test::TTestCa::Instance().CaFile()});
  server.Finish();
  EXPECT_EQ(r.status, 0) << r.err;
  const Lines log = server.Log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[1], "UTF8");
  EXPECT_EQ(log[2], "USER j\xC3\xBCrgen");
}

}  // namespace
}  // namespace trawlbox::e2e
