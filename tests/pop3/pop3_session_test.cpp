// Sessions against the scripted loopback server: greeting, time stamp, CAPA,
// STLS, implicit TLS, APOP with its retry, USER/PASS.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pop3/pop3_sasl.h"
#include "pop3/pop3_send.h"
#include "tests/support/script_server.h"
#include "text/codecs.h"

namespace trawlbox {
namespace {

using test::TCertKind;
using test::TScript;
using test::TScriptServer;
using test::TTestCa;
using Lines = std::vector<std::string>;

// The example of RFC 1939: MD5 of the time stamp and "tanstaaf".
const char kStamp[] = "<1896.697170952@dbc.mtview.ca.us>";
// The digest covers the time stamp and the password, and the user name stands before it in plain
// text, so changing kStamp, mrose or tanstaaf makes the scripts that expect this line fail.
const char kApop[] = "APOP mrose c4c9334bac560ecc979e58001b3e22fb";

// A test writes its script, hands it to Serve, opens the session with pop and compares Log with
// the commands it expects. Serve has to come before OpenSession, since it fills in host and port.
// In tests that loop over cases, pop is the same object throughout, so a setting made in one round
// still holds in the next unless that round sets it again.
class SessionTest : public testing::Test {
 protected:
  void SetUp() override {
    // The handshakes with a Good certificate need the test authority to be trusted in this
    // process; without this step they would fail as the Untrusted ones do.
    TTestCa::Instance().TrustInProcess();
    pop.UserName = "mrose";
    pop.Password = "tanstaaf";
    pop.Timeout = 5000;
  }
  // A second call replaces the server of the round before, so Errors, Connections and Log then
  // speak of the new one alone. ASSERT_TRUE needs a function that returns void, and a failure
  // there leaves Serve before host and port are set.
  void Serve(const TScript& s, const std::string& address = "") {
    server = std::make_unique<TScriptServer>(s);
    ASSERT_TRUE(server->Start(address));
    pop.TargetHost = server->Host();
    pop.TargetPort = server->PortText();
  }
  // Hangs up and returns what the server received.
  Lines Log() {
    // The client closes first, so the server meets the end of the connection by the time Finish is
    // called. Anything to be checked on the live socket, such as TlsActive or Connected, has to be
    // checked before Log.
    pop.Sock().CloseSocket();
    server->Finish();
    return server->Log();
  }

