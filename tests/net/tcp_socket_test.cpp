#include "net/tcp_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "net/line_buffer.h"
#include "tests/support/script_server.h"
#include "tests/support/test_ca.h"

namespace trawlbox {
namespace {

using test::TCertKind;
using test::TScript;
using test::TScriptServer;
using test::TTestCa;
using Lines = std::vector<std::string>;

Lines Collect(TLineBuffer& buf, const std::vector<std::string_view>& blocks) {
  Lines out;
  std::string line;
  for (std::string_view b : blocks) {
    buf.Feed(b);
    while (buf.TakeLine(line)) out.push_back(line);
  }
  return out;
}

struct LineCase {
  std::string input;
  Lines expected;
  bool convert = true;
};

std::vector<LineCase> LineCases() {
  using namespace std::string_literals;
  return {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb\rc\r\nd\n\re\r", {"a", "b", "c", "d", "e"}},
      {"\r\n\r\n", {"", ""}},
      {"\n\r\n", {"", ""}},  // LF CR is one end, the LF after it another
      {"\r\r\n", {"", ""}},
      {"x\0y\xff\x80\r\n"s, {"x\0y\xff\x80"s}},
      {"partial", {}},  // no line end yet: nothing
      {"a\r\nrest", {"a"}},
      {"a\r\nb\nc\rd\n", {"a", "b", "c\rd"}, false},
      {"\n\r\n", {"", ""}, false},
  };
}

// Wherever the network cuts the bytes, the same lines come out.
TEST(LineBufferTest, SameLinesAtEverySplit) {
  for (const LineCase& c : LineCases()) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    {
      TLineBuffer whole;
      whole.ConvertLineEnd = c.convert;
      EXPECT_EQ(Collect(whole, {c.input}), c.expected);
    }
    for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
      for (std::size_t cut2 = cut; cut2 <= c.input.size(); ++cut2) {
        TLineBuffer buf;
        buf.ConvertLineEnd = c.convert;
        const std::string_view in(c.input);
        EXPECT_EQ(Collect(buf, {in.substr(0, cut), in.substr(cut, cut2 - cut), in.substr(cut2)}), c.expected)
            << "cuts at " << cut << ", " << cut2;
      }
    }
    TLineBuffer bytewise;
    bytewise.ConvertLineEnd = c.convert;
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < c.input.size(); ++i) bytes.push_back(std::string_view(c.input).substr(i, 1));
    EXPECT_EQ(Collect(bytewise, bytes), c.expected);
  }
}

// A long line leaves with the buffer's storage, a dropped one leaves
// nothing: either way the lines around it come out as they are, wherever the
// network cuts the bytes (in the long line, between its CR and LF).
TEST(LineBufferTest, LongAndDroppedLinesKeepTheLinesAroundThem) {
  const std::string big(70000, 'L');
  const std::string input = "a\r\n" + big + "\r\nb\r\n";
  std::vector<std::size_t> cuts = {0, 1, 3, 4, 5, 100, 65536, 69999};
  for (std::size_t k = 0; k < 8; ++k) cuts.push_back(3 + big.size() - 2 + k);
  for (const std::size_t cut : cuts) {
    SCOPED_TRACE(cut);
    const std::string_view in(input);
    const std::vector<std::string_view> blocks = {in.substr(0, cut), in.substr(cut)};
    TLineBuffer kept;
    EXPECT_EQ(Collect(kept, blocks), (Lines{"a", big, "b"}));
    // Dropping the long line, as a reader does that has passed its limits.
    TLineBuffer dropped;
    Lines out;
    std::string line;
    std::size_t count = 0;
    bool dropping = false;
    for (std::string_view b : blocks) {
      dropped.Feed(b);
      for (;;) {
        if (dropping) {
          if (!dropped.DropLine(count)) break;
          dropping = false;
        } else if (dropped.TakeLine(line)) {
          out.push_back(line);
          dropping = line == "a";
        } else {
          break;
        }
      }
    }
    EXPECT_EQ(out, (Lines{"a", "b"}));
    EXPECT_EQ(count, big.size());
    EXPECT_EQ(dropped.Pending(), 0u);
  }
}

