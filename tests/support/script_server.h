// A scripted loopback POP3 server for tests: it plays a dialogue and records
// every line the client sent.
//
// Usage (in-process, from a gtest):
//   using namespace trawlbox::test;
//   TScript s;
//   s.Line("+OK ready <1.2@host>")          // server sends a line + CR LF
//    .Expect("CAPA")                         // next client line must be this
//    .Line("+OK").Data({"TOP", "UIDL", "STLS"})  // dot-stuffed lines + "."
//    .Expect("STLS").Send("+OK\r\n+OK forged\r\n")  // raw bytes
//    .Tls()                                  // server-side TLS handshake now
//    .Expect("CAPA") ...;
//   s.Connection().Line("+OK again");        // script of the next connection
//   TScriptServer server(s);
//   server.Start();                          // 127.0.0.N, ephemeral port
//   // server.Start("", 110) binds port 110 on a free 127.0.0.N (needs root)
//   client.TargetHost = server.Host(); client.TargetPort = server.PortText();
//   ...
//   server.Finish();                          // waits for the client to hang up
//   EXPECT_EQ(server.Log(), (std::vector<std::string>{"CAPA", "STLS", ...}));
//   EXPECT_TRUE(server.Errors().empty());
//
// Commands sent ahead (pipelining): Quiet(ms) after the Expect() steps of
// the commands a client may send before the next reply checks that nothing
// more comes in that time, so the script pins down how far ahead it sent.
//
// Faults: Send() any raw bytes (odd line ends, NUL, a reply cut short),
// Stall(ms) to pause (time-outs, or to split bytes over two reads), Close()
// to drop the connection at that point (Reset() to drop it with a reset), Tls(TCertKind::WrongName /
// Untrusted) for bad certificates, Implicit TLS = Tls() as the first step.
//
// A mailbox: Mailbox(box) as a step serves the rest of the connection as a
// small POP3 server over the messages of `box` (CAPA before and after login,
// STLS, UTF8, USER, PASS, UIDL, LIST, TOP, RETR, NOOP, QUIT), each command
// logged; see TMailbox. For a dialogue that a test wants to hold to one
// server's manner rather than to a fixed order of commands.
//
// When a connection's script is done and it was not closed, the server keeps
// reading: every further line is logged and answered "-ERR unscripted" until
// the client hangs up. A line that differs from Expect() is logged, noted in
// Errors(), answered "-ERR unexpected", and the rest of that connection's
// script is skipped (the same unscripted mode).
//
// For end-to-end runs of the binary: start the server the same way in the
// test process and give the child "SSL_CERT_FILE=" + TTestCa CaFile() (see
// test_ca.h) in its environment.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_ca.h"

namespace trawlbox::test {

// What a Mailbox step serves. Message n (from 1) has the UID "uid-n".
struct TMailbox {
  // The CAPA reply before login (STLS is answered when listed here and TLS
  // is not on yet) and after PASS.
  std::vector<std::string> capaBefore = {"CAPA", "TOP", "UIDL", "USER"};
  std::vector<std::string> capaAfter = {"CAPA", "TOP", "UIDL"};
  std::vector<std::vector<std::string>> messages;
  // As a server that waits for RFC 6856 UTF8: until UTF8 was accepted, TOP
  // and RETR of a message whose header holds a byte above 0x7F give a
  // notice of the server's instead (LIST still gives the original's size).
  bool hidesEightBitHeaders = false;
  // The reply to UTF8; a "-ERR" line refuses it.
  std::string utf8Reply = "+OK UTF8 enabled";
};

class TScript {
 public:
  struct TStep {
    enum class Kind { Send, Expect, Tls, Stall, Close, Reset, Quiet, Receive, Mailbox };
    Kind kind;
    std::string text;  // bytes to send, or the expected line
    int value = 0;     // milliseconds for Stall, TCertKind for Tls, index of mailboxes() for Mailbox
  };

  // Starts the script of the next connection (the first one is implicit).
  TScript& Connection();
  TScript& Send(std::string bytes);
  // `text` followed by CR LF.
  TScript& Line(std::string_view text);
  // Multi-line data: each line dot-stuffed and followed by CR LF, then ".".
  TScript& Data(const std::vector<std::string>& lines);
  TScript& Expect(std::string line);
  // The next client line, whatever it is: logged, never a mismatch (for a
  // line the test can only check once the server runs, such as one naming
  // the server's port; check it in Log()).
  TScript& Receive();
  TScript& Tls(TCertKind kind = TCertKind::Good);
  TScript& Stall(int milliseconds);
  TScript& Close();
  // Drops the connection with a TCP reset (RST) instead of an orderly close.
  TScript& Reset();
  // The client must send nothing for `milliseconds`: any byte that arrives
  // in that time, or is already held behind the lines read so far, is noted
  // in Errors(). The script then goes on as before.
  TScript& Quiet(int milliseconds);
  // Serves `box` until the client quits or hangs up (the connection's last
  // step).
  TScript& Mailbox(TMailbox box);

  const std::vector<std::vector<TStep>>& Connections() const { return conns_; }
  const std::vector<TMailbox>& Mailboxes() const { return mailboxes_; }

 private:
  std::vector<std::vector<TStep>> conns_{1};
  std::vector<TMailbox> mailboxes_;
};

class TScriptServer {
 public:
  explicit TScriptServer(TScript script);
  ~TScriptServer();  // Finish()
  TScriptServer(const TScriptServer&) = delete;
  TScriptServer& operator=(const TScriptServer&) = delete;

  // Binds and starts serving in a thread. An empty `address` picks a free
  // 127.0.0.N; port 0 picks an ephemeral port. False when binding failed.
  bool Start(const std::string& address = "", std::uint16_t port = 0);

  const std::string& Host() const;
  std::uint16_t Port() const;
  std::string PortText() const;

  // Every line received, over all connections, in order.
  std::vector<std::string> Log() const;
  // Mismatches and server-side failures (TLS handshakes that failed, ...).
  std::vector<std::string> Errors() const;
  // Connections accepted so far.
  int Connections() const;
  // The server name (SNI) each completed TLS handshake carried, "" for none.
  std::vector<std::string> TlsServerNames() const;

  // Stops accepting, waits up to `graceMs` for the open connection to end,
  // then closes everything and joins the thread. Safe to call twice.
  void Finish(int graceMs = 5000);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace trawlbox::test