  // Declared before pop and so destroyed after it: the client goes away while the server object
  // still exists.
  std::unique_ptr<TScriptServer> server;
  TPOP3Send pop;
};

TEST(SessionDefaults, FreshClientLogsInByApopWithoutTlsAndTakesBareLineFeeds) {
  // A client given only the server and the login: a bare LF ends a line,
  // an offered STLS is not taken, and a greeting with a time stamp gets APOP.
  TScript s;
  // Send gets its line ends in the text itself, here LF alone, from the greeting down to the dot
  // that closes the capability list.
  s.Send("+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>\n").Expect("CAPA");
  s.Send("+OK\nSTLS\nUSER\n.\n").Expect(kApop).Line("+OK maildrop has 1 message");
  TScriptServer server(s);
  ASSERT_TRUE(server.Start());
  // A local client instead of the fixture's, with AuthType, AutoTLS and FullSSL left alone, so
  // that the log shows what the defaults do.
  TPOP3Send fresh;
  fresh.TargetHost = server.Host();
  fresh.TargetPort = server.PortText();
  fresh.UserName = "mrose";
  fresh.Password = "tanstaaf";
  fresh.Timeout = 5000;  // a line that never ends fails fast
  EXPECT_TRUE(fresh.OpenSession()) << fresh.FailureReason();
  EXPECT_EQ(fresh.CapabilityList(), (Lines{"STLS", "USER"}));
  fresh.Sock().CloseSocket();
  server.Finish();
  // STLS was offered but is absent from the log, and no USER follows, because the accepted APOP
  // completes the login.
  EXPECT_EQ(server.Log(), (Lines{"CAPA", kApop}));
  for (const std::string& e : server.Errors()) ADD_FAILURE() << e;
}

TEST_F(SessionTest, UserPassWithoutTimeStamp) {
  TScript s;
  // The greeting has no angle brackets, hence no time stamp, and the login falls to USER and PASS.
  s.Line("+OK ready").Expect("CAPA").Line("+OK").Data({"USER", "TOP"});
  s.Expect("USER mrose").Line("+OK").Expect("PASS tanstaaf").Line("+OK logged in");
  Serve(s);
  EXPECT_TRUE(pop.OpenSession());
  EXPECT_EQ(pop.TimeStamp(), "");
  // ResultString holds the latest reply, the one to PASS, and no longer the greeting or the answer
  // to USER.
  EXPECT_EQ(pop.ResultString(), "+OK logged in");
  EXPECT_EQ(pop.CapabilityList(), (Lines{"USER", "TOP"}));
  EXPECT_EQ(Log(), (Lines{"CAPA", "USER mrose", "PASS tanstaaf"}));
  EXPECT_TRUE(server->Errors().empty());
}

TEST_F(SessionTest, ApopAccepted) {
  TScript s;
  // A refused CAPA does not end the session. The list stays empty, and APOP still goes out,
  // because it depends on the time stamp in the greeting and not on a capability.
  s.Line(std::string("+OK POP3 server ready ") + kStamp).Expect("CAPA").Line("-ERR no CAPA");
  s.Expect(kApop).Line("+OK maildrop has 1 message");
  Serve(s);
  EXPECT_TRUE(pop.OpenSession());
  EXPECT_EQ(pop.TimeStamp(), kStamp);
  EXPECT_TRUE(pop.CapabilityList().empty());
  EXPECT_EQ(Log(), (Lines{"CAPA", kApop}));
}

TEST_F(SessionTest, ApopRefusedRetriesUserPassOnAFreshConnection) {
  TScript s;
  s.Line(std::string("+OK ") + kStamp).Expect("CAPA").Line("+OK").Data({"USER"});
  s.Expect(kApop).Line("-ERR permission denied");
  // The second connection goes from its greeting straight to USER: without AutoTLS the retry asks
  // for no CAPA. Its greeting carries a different stamp on purpose, so that the check of TimeStamp
  // below can tell which of the two was kept.
  s.Connection().Line("+OK again <other@stamp>");
  s.Expect("USER mrose").Line("+OK").Expect("PASS tanstaaf").Line("+OK");
  Serve(s);
  EXPECT_TRUE(pop.OpenSession());
  EXPECT_EQ(pop.TimeStamp(), kStamp);  // not taken again
  // The log runs on across both connections, so the refused APOP and the later USER and PASS stand
  // in one list; Connections tells that they were split over two.
  EXPECT_EQ(Log(), (Lines{"CAPA", kApop, "USER mrose", "PASS tanstaaf"}));
  EXPECT_EQ(server->Connections(), 2);
}

// UTF8 mode belongs to a connection: the fresh one of the retry asks again,
// on the strength of the first CAPA.
TEST_F(SessionTest, ApopRetryAsksForUtf8Again) {
  TScript s;
  s.Line(std::string("+OK ") + kStamp).Expect("CAPA").Line("+OK").Data({"USER", "UTF8 USER"});
  s.Expect("UTF8").Line("+OK UTF8 enabled").Expect(kApop).Line("-ERR permission denied");
  s.Connection().Line("+OK again").Expect("UTF8").Line("+OK UTF8 enabled");
  s.Expect("USER mrose").Line("+OK").Expect("PASS tanstaaf").Line("+OK");
  Serve(s);
  EXPECT_TRUE(pop.OpenSession());
  EXPECT_EQ(pop.Utf8Mode(), TUtf8Mode::enabled);
  EXPECT_EQ(Log(), (Lines{"CAPA", "UTF8", kApop, "UTF8", "USER mrose", "PASS tanstaaf"}));
}

TEST_F(SessionTest, ApopRetryWithAutoTlsUpgradesTheNewConnectionToo) {
  TScript s;
  s.Line(std::string("+OK ") + kStamp).Expect("CAPA").Line("+OK").Data({"STLS"});
  // No greeting follows the handshake, so the APOP sent inside TLS still uses the stamp from the
  // plain greeting.
  s.Expect("STLS").Line("+OK go").Tls().Expect("CAPA").Line("+OK").Data({"USER"});
  s.Expect(kApop).Line("-ERR no");
  // With AutoTLS the retry does ask for CAPA again, since it must learn whether this connection
  // offers STLS. Of the nine commands logged, four belong to the first connection and five to the
  // second, where the CAPA after the handshake comes before USER.
  s.Connection().Line("+OK again").Expect("CAPA").Line("+OK").Data({"STLS"});
  s.Expect("STLS").Line("+OK").Tls().Expect("CAPA").Line("+OK").Data({"USER"});
  s.Expect("USER mrose").Line("+OK").Expect("PASS tanstaaf").Line("+OK");
  pop.AutoTLS = true;
  Serve(s);
  EXPECT_TRUE(pop.OpenSession());
  EXPECT_TRUE(pop.Sock().TlsActive());
  EXPECT_EQ(Log(), (Lines{"CAPA", "STLS", "CAPA", kApop, "CAPA", "STLS", "CAPA", "USER mrose", "PASS tanstaaf"}));
  EXPECT_TRUE(server->Errors().empty());
}

// After a refused APOP the fresh connection must be greeted (and, with
// AutoTLS, secured when STLS is offered) before USER/PASS may go out.
TEST_F(SessionTest, ApopRetryThatFailsSendsNoLogin) {
  struct Case {
    const char* name;
    bool autoTls;
    std::string greeting;
    // Used only when autoTls is set; without it the script ends at the fresh greeting.
    std::string stlsReply;
    Lines log;
  };
  const Case cases[] = {
      {"fresh greeting refused", false, "-ERR busy", "", {"CAPA", kApop}},
      {"STLS refused on the fresh connection", true, "+OK again", "-ERR not now", {"CAPA", kApop, "CAPA", "STLS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScript s;
    // The first connection refuses CAPA, so even the AutoTLS case finds no STLS offer there, stays
    // plain and gets as far as APOP. That way the failure under test falls on the second
    // connection.
    s.Line(std::string("+OK ") + kStamp).Expect("CAPA").Line("-ERR");
    s.Expect(kApop).Line("-ERR permission denied");
    s.Connection().Line(c.greeting);
    // USER is offered next to STLS, so a client that fell back to a plain login after the refusal
    // would have the means to do so; the expected log ends at STLS.
    if (c.autoTls) s.Expect("CAPA").Line("+OK").Data({"STLS", "USER"}).Expect("STLS").Line(c.stlsReply);
    pop.AutoTLS = c.autoTls;
    Serve(s);
    EXPECT_FALSE(pop.OpenSession());
    EXPECT_EQ(Log(), c.log);
    EXPECT_EQ(server->Connections(), 2);
    EXPECT_TRUE(server->Errors().empty());
  }
}

TEST_F(SessionTest, AuthTypeChoosesTheMethod) {
  struct Case {
    const char* name;
    TPOP3AuthType type;
    bool stamp;
    bool apopAccepted;
    bool result;
    Lines log;
    int connections;
  };
  // APOP as the set method has no fallback. Without a stamp it fails right after CAPA, and when
  // refused it fails with no USER sent. The refused case still counts two connections, because the
  // client reconnects before it gives up. Login, in turn, passes over a stamp that is there.
  const Case cases[] = {
      {"login ignores the stamp",
       TPOP3AuthType::POP3AuthLogin,
       true,
       false,
       true,
       {"CAPA", "USER mrose", "PASS tanstaaf"},
       1},
      {"apop without a stamp", TPOP3AuthType::POP3AuthAPOP, false, false, false, {"CAPA"}, 1},
      {"apop refused", TPOP3AuthType::POP3AuthAPOP, true, false, false, {"CAPA", kApop}, 2},
      {"apop accepted", TPOP3AuthType::POP3AuthAPOP, true, true, true, {"CAPA", kApop}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScript s;
    s.Line(std::string("+OK hello") + (c.stamp ? std::string(" ") + kStamp : "")).Expect("CAPA").Line("-ERR");
    if (c.type == TPOP3AuthType::POP3AuthLogin) {
      s.Expect("USER mrose").Line("+OK").Expect("PASS tanstaaf").Line("+OK");
    } else if (c.stamp) {
      s.Expect(kApop).Line(c.apopAccepted ? "+OK" : "-ERR");
      // The second connection needs nothing beyond a greeting, as no command is expected on it.
      if (!c.apopAccepted) s.Connection().Line("+OK second");
    }
    pop.AuthType = c.type;
    Serve(s);
    EXPECT_EQ(pop.OpenSession(), c.result);
    EXPECT_EQ(Log(), c.log);
    EXPECT_EQ(server->Connections(), c.connections);
  }
}

TEST_F(SessionTest, TimeStampRules) {
  // The stamp runs from the first opening bracket to the next closing one, so a<b>c<d> gives <b>,
  // and blanks just inside the brackets are dropped. An unclosed stamp gives nothing when the line
  // ends with its text, but with two blanks behind it the result is <never closed>.
  const std::pair<std::string, std::string> cases[] = {
      {"+OK ready", ""},         {"+OK <1.2@host> ready", "<1.2@host>"},    {"+OK <>", "<>"},
      {"+OK <never closed", ""}, {"+OK <never closed  ", "<never closed>"}, {"+OK < spaced >x", "<spaced>"},
      {"+OK a<b>c<d>", "<b>"},
  };
  for (const auto& [greeting, stamp] : cases) {
    SCOPED_TRACE(greeting);
    TScript s;
    s.Line(greeting).Expect("CAPA").Line("-ERR").Expect("USER mrose").Line("-ERR");
    // With Login as the method, even a greeting that yields a stamp leads to USER, so one script
    // and one expected log serve all the cases.
    pop.AuthType = TPOP3AuthType::POP3AuthLogin;
    Serve(s);
    EXPECT_FALSE(pop.OpenSession());
    EXPECT_EQ(pop.TimeStamp(), stamp);
    EXPECT_EQ(Log(), (Lines{"CAPA", "USER mrose"}));  // a refused USER sends no PASS
  }
}

TEST_F(SessionTest, RefusedGreetingEndsAtOnce) {
  TScript s;
  s.Line("-ERR go away");
  Serve(s);
  EXPECT_FALSE(pop.OpenSession());
  EXPECT_EQ(pop.ResultString(), "-ERR go away");
  EXPECT_EQ(pop.ResultCode(), 0);
  // Not even CAPA or QUIT is sent after a refused greeting.
  EXPECT_EQ(Log(), Lines{});
}

TEST_F(SessionTest, StlsUpgrade) {
  TScript s;
  // The offer is written in lower case here, and the client still takes it: capability names are
  // compared without regard to case.
  s.Line("+OK plain").Expect("CAPA").Line("+OK").Data({"USER", "stls"});
  s.Expect("STLS").Line("+OK begin TLS").Tls();
  s.Expect("CAPA").Line("+OK").Data({"USER", "TOP", "UIDL"});
  s.Expect("USER mrose").Line("+OK").Expect("PASS tanstaaf").Line("+OK");
  pop.AutoTLS = true;
  Serve(s);
  ASSERT_TRUE(pop.OpenSession()) << pop.Sock().LastErrorText();
  EXPECT_TRUE(pop.Sock().TlsActive());
  // The list comes from the CAPA inside TLS and replaces the plain one. Were the two merged, stls
  // would still be in it.
  EXPECT_EQ(pop.CapabilityList(), (Lines{"USER", "TOP", "UIDL"}));
  EXPECT_EQ(Log(), (Lines{"CAPA", "STLS", "CAPA", "USER mrose", "PASS tanstaaf"}));
}

// Bytes sent right behind "+OK" to STLS arrive before the handshake; they
// must be dropped, not read later as if they had come through TLS.
TEST_F(SessionTest, BytesBehindTheStlsReplyAreDropped) {
  TScript s;
  s.Line("+OK plain").Expect("CAPA").Line("+OK").Data({"STLS"});
  // The extra lines imitate the whole rest of the dialogue: a CAPA reply listing FORGED, then one
  // +OK each for USER and PASS. If they were kept, the capability list would be FORGED and the
  // login would seem accepted before the server had answered it.
  s.Expect("STLS").Send("+OK begin TLS\r\n+OK\r\nFORGED\r\n.\r\n+OK\r\n+OK\r\n").Tls();
  s.Expect("CAPA").Line("+OK").Data({"USER", "TOP", "UIDL"});
  s.Expect("USER mrose").Line("+OK").Expect("PASS tanstaaf").Line("+OK");
  pop.AutoTLS = true;
  Serve(s);
  ASSERT_TRUE(pop.OpenSession()) << pop.Sock().LastErrorText();
  EXPECT_EQ(pop.CapabilityList(), (Lines{"USER", "TOP", "UIDL"}));
  EXPECT_EQ(Log(), (Lines{"CAPA", "STLS", "CAPA", "USER mrose", "PASS tanstaaf"}));
  EXPECT_TRUE(server->Errors().empty());
}

TEST_F(SessionTest, StlsFailuresSendNoLogin) {
  struct Case {
    const char* name;
    std::string reply;
    bool handshake;
    TCertKind kind;
  };
  // In the first case the server declines and no handshake starts. In the other two it agrees, and
  // the client then rejects the certificate.
  const Case cases[] = {
      {"refused", "-ERR not now", false, TCertKind::Good},
      {"certificate for another name", "+OK", true, TCertKind::WrongName},
      {"untrusted certificate", "+OK", true, TCertKind::Untrusted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScript s;
    s.Line("+OK plain").Expect("CAPA").Line("+OK").Data({"STLS", "USER"}).Expect("STLS").Line(c.reply);
    if (c.handshake) s.Tls(c.kind);
    pop.AutoTLS = true;
    Serve(s);
    EXPECT_FALSE(pop.OpenSession());
    // Only a failed handshake leaves kErrTls and a closed socket. A refused STLS is an ordinary
    // reply, so nothing is asserted about the socket there.
    if (c.handshake) {
      EXPECT_EQ(pop.Sock().LastError(), kErrTls);
      EXPECT_FALSE(pop.Sock().Connected());
    }
    EXPECT_EQ(Log(), (Lines{"CAPA", "STLS"}));
  }
}

// AutoTLS acts on an offer. Where CAPA is refused or its list lacks STLS, the login goes on in
// plain text; once STLS has been offered, a failure ends the session instead, as the test before
// this one shows.
TEST_F(SessionTest, WithoutCapaOrStlsTheSessionStaysPlain) {
  for (bool capaRefused : {true, false}) {
    SCOPED_TRACE(capaRefused);
    TScript s;
    s.Line("+OK plain").Expect("CAPA");
    if (capaRefused) {
      s.Line("-ERR what");
    } else {
      s.Line("+OK").Data({"USER", "TOP"});
    }
    s.Expect("USER mrose").Line("+OK").Expect("PASS tanstaaf").Line("+OK");
    pop.AutoTLS = true;
    Serve(s);
    EXPECT_TRUE(pop.OpenSession());
    EXPECT_FALSE(pop.Sock().TlsActive());
    EXPECT_EQ(Log(), (Lines{"CAPA", "USER mrose", "PASS tanstaaf"}));
  }
}

TEST_F(SessionTest, ImplicitTls) {
  struct Case {
    const char* name;
    TCertKind kind;
    bool byName;
    bool ok;
  };
  const Case cases[] = {
      {"good, by address", TCertKind::Good, false, true},
      {"good, by name", TCertKind::Good, true, true},
      {"another name", TCertKind::WrongName, false, false},
      {"untrusted", TCertKind::Untrusted, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScript s;
    // Tls stands ahead of the greeting, so a rejected certificate ends the session before a
    // command is sent, and the log is empty.
    s.Tls(c.kind).Line("+OK secure").Expect("CAPA").Line("+OK").Data({"USER"});
    s.Expect("USER mrose").Line("+OK").Expect("PASS tanstaaf").Line("+OK");
    pop.FullSSL = true;
    Serve(s, c.byName ? "127.0.0.1" : "");
    if (c.byName) pop.TargetHost = "localhost";
    EXPECT_EQ(pop.OpenSession(), c.ok) << pop.Sock().LastErrorText();
    EXPECT_EQ(pop.Sock().LastError(), c.ok ? 0 : kErrTls);
    EXPECT_EQ(Log(), c.ok ? (Lines{"CAPA", "USER mrose", "PASS tanstaaf"}) : Lines{});
  }
}

TEST_F(SessionTest, LineBreaksInCredentialsAreNeverSent) {
  // The last password is built with its length, 4, because the plain literal would end at the NUL
  // and leave the harmless "pw". Sent as it stands, the first would reach the server as two
  // commands, PASS pw and DELE 1.
  for (const std::string& password : {std::string("pw\r\nDELE 1"), std::string("pw\nX"), std::string("pw\0X", 4)}) {
    TScript s;
    s.Line("+OK ready").Expect("CAPA").Line("-ERR").Expect("USER mrose").Line("+OK");
    pop.Password = password;
    Serve(s);
    EXPECT_FALSE(pop.OpenSession());
    EXPECT_EQ(pop.ResultCode(), 0);
    // The +OK to USER was the last reply received, yet ResultString is empty: the PASS stopped on
    // the client's side clears it.
    EXPECT_EQ(pop.ResultString(), "");
    EXPECT_EQ(Log(), (Lines{"CAPA", "USER mrose"}));
  }
}

TEST_F(SessionTest, CloseSessionClosesWhateverTheReply) {
  for (const char* reply : {"+OK bye", "-ERR not yet"}) {
    TScript s;
    s.Line("+OK").Expect("CAPA").Line("-ERR").Expect("USER mrose").Line("+OK").Expect("PASS tanstaaf").Line("+OK");
    s.Expect("QUIT").Line(reply);
    Serve(s);
    ASSERT_TRUE(pop.OpenSession());
    // The result follows the reply, true for +OK and false for -ERR, while the socket is closed in
    // both cases. Connected is read before Log, which closes the socket by itself.
    EXPECT_EQ(pop.CloseSession(), reply[0] == '+');
    EXPECT_FALSE(pop.Sock().Connected());
    EXPECT_EQ(Log(), (Lines{"CAPA", "USER mrose", "PASS tanstaaf", "QUIT"}));
  }
  // Unanswered: the server hangs up instead.
  TScript s;
  s.Line("+OK").Expect("CAPA").Line("-ERR").Expect("USER mrose").Line("+OK").Expect("PASS tanstaaf").Line("+OK");
  s.Expect("QUIT").Close();
  Serve(s);
  ASSERT_TRUE(pop.OpenSession());
  EXPECT_FALSE(pop.CloseSession());
  EXPECT_FALSE(pop.Sock().Connected());
}

TEST_F(SessionTest, OpenSessionAgainStartsFresh) {
  TScript s;
  // clang-format off
  s.Line("+OK one <a@b>").Expect("CAPA").Line("-ERR").Expect("USER mrose").Line("+OK").Expect("PASS tanstaaf")
      .Line("+OK").Expect("STAT").Line("+OK 3 300");
  // clang-format on
  s.Connection().Line("+OK two").Expect("CAPA").Line("-ERR").Expect("USER mrose").Line("+OK");
  s.Expect("PASS tanstaaf").Line("+OK");
  // The first greeting carries a stamp, which with Login does not draw an APOP.
  pop.AuthType = TPOP3AuthType::POP3AuthLogin;
  Serve(s);
  ASSERT_TRUE(pop.OpenSession());
  ASSERT_TRUE(pop.QueryStatus());
  EXPECT_EQ(pop.StatCount(), 3);
  // Called with no CloseSession in between, so the open connection is given up for a new one. The
  // stamp of the first greeting and the count of 3 from STAT are both cleared, whereas the retry
  // after a refused APOP keeps its first stamp.
  ASSERT_TRUE(pop.OpenSession());
  EXPECT_EQ(pop.TimeStamp(), "");
  EXPECT_EQ(pop.StatCount(), 0);
  EXPECT_EQ(server->Connections(), 2);
}

// Over TLS as in plain text: a reply cut off by the server hanging up (no
// close notify) fails with 104, and one left hanging fails with 110.
TEST_F(SessionTest, TlsReplyBrokenOff) {
  for (bool hangUp : {true, false}) {
    SCOPED_TRACE(hangUp);
    TScript s;
    s.Tls().Line("+OK").Expect("CAPA").Line("-ERR").Expect("USER mrose").Line("+OK").Expect("PASS tanstaaf");
    // The reply to TOP never gets its closing dot, so FetchTop is still reading when the server
    // hangs up or falls silent.
    s.Line("+OK").Expect("TOP 1 10").Send("+OK\r\nSubject: cut\r\n");
    if (hangUp) {
      s.Close();
    } else {
      s.Stall(1000);
    }
    pop.FullSSL = true;
    pop.IPInterface = "127.0.0.1";  // bound before connecting; loopback reaches 127.0.0.N
    Serve(s);
    ASSERT_TRUE(pop.OpenSession()) << pop.Sock().LastErrorText();
    // Lowered once the session is open, and far below the 1000 given to Stall. As pop is shared,
    // the second round logs in with 200 as well.
    pop.Timeout = 200;
    EXPECT_FALSE(pop.FetchTop(1, 10));
    // What arrived is kept: the complete line, then an empty entry for the line that should have
    // followed.
    EXPECT_EQ(pop.FullResult(), (Lines{"Subject: cut", ""}));
    EXPECT_EQ(pop.Sock().LastError(), hangUp ? kErrClosed : kErrTimeout);
    EXPECT_FALSE(pop.Sock().Connected());
    EXPECT_FALSE(pop.CloseSession());
    server->Finish();
  }
}

// A server that goes silent: the wait and the step it was for are named.
TEST_F(SessionTest, SilentServerTimesOutWithItsStep) {
  struct Case {
    const char* name;
    bool fullSsl;
    std::string greeting;  // empty: none
    std::string reason;    // "{host}" for the server's address
  };
  const Case cases[] = {
      {"greeting", false, "", "timed out after 200 ms waiting for the greeting of {host} port {port}"},
      {"CAPA", false, "+OK hi", "timed out after 200 ms waiting for the reply to CAPA"},
      {"handshake", true, "", "TLS handshake with {host} failed: no answer within 200 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScript s;
    // With no greeting the server is silent from the start, which serves both the greeting and the
    // handshake case. Otherwise it greets, takes CAPA and then stalls.
    if (!c.greeting.empty()) s.Line(c.greeting).Expect("CAPA");
    s.Stall(2000);
    pop.FullSSL = c.fullSsl;
    pop.Timeout = 200;
    Serve(s);
    EXPECT_FALSE(pop.OpenSession());
    std::string reason = c.reason;
    // The address and port are known only after Serve, so the placeholders are filled in here;
    // each is 6 characters long.
    if (const std::size_t at = reason.find("{host}"); at != std::string::npos) reason.replace(at, 6, server->Host());
    if (const std::size_t at = reason.find("{port}"); at != std::string::npos)
      reason.replace(at, 6, server->PortText());
    EXPECT_EQ(pop.FailureReason(), reason);
    EXPECT_TRUE(pop.ConnectionLost());
    server->Finish(0);
  }
}

TEST_F(SessionTest, FailedConnect) {
  // The server is started only to obtain a port and is finished before the client connects, so
  // nothing listens there. The braces keep the declaration from being read as a function.
  TScriptServer gone{TScript()};
  ASSERT_TRUE(gone.Start());
  pop.TargetHost = gone.Host();
  pop.TargetPort = gone.PortText();
  gone.Finish(0);
  EXPECT_FALSE(pop.OpenSession());
  EXPECT_EQ(pop.Sock().LastError(), ECONNREFUSED);
}

// RFC 2449's 255 octets for the AUTH command line: a client response that
// makes the line exactly 255 octets (CR LF included) goes with it; one octet
// more of response, and it goes alone after the server's "+".
TEST_F(SessionTest, SaslInitialResponseUpTo255Octets) {
  for (const TSaslMechanism mech : {TSaslMechanism::SM_OAUTHBEARER, TSaslMechanism::SM_XOAUTH2}) {
    const std::string name(SaslMechanismName(mech));
    for (const bool oneMore : {false, true}) {
      SCOPED_TRACE(name + (oneMore ? ": 256" : ": 255"));
      TScript s;
      // Receive takes a line without comparing it, because the command depends on a token that can
      // be worked out only after Serve has supplied host and port. The comparison is made on the
      // log at the end.
      s.Line("+OK ready").Expect("CAPA").Line("+OK").Data({"SASL " + name}).Receive();
      if (oneMore) s.Line("+ ").Receive();
      s.Line("+OK");
      Serve(s);
      // The longest token whose command line is at most 255 octets; the
      // response names the server's address and port.
      const auto line = [&](const std::string& token) {
        const std::string message = mech == TSaslMechanism::SM_OAUTHBEARER
                                        ? OAuthBearerMessage(pop.UserName, token, pop.TargetHost, pop.TargetPort)
                                        : XOAuth2Message(pop.UserName, token);
        return "AUTH " + name + " " + Base64Encode(message);
      };
      // The token grows by one character until a further one would push the line, with 2 octets
      // for CR LF, past 255. For OAUTHBEARER the fixed part takes 17 + 2 octets, which leaves 236
      // for Base64, or 59 groups of four.
      std::string token = "t";
      while (line(token + "t").size() + 2 <= 255) token += "t";
      ASSERT_EQ(line(token).size() + 2, 255u);  // Base64 in steps of four: 255 is reached
      // One more byte opens a new Base64 group of four, so the line would now be 259 octets, and
      // the response has to wait for the server's prompt.
      if (oneMore) token += "t";
      pop.AuthType = TPOP3AuthType::POP3AuthBearer;
      pop.Password = token;
      EXPECT_TRUE(pop.OpenSession()) << pop.FailureReason();
      const std::string sent = line(token);
      const Lines log = Log();
      if (oneMore) {
        // The response alone is what follows "AUTH ", the name and a blank: 5 + 1 characters
        // besides the name.
        EXPECT_EQ(log, (Lines{"CAPA", "AUTH " + name, sent.substr(name.size() + 6)}));
      } else {
        EXPECT_EQ(log, (Lines{"CAPA", sent}));
      }
    }
  }
}

}  // namespace
}  // namespace trawlbox