TEST(LineBufferTest, ClearForgetsHeldBytesAndTheLineEnd) {
  TLineBuffer buf;
  buf.Feed("a\rheld");
  std::string line;
  ASSERT_TRUE(buf.TakeLine(line));
  buf.Clear();
  buf.Feed("b\r");
  ASSERT_TRUE(buf.TakeLine(line));
  EXPECT_EQ(line, "b");
  buf.Clear();
  buf.Feed("\nc\n");  // the remembered CR is gone, so this LF is a line end
  ASSERT_TRUE(buf.TakeLine(line));
  EXPECT_EQ(line, "");
}

// A connected pair: the socket under test on one end, the test on the other.
class SocketPairTest : public testing::Test {
 protected:
  void SetUp() override {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    sock.Adopt(sv[0]);
    sock.ConvertLineEnd = true;
    peer = sv[1];
  }
  void TearDown() override {
    if (writer.joinable()) writer.join();
    if (peer >= 0) close(peer);
  }
  void Write(std::string_view bytes) { ASSERT_EQ(write(peer, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // Writes the pieces from another thread with a pause between them, so that
  // they arrive in separate reads.
  void WriteLater(std::vector<std::string> pieces, bool closeAfter) {
    writer = std::thread([this, pieces, closeAfter] {
      for (const std::string& p : pieces) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        std::size_t done = 0;
        while (done < p.size()) {
          const ssize_t n = send(peer, p.data() + done, p.size() - done, MSG_NOSIGNAL);
          if (n <= 0) return;
          done += static_cast<std::size_t>(n);
        }
      }
      if (closeAfter) shutdown(peer, SHUT_WR);
    });
  }

  TTcpSocket sock;
  int peer = -1;
  std::thread writer;
};

TEST_F(SocketPairTest, CrLfSplitOverTwoReadsIsOneLineEnd) {
  WriteLater({"one\r", "\ntwo\n", "\rthree\r\n"}, false);
  EXPECT_EQ(sock.RecvLine(2000), "one");
  EXPECT_EQ(sock.RecvLine(2000), "two");
  EXPECT_EQ(sock.RecvLine(2000), "three");
  EXPECT_EQ(sock.LastError(), 0);
  EXPECT_EQ(sock.Buffered(), 0u);
}

TEST_F(SocketPairTest, ManyLinesCostFewReads) {
  std::string block;
  for (int i = 0; i < 1000; ++i) block += "line " + std::to_string(i) + "\r\n";
  Write(block);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(sock.RecvLine(2000), "line " + std::to_string(i));
  EXPECT_LE(sock.RecvCalls(), 3u);
}

TEST_F(SocketPairTest, TimeOutIs110AndBounded) {
  Write("no end");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sock.RecvLine(150), "");
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(sock.LastError(), kErrTimeout);
  EXPECT_GE(ms.count(), 140);
  EXPECT_LT(ms.count(), 3000);
}

TEST_F(SocketPairTest, PeerClosingIs104) {
  Write("last\r\nhalf");
  shutdown(peer, SHUT_WR);
  EXPECT_EQ(sock.RecvLine(2000), "last");
  EXPECT_EQ(sock.LastError(), 0);
  EXPECT_EQ(sock.RecvLine(2000), "");
  EXPECT_EQ(sock.LastError(), kErrClosed);
}

TEST_F(SocketPairTest, OverlongLineFailsInsteadOfGrowing) {
  // A small limit in place of the default of limits.h: the same code path.
  sock.MaxLineBytes = 4096;
  WriteLater({std::string(3000, 'x'), std::string(3000, 'x')}, false);
  EXPECT_EQ(sock.RecvLine(5000), "");
  EXPECT_EQ(sock.LastError(), kErrTooLong);
  EXPECT_EQ(sock.LastFailure().Kind, TNetFailure::line_too_long);
  sock.Abort();
  EXPECT_EQ(sock.LastFailure().Kind, TNetFailure::line_too_long);
  EXPECT_FALSE(sock.Connected());
}

TEST_F(SocketPairTest, PurgeDropsHeldInput) {
  Write("a\r\nb\r\n");
  EXPECT_EQ(sock.RecvLine(2000), "a");
  EXPECT_GT(sock.Buffered(), 0u);
  sock.Purge();
  Write("c\r\n");
  EXPECT_EQ(sock.RecvLine(2000), "c");
}

TEST_F(SocketPairTest, SendAfterAbortFailsWithoutSending) {
  sock.Abort({TNetFailure::timed_out, 0, "no data"});
  EXPECT_EQ(sock.LastError(), kErrTimeout);
  sock.SendString("NOOP\r\n");
  EXPECT_NE(sock.LastError(), 0);
  EXPECT_EQ(sock.RecvLine(100), "");
  EXPECT_NE(sock.LastError(), 0);
}

// The far end of a socket pair as a server that blocks on every write and
// read, in plain text or TLS: the kind that deadlocks a client whose sends
// wait for the server to read.
class BlockingPeer {
 public:
  BlockingPeer(int fd, bool tls) : fd_(fd) {
    if (!tls) return;
    ctx_ = test::MakeServerContext(TTestCa::Instance().ServerCert(TCertKind::Good, "127.0.0.1"));
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
  }
  ~BlockingPeer() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  }
  bool Accept() { return ssl_ == nullptr || SSL_accept(ssl_) == 1; }
  bool Write(std::string_view bytes) {
    while (!bytes.empty()) {
      const long n = ssl_ != nullptr ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                                     : send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Reads exactly `count` bytes.
  std::string Read(std::size_t count) {
    std::string got(count, '\0');
    std::size_t done = 0;
    while (done < count) {
      const long n = ssl_ != nullptr ? SSL_read(ssl_, got.data() + done, static_cast<int>(count - done))
                                     : recv(fd_, got.data() + done, count - done, 0);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    got.resize(done);
    return got;
  }

 private:
  int fd_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

// Megabytes of commands sent ahead to a server that first writes megabytes
// of replies and reads the commands only then: far more than both socket
// buffers hold, so a send that waited for the server to read would wait
// forever. With a second connection that is the same over TLS.
TEST_F(SocketPairTest, CommandsSentAheadNeverWaitOnUnreadReplies) {
  TTestCa::Instance().TrustInProcess();
  std::string commands;
  for (int i = 1; commands.size() < (4u << 20); ++i) commands += "TOP " + std::to_string(i) + " 125\r\n";
  const std::string reply = "+OK " + std::string(1000, 'r') + "\r\n";
  constexpr int kReplies = 8000;  // 8 MB
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    TTcpSocket client;
    client.ConvertLineEnd = true;
    client.Timeout = 10000;
    client.Adopt(sv[0]);
    std::string received;
    std::thread server([&, fd = sv[1]] {
      BlockingPeer peer(fd, tls);
      if (!peer.Accept()) return;
      for (int i = 0; i < kReplies; ++i)
        if (!peer.Write(reply)) return;
      received = peer.Read(commands.size());
      peer.Write("END\r\n");
    });
    if (tls) {
      client.TlsHandshake("localhost");
      ASSERT_EQ(client.LastError(), 0) << client.LastErrorText();
    }
    client.QueueSend(commands);
    ASSERT_EQ(client.LastError(), 0) << client.LastErrorText();
    EXPECT_GT(client.Queued(), 0u);  // the rest waits for the socket
    int replies = 0;
    for (std::string line = client.RecvLine(10000); client.LastError() == 0 && line != "END";
         line = client.RecvLine(10000))
      ++replies;
    EXPECT_EQ(client.LastError(), 0) << client.LastErrorText();
    EXPECT_EQ(replies, kReplies);
    EXPECT_EQ(client.Queued(), 0u);
    server.join();
    EXPECT_TRUE(received == commands) << received.size() << " of " << commands.size() << " bytes arrived";
    client.Abort();
    close(sv[1]);
  }
}

// A server that reads nothing, answers once and closes: its answer is read,
// the unsent rest of the queue dropped, and the close then reported.
TEST_F(SocketPairTest, LastWordsOfAServerThatStoppedReadingAreRead) {
  std::string commands;
  while (commands.size() < (2u << 20)) commands += "TOP 1 125\r\n";
  sock.QueueSend(commands);
  ASSERT_EQ(sock.LastError(), 0);
  Write("-ERR too many commands\r\n");
  close(peer);
  peer = -1;
  EXPECT_EQ(sock.RecvLine(2000), "-ERR too many commands");
  EXPECT_EQ(sock.RecvLine(2000), "");
  EXPECT_EQ(sock.LastFailure().Kind == TNetFailure::closed_by_peer || sock.LastFailure().Kind == TNetFailure::reset,
            true)
      << sock.LastErrorText();
  EXPECT_EQ(sock.Queued(), 0u);
}

TEST_F(SocketPairTest, FlushTimesOutOnAPeerThatNeverReads) {
  sock.Timeout = 150;
  sock.QueueSend(std::string(4u << 20, 'x'));
  ASSERT_EQ(sock.LastError(), 0);
  sock.Flush();
  EXPECT_EQ(sock.LastError(), kErrTimeout);
  EXPECT_EQ(sock.Queued(), 0u);
}

// A host that cannot be reached is not a name that did not resolve.
TEST(NetErrorTest, KindsOfSystemErrors) {
  const std::pair<int, TNetFailure> cases[] = {
      {EHOSTUNREACH, TNetFailure::unreachable},
      {ENETUNREACH, TNetFailure::unreachable},
      {ECONNREFUSED, TNetFailure::refused},
      {ETIMEDOUT, TNetFailure::timed_out},
      {ECONNRESET, TNetFailure::reset},
      {EPIPE, TNetFailure::reset},
      {EACCES, TNetFailure::system},
  };
  for (const auto& [err, kind] : cases) EXPECT_EQ(FailureOfErrno(err), kind) << err;
  EXPECT_EQ(WaitText(60000), "60 s");
  EXPECT_EQ(WaitText(1500), "1500 ms");
  EXPECT_EQ(WaitText(200), "200 ms");
}

class TcpTest : public testing::Test {
 protected:
  void SetUp() override { TTestCa::Instance().TrustInProcess(); }
};

TEST_F(TcpTest, ConnectsByAddressAndByLocalhost) {
  TScript s;
  s.Line("+OK hi").Expect("PING").Line("pong");
  TScriptServer server(s);
  ASSERT_TRUE(server.Start("127.0.0.1"));
  TTcpSocket sock;
  sock.ConvertLineEnd = true;
  sock.Bind("127.0.0.1", "0");
  ASSERT_EQ(sock.LastError(), 0);
  sock.Connect("LocalHost", server.PortText());
  ASSERT_EQ(sock.LastError(), 0) << sock.LastErrorText();
  EXPECT_EQ(sock.RecvLine(2000), "+OK hi");
  sock.SendString("PING\r\n");
  EXPECT_EQ(sock.RecvLine(2000), "pong");
  EXPECT_EQ(sock.PeerKeyDigest(), "");  // plain: nothing proved
  sock.CloseSocket();
  server.Finish();
  EXPECT_EQ(server.Log(), Lines{"PING"});
}

TEST_F(TcpTest, RefusedConnectLeavesErrno) {
  TScriptServer server{TScript()};
  ASSERT_TRUE(server.Start());
  const std::string host = server.Host(), port = server.PortText();
  server.Finish(0);  // nothing listens there any more
  TTcpSocket sock;
  sock.Connect(host, port);
  EXPECT_EQ(sock.LastError(), ECONNREFUSED);
  EXPECT_EQ(sock.LastFailure().Kind, TNetFailure::refused);
  EXPECT_EQ(sock.LastFailure().Errno, ECONNREFUSED);
  EXPECT_EQ(sock.LastErrorText(), "connect to " + host + " port " + port + " failed: Connection refused");
  sock.Connect(host, "not a port");
  EXPECT_EQ(sock.LastError(), EINVAL);
}

// A bad port or an unknown name fails before any handle exists; Bind words
// its texts for the local end.
TEST(TcpEndpointTest, BadPortAndUnknownNameFailWithoutAHandle) {
  struct Case {
    bool bind;
    const char* host;
    const char* port;
    std::int32_t code;
    const char* text;
  };
  for (const Case& c : {Case{false, "127.0.0.1", "70000", EINVAL, "bad port \"70000\""},
                        Case{false, "127.0.0.1", "", EINVAL, "bad port \"\""},
                        Case{false, "", "110", kErrNoHost, "host name \"\" not resolved: empty name"},
                        Case{true, "127.0.0.1", "-1", EINVAL, "bad local port \"-1\""},
                        Case{true, "", "0", kErrNoHost, "local address \"\" not resolved: empty name"}}) {
    TTcpSocket sock;
    if (c.bind) {
      sock.Bind(c.host, c.port);
    } else {
      sock.Connect(c.host, c.port);
    }
    EXPECT_EQ(sock.LastError(), c.code) << c.host << ":" << c.port;
    EXPECT_EQ(sock.LastErrorText(), c.text) << c.host << ":" << c.port;
    EXPECT_FALSE(sock.Connected()) << c.host << ":" << c.port;
  }
}

struct TlsCase {
  const char* name;
  TCertKind kind;
  bool byName;  // connect to "localhost" rather than the address
  bool accepted;
};

TEST_F(TcpTest, TlsChecksTheCertificate) {
  const TlsCase cases[] = {
      {"good, by address", TCertKind::Good, false, true},
      {"good, by name", TCertKind::Good, true, true},
      {"another name", TCertKind::WrongName, false, false},
      {"another name, by name", TCertKind::WrongName, true, false},
      {"untrusted issuer", TCertKind::Untrusted, false, false},
  };
  std::vector<std::string> keys;  // each server has a key of its own
  for (const TlsCase& c : cases) {
    SCOPED_TRACE(c.name);
    TScript s;
    s.Tls(c.kind).Line("+OK secure").Expect("QUIT").Line("+OK bye");
    TScriptServer server(s);
    ASSERT_TRUE(server.Start(c.byName ? "127.0.0.1" : ""));
    const std::string host = c.byName ? "localhost" : server.Host();
    TTcpSocket sock;
    sock.ConvertLineEnd = true;
    sock.Timeout = 5000;
    sock.Connect(host, server.PortText());
    ASSERT_EQ(sock.LastError(), 0);
    sock.TlsHandshake(host);
    if (c.accepted) {
      ASSERT_EQ(sock.LastError(), 0) << sock.LastErrorText();
      EXPECT_TRUE(sock.TlsActive());
      EXPECT_EQ(sock.RecvLine(2000), "+OK secure");
      sock.SendString("QUIT\r\n");
      EXPECT_EQ(sock.RecvLine(2000), "+OK bye");
      EXPECT_EQ(sock.PeerKeyDigest().size(), 32u);  // SHA-256 of the server's public key
      keys.push_back(sock.PeerKeyDigest());
    } else {
      EXPECT_EQ(sock.LastError(), kErrTls);
      EXPECT_EQ(sock.LastFailure().Kind, TNetFailure::tls_verify);
      EXPECT_NE(sock.LastErrorText().find("certificate of " + host + " not accepted: "), std::string::npos);
      EXPECT_NE(sock.LastErrorText().find("(name checked: " + host + ")"), std::string::npos);
      // The hint only where the issuer is unknown.
      EXPECT_EQ(sock.LastErrorText().find("SSL_CERT_FILE") != std::string::npos, c.kind == TCertKind::Untrusted)
          << sock.LastErrorText();
      EXPECT_FALSE(sock.Connected());  // nothing may go on in plain text
    }
    sock.CloseSocket();
    EXPECT_EQ(sock.PeerKeyDigest(), "");
    server.Finish();
    EXPECT_EQ(server.Log(), c.accepted ? Lines{"QUIT"} : Lines{});
    // The name goes out as SNI; an address never does.
    if (c.accepted) {
      EXPECT_EQ(server.TlsServerNames(), Lines{c.byName ? "localhost" : ""});
    }
  }
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_NE(keys[0], keys[1]);
}

TEST_F(TcpTest, HandshakeTimesOutOnASilentServer) {
  TScript s;
  s.Stall(3000);
  TScriptServer server(s);
  ASSERT_TRUE(server.Start());
  TTcpSocket sock;
  sock.Timeout = 200;
  sock.Connect(server.Host(), server.PortText());
  const auto start = std::chrono::steady_clock::now();
  sock.TlsHandshake(server.Host());
  EXPECT_EQ(sock.LastError(), kErrTls);
  EXPECT_EQ(sock.LastFailure().Kind, TNetFailure::tls_handshake);
  EXPECT_EQ(sock.LastErrorText(), "TLS handshake with " + server.Host() + " failed: no answer within 200 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  server.Finish(0);
}

}  // namespace
}  // namespace trawlbox
