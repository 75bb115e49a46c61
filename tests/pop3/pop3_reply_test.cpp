// Reply reading and the mailbox commands, over a socket pair: the client on
// one end, the test playing the server on the other.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pop3/pop3_send.h"
#include "text/limits.h"

namespace trawlbox {
namespace {

using Lines = std::vector<std::string>;
using namespace std::string_literals;

// Fixture that keeps one client object for the whole test and can give it a new connection at any
// point. At most one writer thread exists at a time, and it reads `peer` while it runs, so a
// writer that may still be sending has to be joined before `peer` is closed or replaced.
class ReplyTest : public testing::Test {
 protected:
  void SetUp() override { Connect(); }
  void TearDown() override {
    // Joining comes first because the writer still uses `peer`, and because destroying a
    // std::thread that is still joinable ends the program.
    Join();
    if (peer >= 0) close(peer);
  }
  // Puts a fresh socket pair under the same client object. Limits set on the client by an earlier
  // case are not touched here, so tests that change them set them again for each case.
  void Connect() {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    pop.Sock().Adopt(sv[0]);
    if (peer >= 0) close(peer);
    peer = sv[1];
    // Every Connect() puts the wait back to 3 s, so a test that wants a shorter one has to set it
    // after this call.
    pop.Timeout = 3000;
  }
  void Join() {
    if (writer.joinable()) writer.join();
  }
  // Server bytes, written from another thread (pieces 30 ms apart); the
  // server end shuts down its sending side after them when asked.
  void Serve(std::vector<std::string> pieces, bool hangUp = false) {
    // Assigning to a std::thread that is still joinable would end the program. Waiting for the
    // earlier writer also keeps the bytes of two calls in order.
    Join();
    // The pieces move into the lambda, because the thread goes on using them after Serve() has
    // returned.
    writer = std::thread([this, pieces = std::move(pieces), hangUp] {
      bool first = true;
      for (const std::string& p : pieces) {
        if (!first) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        first = false;
        std::size_t done = 0;
        while (done < p.size()) {
          // send() may take only part of a piece, hence the loop. With MSG_NOSIGNAL a client end
          // that is already closed shows up as an error that stops the thread, not as a SIGPIPE
          // that would kill the test program.
          const ssize_t n = send(peer, p.data() + done, p.size() - done, MSG_NOSIGNAL);
          if (n <= 0) return;
          done += static_cast<std::size_t>(n);
        }
      }
      // Only the sending side is shut: the client first reads all that was written and then sees
      // the end of the stream, while Sent() can still read from `peer`.
      if (hangUp) shutdown(peer, SHUT_WR);
    });
  }
  void Serve(std::string bytes, bool hangUp = false) { Serve(std::vector<std::string>{std::move(bytes)}, hangUp); }
  // What the client has sent so far.
  std::string Sent() {
    // Takes what is waiting without blocking and uses it up, so a second call returns only what
    // the client sent since the first. An empty result therefore shows that nothing new was sent.
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = recv(peer, buf, sizeof buf, MSG_DONTWAIT)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

  TPOP3Send pop;
  int peer = -1;
  std::thread writer;
};

// One reply and what it should leave behind: `multi` is the argument of ReadReply, `result` is
// both its return value and ResultCode(), and `data` is FullResult().
struct ReadCase {
  std::string name;
  std::string bytes;
  bool multi;
  std::int32_t result;
  std::string status;
  Lines data;
};

// For a single-line reply the data is the text after the first space of the status line, or the
// whole line when it has no space: "+OKAY then" gives "then", "+OK" gives "+OK". A multi-line
// reply gives only its data lines, each without one leading dot, so ".x." becomes "x.". A negative
// reply has no data, and no terminator is waited for even when a multi-line reply was asked for.
TEST_F(ReplyTest, ReadReplyCases) {
  const ReadCase cases[] = {
      {"single", "+OK 2 messages\r\n", false, 1, "+OK 2 messages", {"2 messages"}},
      {"bare +OK", "+OK\r\n", false, 1, "+OK", {"+OK"}},
      {"letters after +OK", "+OKAY then\r\n", false, 1, "+OKAY then", {"then"}},
      {"lower case is negative", "+ok fine\r\n", false, 0, "+ok fine", {}},
      {"negative", "-ERR no such message\r\n", true, 0, "-ERR no such message", {}},
      {"dot unstuffing",
       "+OK\r\n..\r\n.x.\r\n .y\r\nplain\r\n\r\n.\r\n",
       true,
       1,
       "+OK",
       {".", "x.", " .y", "plain", ""}},
      {"odd line ends", "+OK\na\rb\n\rc\r\n.\n", true, 1, "+OK", {"a", "b", "c"}},
      {"NUL and 8-bit bytes", "+OK\r\na\0b\xff\xe9\r\n.\r\n"s, true, 1, "+OK", {"a\0b\xff\xe9"s}},
      {"multi-line asked, single given", "+OK x y\r\n.\r\n", true, 1, "+OK x y", {}},
  };
  // All cases run over one connection, and each reply is followed at once by "+OK next". A reader
  // that stopped a line early or took a line too many would get something else from the second
  // ReadReply.
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(c.bytes + "+OK next\r\n");
    EXPECT_EQ(pop.ReadReply(c.multi), c.result);
    EXPECT_EQ(pop.ResultCode(), c.result);
    EXPECT_EQ(pop.ResultString(), c.status);
    EXPECT_EQ(pop.FullResult(), c.data);
    // Exactly one reply was consumed.
    EXPECT_EQ(pop.ReadReply(false), 1);
    EXPECT_EQ(pop.ResultString(), "+OK next");
  }
}

// The same reply, cut in two at every byte offset (two separate reads),
// reads the same.
TEST_F(ReplyTest, SplitAtEveryOffsetReadsTheSame) {
  // The reply holds a stuffed dot, an LF CR pair, an empty line and the terminator, so some cut
  // falls inside each of them. With a cut of 12 the first read ends in the CR of the status line,
  // and the LF that opens the second read must not count as an empty data line.
  const std::string reply = "+OK 3 lines\r\n..a\r\nb\n\rc\r\n\r\n.\r\n";
  const Lines expected{".a", "b", "c", ""};
  for (std::size_t cut = 1; cut < reply.size(); ++cut) {
    SCOPED_TRACE(cut);
    Serve(std::vector<std::string>{reply.substr(0, cut), reply.substr(cut) + "+OK next\r\n"});
    EXPECT_EQ(pop.ReadReply(true), 1);
    EXPECT_EQ(pop.ResultString(), "+OK 3 lines");
    EXPECT_EQ(pop.FullResult(), expected);
    EXPECT_EQ(pop.ReadReply(false), 1);
    EXPECT_EQ(pop.ResultString(), "+OK next");
  }
}

// The terminator and the end of the stream may both be waiting when the client reads. The reply is
// whole by then, so the hang-up must not turn it into a failure.
TEST_F(ReplyTest, TerminatorJustBeforeHangUpCompletesTheReply) {
  Serve("+OK\r\nlast\r\n.\r\n", true);
  EXPECT_EQ(pop.ReadReply(true), 1);
  EXPECT_EQ(pop.FullResult(), Lines{"last"});
}

// The status text stays "+OK" although the reply failed, so only the result code tells success.
// The lines that did arrive are kept, and the read that failed adds an empty one after them.
TEST_F(ReplyTest, ClosedInTheMiddleOfAMultiLineReply) {
  Serve("+OK\r\na\r\nb\r\n", true);
  EXPECT_EQ(pop.ReadReply(true), 0);
  EXPECT_EQ(pop.ResultString(), "+OK");
  EXPECT_EQ(pop.FullResult(), (Lines{"a", "b", ""}));
  EXPECT_EQ(pop.Sock().LastError(), kErrClosed);
  EXPECT_FALSE(pop.Sock().Connected());
}

// The server writes nothing. The bound of 2 s lies below the 3 s that Connect() sets, so the test
// also shows that the changed Timeout is the one used.
TEST_F(ReplyTest, TimeOutWhileWaitingForTheStatusLine) {
  pop.Timeout = 150;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pop.ReadReply(false), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(pop.ResultString(), "");
  EXPECT_TRUE(pop.FullResult().empty());
  EXPECT_EQ(pop.Sock().LastError(), kErrTimeout);
}

// After a reply broke off, its rest (here a body line that looks like a
// status line) must never be taken as the reply to a later command.
TEST_F(ReplyTest, BrokenReplyClosesTheConnection) {
  pop.Timeout = 150;
  // There is no terminator, so after the first data line the client waits for another until the
  // 150 ms run out.
  Serve(std::vector<std::string>{"+OK\r\nfirst line\r\n"});
  EXPECT_FALSE(pop.FetchMessage(1));
  EXPECT_EQ(pop.FullResult(), (Lines{"first line", ""}));
  EXPECT_EQ(pop.Sock().LastError(), kErrTimeout);
  EXPECT_FALSE(pop.Sock().Connected());
  // Stands for the late rest of the broken reply. The client has closed its end by now, so
  // KeepAlive() has to fail by itself and must not pick this line up as the answer to NOOP.
  Serve("+OK forged\r\n");
  EXPECT_FALSE(pop.KeepAlive());
  EXPECT_EQ(pop.ResultCode(), 0);
  EXPECT_NE(pop.ResultString(), "+OK forged");
  EXPECT_NE(pop.Sock().LastError(), 0);
}

// Each limit is inclusive: the value itself passes, and the next step above it fails and closes
// the connection. Sixteen lines of 1024 bytes make exactly 16384 and are read, and a seventeenth
// breaks the reply. In the same way 100 lines pass and 101 do not, and a line of 4096 bytes is
// still accepted.
TEST_F(ReplyTest, SizeLimitsFailTheReply) {
  // Small limits in place of the defaults of limits.h, the same code paths.
  constexpr std::size_t kLine = 4096, kBytes = 16384, kLines = 100;
  const auto repeat = [](const std::string& line, std::size_t times) {
    std::string all;
    for (std::size_t i = 0; i < times; ++i) all += line;
    return all;
  };
  const std::string kib(1022, 'y');  // 1 KiB with its line end
  const struct {
    const char* name;
    std::vector<std::string> pieces;  // after "+OK\r\n"
    bool ok;
  } cases[] = {
      // Without a line end: the pieces pile up until they pass the limit.
      {"one endless line", {std::string(kLine, 'x'), std::string(kLine, 'x'), std::string(kLine, 'x')}, false},
      {"a line of the longest length", {std::string(kLine, 'x') + "\r\n.\r\n"}, true},
      {"data above the byte limit", {repeat(kib + "\r\n", kBytes / 1024 + 1) + ".\r\n"}, false},
      {"data of exactly the byte limit", {repeat(kib + "\r\n", kBytes / 1024) + ".\r\n"}, true},
      {"too many lines", {repeat("\r\n", kLines + 1) + ".\r\n"}, false},
      {"the most lines", {repeat("\r\n", kLines) + ".\r\n"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed case leaves the client closed, so each case starts on a connection of its own.
    Connect();
    pop.Sock().MaxLineBytes = kLine;
    pop.MaxReplyBytes = kBytes;
    pop.MaxReplyLines = kLines;
    std::vector<std::string> pieces = {"+OK\r\n"};
    pieces.insert(pieces.end(), c.pieces.begin(), c.pieces.end());
    Serve(pieces);
    EXPECT_EQ(pop.ReadReply(true), c.ok ? 1 : 0);
    if (c.ok) {
      EXPECT_EQ(pop.Sock().LastError(), 0);
      EXPECT_TRUE(pop.Sock().Connected());
    } else {
      EXPECT_EQ(pop.Sock().LastError(), kErrTooLong);
      EXPECT_FALSE(pop.Sock().Connected());
    }
    Join();  // the writer stops when the client end is closed
  }
}

// A TOP reply keeps what TOP asked for, whatever the server sends, and one
// that passes a limit of what is kept is read to its end and dropped: the
// session goes on (the NOOP after it gets its own reply). Past the limit of
// what is read of one reply, the reply breaks.
TEST_F(ReplyTest, TopReplyKeepsWhatTopAsksFor) {
  // The head is 6 + 6 + 2 = 14 bytes, as line ends count towards the reply size. That decides the
  // case with the 20-byte limit: the head and the 12 bytes of "0123456789" with its line end make
  // 26, while the text alone would be 18 and pass.
  const std::string head = "A: 1\r\nB: 2\r\n\r\n";
  const Lines headLines = {"A: 1", "B: 2", ""};
  const auto plus = [](Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // `limits` may be empty, which leaves the defaults in force. `kept` is compared only for replies
  // that succeed. `lost` separates a reply that was read to its end and dropped from one that cost
  // the connection.
  const struct {
    const char* name;
    std::int32_t count;
    std::string data;  // after "+OK\r\n", up to and with the terminator
    std::function<void(TPOP3Send&)> limits;
    bool ok;
    Lines kept;
    std::string reason;  // of a reply that passed a limit
    bool lost;
  } cases[] = {
      {"server sends the whole message",
       1,
       head + "one\r\ntwo\r\n..three\r\n.\r\n",
       {},
       true,
       plus(headLines, {"one"}),
       "",
       false},
      {"line count 0", 0, head + "one\r\n.\r\n", {}, true, headLines, "", false},
      {"negative line count", -12, head + "one\r\n.\r\n", {}, true, headLines, "", false},
      {"as asked", 2, head + "..one\r\ntwo\r\n.\r\n", {}, true, plus(headLines, {".one", "two"}), "", false},
      {"a head without its end", 1, "A: 1\r\nB: 2\r\n.\r\n", {}, true, {"A: 1", "B: 2"}, "", false},
      // Dropped lines count for no limit of what is kept.
      {"dropped lines pass no kept limit", 0, head + "one\r\ntwo\r\nthree\r\n.\r\n",
       [](TPOP3Send& p) {
         // The head fills exactly three lines and 14 bytes, which both limits allow. If the three
         // dropped body lines counted too, it would be six lines and 31 bytes, and the reply would
         // fail.
         p.MaxReplyLines = 3;
         p.MaxReplyBytes = 16;
       },
       true, headLines, "", false},
      {"too many head lines",
       0,
       "a\r\nb\r\nc\r\nd\r\n.\r\n",
       [](TPOP3Send& p) { p.MaxReplyLines = 2; },
       false,
       {},
       "the reply to TOP 1 0 passed the line count limit of 2 lines",
       false},
      {"head too large",
       5,
       head + "0123456789\r\n.\r\n",
       [](TPOP3Send& p) { p.MaxReplyBytes = 20; },
       false,
       {},
       "the reply to TOP 1 5 passed the reply size limit of 20 bytes",
       false},
      {"line too long",
       1,
       head + std::string(200000, 'x') + "\r\nmore\r\n.\r\n",
       [](TPOP3Send& p) { p.Sock().MaxLineBytes = 16; },
       false,
       {},
       "a line passed the line length limit of 16 bytes in the reply to TOP 1 1",
       false},
      {"read to its end no further than the drain limit",
       0,
       head + std::string(200000, 'x') + "\r\n.\r\n",
       [](TPOP3Send& p) {
         // Two limits are passed in turn. The long line breaks the 16 bytes allowed for a line,
         // and reading on to the end of the reply then breaks the 100 bytes allowed for the whole,
         // so the reason holds both texts and the connection is lost.
         p.Sock().MaxLineBytes = 16;
         p.MaxTopReplyBytes = 100;
       },
       false,
       {},
       "a line passed the line length limit of 16 bytes in the reply to TOP 1 0; then the reply to TOP 1 0 passed the "
       "limit of 100 bytes read of one TOP reply",
       true},
      {"the server sends for ever",
       0,
       head +
           [] {
             // That is 600 bytes with no terminator after them, so only the limit on the bytes
             // read can end this reply. Without it the "+OK noop" behind them would be read as one
             // more data line.
             std::string lines;
             for (int i = 0; i < 100; ++i) lines += "line\r\n";
             return lines;
           }(),
       [](TPOP3Send& p) { p.MaxTopReplyBytes = 100; },
       false,
       {},
       "the reply to TOP 1 0 passed the limit of 100 bytes read of one TOP reply",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connect();
    // The client object outlives the case, so the limits that the last case lowered are put back
    // to their defaults first.
    pop.Sock().MaxLineBytes = limits::kMaxLineBytes;
    pop.MaxReplyBytes = limits::kMaxReplyBytes;
    pop.MaxReplyLines = limits::kMaxReplyLines;
    pop.MaxTopReplyBytes = limits::kMaxTopReplyBytes;
    if (c.limits) c.limits(pop);
    Serve("+OK\r\n" + c.data + "+OK noop\r\n");
    EXPECT_EQ(pop.FetchTop(1, c.count), c.ok);
    // The two flags exclude each other here: ReplyOverLimit() reports a dropped reply on a
    // connection that still works, ConnectionLost() one that could not be read to its end.
    EXPECT_EQ(pop.ReplyOverLimit(), !c.ok && !c.lost);
    EXPECT_EQ(pop.ConnectionLost(), c.lost);
    if (c.ok) {
      EXPECT_EQ(pop.FullResult(), c.kept);
    }
    EXPECT_EQ(pop.FailureReason(), c.reason);
    // The answer to this NOOP already lies behind the TOP reply. Getting exactly "+OK noop" shows
    // that the dropped reply was read up to its terminator and no further.
    EXPECT_EQ(pop.KeepAlive(), !c.lost);
    if (!c.lost) {
      EXPECT_EQ(pop.ResultString(), "+OK noop");
    }
    Join();
  }
}

// One way for a reply to break. `run` may lower a limit before it sends its command, and `kind`
// and `reason` are what the client should report afterwards.
struct FailureCase {
  std::string name;
  std::function<bool(TPOP3Send&)> run;
  std::string bytes;  // what the server sends (and then it hangs up when `hangUp`)
  bool hangUp;
  TNetFailure kind;
  std::string reason;
};

// Each failure of the connection as a value: the kind, and a text that
// names the command whose reply broke. The same failure is reported by
// every later operation on the broken connection.
TEST_F(ReplyTest, FailuresNameTheCommandAndStay) {
  const FailureCase cases[] = {
      {"time-out", [](TPOP3Send& p) { return p.FetchTop(3, 10); }, "", false, TNetFailure::timed_out,
       "timed out after 150 ms waiting for the reply to TOP 3 10"},
      {"time-out inside the data", [](TPOP3Send& p) { return p.FetchMessage(2); }, "+OK\r\nA: b\r\n", false,
       TNetFailure::timed_out, "timed out after 150 ms waiting for the reply to RETR 2"},
      {"closed", [](TPOP3Send& p) { return p.ListUniqueIds(0); }, "+OK\r\n1 a\r\n", true, TNetFailure::closed_by_peer,
       "connection closed by the server during UIDL"},
      {"closed before the status line", [](TPOP3Send& p) { return p.DeleteMessage(9); }, "", true,
       TNetFailure::closed_by_peer, "connection closed by the server during DELE 9"},
      // Sent ahead: the reply that broke is named, not the last command sent.
      {"pipelined",
       [](TPOP3Send& p) {
         return p.SendTops({4, 5, 6}, 10) && p.ReadTopReply() && p.ReadTopReply();
       },
       "+OK\r\n.\r\n+OK\r\nA: 5\r\n", true, TNetFailure::closed_by_peer,
       "connection closed by the server during TOP 5 10"},
      {"reply size",
       [](TPOP3Send& p) {
         // The data lines take 7 and 8 bytes with their line ends, 15 against a limit of 10.
         // Passing a limit of the reply as a whole is reported as `aborted`, whereas the line
         // limit, which is set on the socket, gives `line_too_long`.
         p.MaxReplyBytes = 10;
         return p.FetchMessage(1);
       },
       "+OK\r\n12345\r\n123456\r\n.\r\n", false, TNetFailure::aborted,
       "the reply to RETR 1 passed the reply size limit of 10 bytes"},
      {"line count",
       [](TPOP3Send& p) {
         p.MaxReplyLines = 2;
         return p.ListUniqueIds(0);
       },
       "+OK\r\n1 a\r\n2 b\r\n3 c\r\n.\r\n", false, TNetFailure::aborted,
       "the reply to UIDL passed the line count limit of 2 lines"},
      {"line length",
       [](TPOP3Send& p) {
         p.Sock().MaxLineBytes = 16;
         return p.QueryCapabilities();
       },
       "+OK\r\n" + std::string(40, 'x'), false, TNetFailure::line_too_long,
       "a line passed the line length limit of 16 bytes in the reply to CAPA"},
      {"streamed",
       [](TPOP3Send& p) {
         TByteStream st;
         return p.FetchMessageToStream(7, st);
       },
       "+OK\r\nA: b\r\n", true, TNetFailure::closed_by_peer, "connection closed by the server during RETR 7"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Some cases lower these limits inside `run`, and the client object is shared, so every round
    // starts from the defaults.
    pop.MaxReplyBytes = limits::kMaxReplyBytes;
    pop.MaxReplyLines = limits::kMaxReplyLines;
    pop.Sock().MaxLineBytes = limits::kMaxLineBytes;
    Connect();
    pop.Timeout = 150;
    Serve(c.bytes, c.hangUp);
    EXPECT_FALSE(c.run(pop));
    EXPECT_EQ(pop.LastFailure().Kind, c.kind);
    EXPECT_TRUE(pop.ConnectionLost());
    EXPECT_EQ(pop.FailureReason(), c.reason);
    EXPECT_FALSE(pop.Sock().Connected());
    // Later calls fail without replacing the first reason. If they did replace it, the text would
    // name NOOP and not the command whose reply broke.
    EXPECT_FALSE(pop.KeepAlive());
    EXPECT_FALSE(pop.ReadTopReply());
    EXPECT_EQ(pop.FailureReason(), c.reason);
    Join();
  }
}

// A refusal is not a lost connection; its reason names the command (never
// a secret) and the server's line; the next success clears it.
TEST_F(ReplyTest, RefusalsNameTheCommandButNoSecret) {
  // What a label leaves out depends on the command: APOP loses the user name along with the
  // digest, AUTH keeps its mechanism, and USER is shown whole. The words in brackets follow from
  // the [AUTH] code in the server's line, not from the command.
  const std::pair<std::string, std::string> cases[] = {
      {"PASS my-secret", "server refused PASS: -ERR [AUTH] no (user name or password refused)"},
      {"APOP u 0123456789abcdef0123456789abcdef",
       "server refused APOP: -ERR [AUTH] no (user name or password refused)"},
      {"AUTH PLAIN dXOgwiI0l3PdFGYeC0FpmG==",
       "server refused AUTH PLAIN: -ERR [AUTH] no (user name or password refused)"},
      {"dXOgwiI0l3PdFGYeC0FpmG==", "server refused the SASL response: -ERR [AUTH] no (user name or password refused)"},
      {"USER mrose", "server refused USER mrose: -ERR [AUTH] no (user name or password refused)"},
  };
  for (const auto& [command, reason] : cases) {
    SCOPED_TRACE(command);
    Serve("-ERR [AUTH] no\r\n");
    EXPECT_FALSE(pop.SendCommand(command));
    EXPECT_FALSE(pop.ConnectionLost());
    EXPECT_EQ(pop.LastFailure().Kind, TNetFailure::none);
    EXPECT_EQ(pop.FailureReason(), reason);
    Join();
    Sent();
  }
  // Refused before anything is sent, so no server line exists to quote. The reason still shows
  // only the label, not the password.
  EXPECT_FALSE(pop.SendCommand("PASS a\nb"));
  EXPECT_EQ(pop.FailureReason(), "PASS not sent: it holds a line break or NUL");
  Serve("+OK\r\n");
  EXPECT_TRUE(pop.KeepAlive());
  EXPECT_EQ(pop.FailureReason(), "");
}

// A line break inside an argument would end the command early: "USER a\r\nDELE 1" would reach the
// server as two commands and delete a message. Such text is refused as a whole, not cut or cleaned
// up.
TEST_F(ReplyTest, CommandsRefuseLineBreaksAndNul) {
  // The `s` suffix matters for the last entry: as a plain literal turned into a string it would
  // end at the NUL, and the case would test "PASS a".
  for (const std::string& cmd : {"USER a\r\nDELE 1"s, "USER a\nb"s, "USER a\rb"s, "PASS a\0b"s}) {
    EXPECT_FALSE(pop.SendCommand(cmd));
    EXPECT_EQ(pop.ResultCode(), 0);
  }
  EXPECT_EQ(Sent(), "");
  EXPECT_TRUE(pop.Sock().Connected());  // nothing happened to the connection
}

// A command method with its wire text and result. `sent` is written without its line end, which
// the test adds.
struct CommandCase {
  std::string name;
  std::function<bool(TPOP3Send&)> run;
  std::string reply;
  std::string sent;
  Lines data;
};

// For LIST and UIDL the number 0 means the whole mailbox: the command goes out bare and its reply
// is multi-line. Other numbers are sent as they are, even negative ones, as in "DELE -7". Each
// case runs twice, once accepted and once refused.
TEST_F(ReplyTest, CommandTextsAndResults) {
  const CommandCase cases[] = {
      {"STAT", [](TPOP3Send& p) { return p.QueryStatus(); }, "+OK 2 320\r\n", "STAT", {"2 320"}},
      {"LIST all", [](TPOP3Send& p) { return p.ListSizes(0); }, "+OK\r\n1 100\r\n.\r\n", "LIST", {"1 100"}},
      {"LIST one", [](TPOP3Send& p) { return p.ListSizes(5); }, "+OK 5 1200\r\n", "LIST 5", {"5 1200"}},
      {"RETR",
       [](TPOP3Send& p) { return p.FetchMessage(3); },
       "+OK\r\nSubject: x\r\n\r\n..body\r\n.\r\n",
       "RETR 3",
       {"Subject: x", "", ".body"}},
      {"DELE negative", [](TPOP3Send& p) { return p.DeleteMessage(-7); }, "+OK\r\n", "DELE -7", {"+OK"}},
      {"TOP 0 lines",
       [](TPOP3Send& p) { return p.FetchTop(4, 0); },
       "+OK\r\nA: b\r\n\r\n.\r\n",
       "TOP 4 0",
       {"A: b", ""}},
      {"TOP", [](TPOP3Send& p) { return p.FetchTop(12, 125); }, "+OK\r\n.\r\n", "TOP 12 125", {}},
      {"UIDL all, empty", [](TPOP3Send& p) { return p.ListUniqueIds(0); }, "+OK\r\n.\r\n", "UIDL", {}},
      {"UIDL all",
       [](TPOP3Send& p) { return p.ListUniqueIds(0); },
       "+OK\r\n1 aa\r\n2 bb\r\n.\r\n",
       "UIDL",
       {"1 aa", "2 bb"}},
      {"UIDL one", [](TPOP3Send& p) { return p.ListUniqueIds(2); }, "+OK 2 bb\r\n", "UIDL 2", {"2 bb"}},
      {"RSET", [](TPOP3Send& p) { return p.ResetDeletions(); }, "+OK\r\n", "RSET", {"+OK"}},
      {"NOOP", [](TPOP3Send& p) { return p.KeepAlive(); }, "+OK\r\n", "NOOP", {"+OK"}},
      {"QUIT", [](TPOP3Send& p) { return p.CloseSession(); }, "+OK bye\r\n", "QUIT", {"bye"}},
      {"CAPA", [](TPOP3Send& p) { return p.QueryCapabilities(); }, "+OK\r\nTOP\r\n.\r\n", "CAPA", {"TOP"}},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    // With a new pair for each case Sent() holds this command alone, and QUIT cannot affect the
    // case after it.
    Connect();
    Serve(c.reply);
    EXPECT_TRUE(c.run(pop));
    EXPECT_EQ(pop.ResultCode(), 1);
    EXPECT_EQ(pop.FullResult(), c.data);
    Join();
    EXPECT_EQ(Sent(), c.sent + "\r\n");
    // Every command refused: false, the server's line kept, no data.
    Connect();
    Serve("-ERR nope\r\n");
    EXPECT_FALSE(c.run(pop));
    EXPECT_EQ(pop.ResultCode(), 0);
    EXPECT_EQ(pop.ResultString(), "-ERR nope");
    EXPECT_TRUE(pop.FullResult().empty());
  }
}

// The text after "+OK " is split at its first space, and each half must be a number as a whole or
// it counts as 0. So "2 320 more" gives 2 and 0, since "320 more" is no number. Without a space
// both figures come from the same text, so "+OK 7" gives 7 and 7. A figure beyond 32 bits also
// becomes 0.
TEST_F(ReplyTest, StatFigures) {
  const std::tuple<std::string, std::int32_t, std::int32_t> cases[] = {
      {"+OK 2 320", 2, 320}, {"+OK 2 320 more", 2, 0},    {"+OK 7", 7, 7},
      {"+OK", 0, 0},         {"+OK 3\t 40\t", 3, 40},  // each figure trimmed of control bytes
      {"+OK  3 40", 0, 0},                             // the figures split at the first space only
      {"+OK x 5", 0, 5},     {"+OK 99999999999 1", 0, 1}, {"+OK -4 +5", -4, 5},
  };
  for (const auto& [status, count, size] : cases) {
    SCOPED_TRACE(status);
    Serve(status + "\r\n");
    EXPECT_TRUE(pop.QueryStatus());
    EXPECT_EQ(pop.StatCount(), count);
    EXPECT_EQ(pop.StatSize(), size);
  }
  Serve("-ERR\r\n");
  EXPECT_FALSE(pop.QueryStatus());
  // A refused STAT leaves the figures of the last accepted one in place, so a caller has to look
  // at the return value before using them.
  EXPECT_EQ(pop.StatCount(), -4);  // kept
  EXPECT_EQ(pop.StatSize(), 5);
}

// The total adds up the second field of each line. A size that is no number adds 0, so "2 big"
// leaves 100 + 300 = 400. Unlike with STAT, text after the size does no harm: "1 100 extra" adds
// 100, and the bare "2" adds 2. A sum beyond the 32-bit range stays at 2147483647.
TEST_F(ReplyTest, ListTotals) {
  const std::pair<std::string, std::int32_t> cases[] = {
      {"1 100\r\n2 200\r\n3 300\r\n", 600},
      {"1 100\r\n2 big\r\n3 300\r\n", 400},
      {"1 100 extra\r\n2\r\n", 102},  // a line without a space is read whole
      {"1 2147483647\r\n2 2147483647\r\n3 5\r\n", 2147483647},
      {"", 0},
  };
  for (const auto& [lines, total] : cases) {
    SCOPED_TRACE(lines);
    Serve("+OK\r\n" + lines + ".\r\n");
    EXPECT_TRUE(pop.ListSizes(0));
    EXPECT_EQ(pop.ListSize(), total);
  }
  // For a single message the size is taken from the status line. The refusal after it sets the
  // size back to 0, where a refused STAT would keep the old figure.
  Serve("+OK 5 1200\r\n");
  EXPECT_TRUE(pop.ListSizes(5));
  EXPECT_EQ(pop.ListSize(), 1200);
  Serve("-ERR no such message\r\n");
  EXPECT_FALSE(pop.ListSizes(5));
  EXPECT_EQ(pop.ListSize(), 0);
}

// Stricter than the totals of ListSizes: a line that does not fit gives no value at all, not a 0.
// The number starts at 1 and fits 32 bits, exactly one space follows, and the size is unsigned and
// ends at a space or at the end of the line.
TEST(ScanListing, Lines) {
  const std::pair<std::string, std::optional<std::pair<std::int32_t, std::int64_t>>> cases[] = {
      {"1 100", std::pair{1, 100}},
      {"7 0", std::pair{7, 0}},
      {"3 5000 more text", std::pair{3, 5000}},
      {"2 9999999999", std::pair{2, 9999999999}},  // sizes past 32 bits
      {"0 10", std::nullopt},                      // no message 0
      {"1", std::nullopt},
      {"1 ", std::nullopt},
      {" 1 10", std::nullopt},
      {"1  10", std::nullopt},
      {"1 -5", std::nullopt},
      {"x 5", std::nullopt},
      {"1 5x", std::nullopt},
      {"99999999999 5", std::nullopt},
  };
  for (const auto& [line, want] : cases) {
    SCOPED_TRACE(line);
    const auto got = ReadScanListing(line);
    ASSERT_EQ(got.has_value(), want.has_value());
    if (got) {
      EXPECT_EQ(std::pair(got->number, got->size), *want);
    }
  }
}

// UIDL decides the result, and LIST only adds sizes. When LIST is refused the listing still
// succeeds, with `sizesRead` false and the reason in `sizeFailure`. When UIDL is refused with LIST
// already sent, the LIST reply still has to be read and thrown away, or the next command would
// take it for its own.
TEST_F(ReplyTest, MailboxListing) {
  const std::string uidl = "+OK\r\n1 aa\r\n2 bb\r\n.\r\n";
  const std::string list = "+OK 2 messages\r\n1 120\r\n2 340\r\n.\r\n";
  struct Case {
    std::string name;
    bool withSizes, pipelined;
    std::vector<std::string> replies;  // each sent after the client's next command
    std::string sent;
    bool result, sizesRead;
    Lines sizes;
    std::string reason;
  } cases[] = {
      {"UIDL alone", false, true, {uidl}, "UIDL\r\n", true, false, {}, ""},
      {"pipelined", true, true, {uidl + list}, "UIDL\r\nLIST\r\n", true, true, {"1 120", "2 340"}, ""},
      {"LIST after UIDL", true, false, {uidl, list}, "UIDL\r\nLIST\r\n", true, true, {"1 120", "2 340"}, ""},
      {"LIST refused",
       true,
       true,
       {uidl + "-ERR no\r\n"},
       "UIDL\r\nLIST\r\n",
       true,
       false,
       {},
       "server refused LIST: -ERR no"},
      {"UIDL refused, LIST read past",
       true,
       true,
       {"-ERR later\r\n" + list},
       "UIDL\r\nLIST\r\n",
       false,
       false,
       {},
       "server refused UIDL: -ERR later"},
      {"UIDL refused, no LIST sent",
       true,
       false,
       {"-ERR later\r\n"},
       "UIDL\r\n",
       false,
       false,
       {},
       "server refused UIDL: -ERR later"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connect();
    std::string all;
    for (const std::string& r : c.replies) all += r;
    // All replies are written in one block whatever `pipelined` says. The difference shows in what
    // the client sends: after a refused UIDL a client that does not pipeline never sends LIST.
    Serve(all + "+OK noop\r\n");
    TMailboxListing listing;
    // A leftover from an earlier listing. It must be gone afterwards even when no sizes were asked
    // for.
    listing.sizeLines = {"stale"};
    EXPECT_EQ(pop.ListMailbox(c.withSizes, c.pipelined, listing), c.result);
    EXPECT_EQ(listing.sizesRead, c.sizesRead);
    EXPECT_EQ(listing.sizeLines, c.sizes);
    if (c.result) {
      EXPECT_EQ(listing.uidLines, (Lines{"1 aa", "2 bb"}));
    }
    EXPECT_EQ(c.result ? listing.sizeFailure : pop.FailureReason(), c.reason);
    // Nothing stays in flight: the next reply is the next command's.
    EXPECT_TRUE(pop.KeepAlive());
    EXPECT_EQ(pop.ResultString(), "+OK noop");
    Join();
    EXPECT_EQ(Sent(), c.sent + "NOOP\r\n");
  }
}

// The stream's old contents are replaced, and every line is written with CR LF whatever ended it
// on the wire. In "a\n\r\n" the LF CR is one line end and the last LF another, which gives the
// empty line after the subject. The data goes to the stream alone, so FullResult() stays empty.
TEST_F(ReplyTest, FetchMessageToStream) {
  TByteStream stream;
  stream.Write("old contents that are longer than the message");
  Serve("+OK 30 octets\r\nSubject: a\n\r\n..dot\rlast\r\n.\r\n");
  EXPECT_TRUE(pop.FetchMessageToStream(9, stream));
  EXPECT_EQ(stream.Data(), "Subject: a\r\n\r\n.dot\r\nlast\r\n");
  EXPECT_TRUE(pop.FullResult().empty());
  EXPECT_EQ(pop.ResultString(), "+OK 30 octets");
  Join();
  EXPECT_EQ(Sent(), "RETR 9\r\n");

  Serve("-ERR no\r\n");
  EXPECT_FALSE(pop.FetchMessageToStream(2, stream));
  EXPECT_EQ(stream.Data(), "");

  // A transfer that breaks off after "+OK" is not a success.
  Serve("+OK\r\nline one\r\n", true);
  EXPECT_FALSE(pop.FetchMessageToStream(3, stream));
  EXPECT_EQ(pop.ResultCode(), 0);
  // What arrived stays in the stream, followed by the empty line of the failed read. The contents
  // alone therefore do not show that the message is incomplete; the return value does.
  EXPECT_EQ(stream.Data(), "line one\r\n\r\n");
  EXPECT_FALSE(pop.Sock().Connected());
}

// Finds the first line that starts with the given text, in any case, and returns it as the server
// wrote it, with its parameters. A refused CAPA empties the list, so capabilities from an earlier
// reply cannot be found any more.
TEST_F(ReplyTest, LookupCapability) {
  Serve("+OK\r\nTOP\r\nuidl\r\nstls\r\nSASL PLAIN\r\n.\r\n");
  ASSERT_TRUE(pop.QueryCapabilities());
  EXPECT_EQ(pop.LookupCapability("STLS"), "stls");
  EXPECT_EQ(pop.LookupCapability("Uidl"), "uidl");
  EXPECT_EQ(pop.LookupCapability("SASL"), "SASL PLAIN");
  EXPECT_EQ(pop.LookupCapability("TO"), "TOP");  // only the start is compared
  EXPECT_EQ(pop.LookupCapability("PIPELINING"), "");
  Serve("-ERR\r\n");
  EXPECT_FALSE(pop.QueryCapabilities());
  EXPECT_TRUE(pop.CapabilityList().empty());
  EXPECT_EQ(pop.LookupCapability("TOP"), "");
}

// Pipelining: TOP commands go out without waiting, and their replies are
// read back in order, each exactly as FetchTop would leave it.
TEST_F(ReplyTest, TopsSentAheadAreReadBackInOrder) {
  // SendTop() only sends; its result says nothing about the server's answer. For each command sent
  // this way one ReadTopReply() is due, in the same order.
  EXPECT_TRUE(pop.SendTop(1, 125));
  EXPECT_TRUE(pop.SendTop(2, 0));
  EXPECT_TRUE(pop.SendTop(-3, -12));
  EXPECT_EQ(Sent(), "TOP 1 125\r\nTOP 2 0\r\nTOP -3 -12\r\n");
  // All three replies in one block, the way a pipelining server streams them.
  Serve("+OK\r\nSubject: one\r\n\r\n..dot\r\n.\r\n-ERR no such message\r\n+OK 2 octets\r\nA: b\r\n.\r\n");
  EXPECT_TRUE(pop.ReadTopReply());
  EXPECT_EQ(pop.ResultCode(), 1);
  EXPECT_EQ(pop.FullResult(), (Lines{"Subject: one", "", ".dot"}));
  // The refusal takes up just its own place in the queue, so the reply to the third command is
  // still read correctly after it.
  EXPECT_FALSE(pop.ReadTopReply());
  EXPECT_EQ(pop.ResultString(), "-ERR no such message");
  EXPECT_TRUE(pop.FullResult().empty());
  EXPECT_EQ(pop.Sock().LastError(), 0);  // a refusal, not a failure
  EXPECT_TRUE(pop.ReadTopReply());
  EXPECT_EQ(pop.ResultString(), "+OK 2 octets");
  EXPECT_EQ(pop.FullResult(), Lines{"A: b"});
  EXPECT_EQ(Sent(), "");  // reading sent nothing
  // Several at once; the reply data handed over instead of copied.
  EXPECT_TRUE(pop.SendTops({4, 5}, 10));
  EXPECT_EQ(Sent(), "TOP 4 10\r\nTOP 5 10\r\n");
  Serve("+OK\r\nA: 4\r\n.\r\n+OK\r\nA: 5\r\n.\r\n");
  // TakeFullResult() replaces what the target held and leaves the reply data empty, so the lines
  // of one reply can be taken only once.
  Lines kept = {"old line"};
  EXPECT_TRUE(pop.ReadTopReply());
  pop.TakeFullResult(kept);
  EXPECT_EQ(kept, Lines{"A: 4"});
  EXPECT_TRUE(pop.FullResult().empty());
  EXPECT_TRUE(pop.ReadTopReply());
  EXPECT_EQ(pop.FullResult(), Lines{"A: 5"});
}

// A reply that breaks off inside the window closes the connection: every
// reply still in flight behind it fails, and so does any later command.
TEST_F(ReplyTest, BrokenReplyInsideTheWindowFailsTheRest) {
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(pop.SendTop(i, 10));
  // The first reply is whole, the second ends without its terminator, and nothing comes for the
  // third. The read of the third must fail at once on the closed connection.
  Serve("+OK\r\nA: 1\r\n.\r\n+OK\r\nA: 2\r\n", true);
  EXPECT_TRUE(pop.ReadTopReply());
  EXPECT_FALSE(pop.ReadTopReply());
  EXPECT_EQ(pop.FullResult(), (Lines{"A: 2", ""}));
  EXPECT_EQ(pop.Sock().LastError(), kErrClosed);
  EXPECT_FALSE(pop.ReadTopReply());
  EXPECT_NE(pop.Sock().LastError(), 0);
  EXPECT_FALSE(pop.SendTop(4, 10));
  EXPECT_NE(pop.Sock().LastError(), 0);
}

TEST_F(ReplyTest, FailedSendClosesTheConnection) {
  close(peer);
  peer = -1;
  // The first send after the peer went may still be taken by the system.
  bool sent = true;
  // Stops at the first send that fails, so the checks below look at the state which that failure
  // left. Commands taken before it still count as sent, yet reading a reply fails as well.
  for (int i = 0; i < 5 && sent; ++i) sent = pop.SendTop(1, 10);
  EXPECT_FALSE(sent);
  EXPECT_NE(pop.Sock().LastError(), 0);
  EXPECT_FALSE(pop.Sock().Connected());
  EXPECT_FALSE(pop.ReadTopReply());
  EXPECT_NE(pop.Sock().LastError(), 0);
}

// The counterpart to LookupCapability(): the whole line has to match, apart from case. "SASL" is
// not found in "SASL PLAIN", nor "UIDL" in a line with a trailing space, and the empty name, which
// starts every line, matches none.
TEST_F(ReplyTest, HasCapabilityWantsTheWholeLine) {
  Serve("+OK\r\nTOP\r\npipelining\r\nSASL PLAIN\r\nUIDL \r\n.\r\n");
  ASSERT_TRUE(pop.QueryCapabilities());
  EXPECT_TRUE(pop.HasCapability("PIPELINING"));
  EXPECT_TRUE(pop.HasCapability("Top"));
  EXPECT_FALSE(pop.HasCapability("SASL"));  // a line with parameters
  EXPECT_FALSE(pop.HasCapability("UIDL"));  // trailing space
  EXPECT_FALSE(pop.HasCapability("TO"));
  EXPECT_FALSE(pop.HasCapability(""));
  Serve("-ERR\r\n");
  EXPECT_FALSE(pop.QueryCapabilities());
  EXPECT_FALSE(pop.HasCapability("PIPELINING"));
}

}  // namespace
}  // namespace trawlbox
