// The TOP window's bounds in bytes, in process over a socket pair: how many
// commands go out before the replies that make room for more.
#include "actions/top_window.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/script_server.h"

#include <gtest/gtest.h>

#include "mime/mime_mess.h"
#include "pop3/pop3_send.h"

namespace trawlbox {
namespace {

class TopWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    pop.Sock().Adopt(sv[0]);
    pop.Timeout = 3000;
    peer = sv[1];
  }
  void TearDown() override { close(peer); }
  // The TOP commands the window has written so far, by message number.
  std::vector<int> Sent() {
    std::string bytes(1 << 16, '\0');
    const ssize_t n = recv(peer, bytes.data(), bytes.size(), MSG_DONTWAIT);
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    std::vector<int> numbers;
    for (std::size_t at = 0; (at = bytes.find("TOP ", at)) != std::string::npos; at += 4)
      numbers.push_back(std::stoi(bytes.substr(at + 4)));
    return numbers;
  }
  // One reply of `size` bytes in all.
  void Reply(std::size_t size) {
    const std::string head = "+OK\r\nX: ";
    const std::string reply = head + std::string(size - head.size() - 5, 'x') + "\r\n.\r\n";
    ASSERT_EQ(send(peer, reply.data(), reply.size(), 0), static_cast<ssize_t>(reply.size()));
  }

  TPOP3Send pop;
  int peer = -1;
  TMimeMess mess;
  TPipelineProbe announced{TPipelineProbe::TState::announced, {}};
};

std::vector<int> Range(int from, int to) {
  std::vector<int> v;
  for (int n = from; n <= to; ++n) v.push_back(n);
  return v;
}

TEST_F(TopWindowTest, CommandBytesBoundAWholeWindow) {
  TTopWindow tops(pop, Range(1, 20), 9, announced, kWholeWindow);
  tops.MaxCommandBytes = 40;  // "TOP n 9" CR LF: 9 or 10 bytes, so 4 commands
  tops.Fill();
  EXPECT_EQ(Sent(), Range(1, 4));
  // Each reply frees a quarter of the window: one command more.
  for (int n = 1; n <= 3; ++n) {
    Reply(100);
    ASSERT_EQ(tops.Read(mess).status, THeadStatus::read);
    tops.Fill();
    EXPECT_EQ(Sent(), std::vector<int>{4 + n}) << "after reply " << n;
  }
}

TEST_F(TopWindowTest, RepliesOwedBoundItByTheirMeanSize) {
  TTopWindow tops(pop, Range(1, 20), 9, announced, kWholeWindow);
  tops.MaxReplyBytesOwed = 1000;  // below the guess made before any reply: one command
  tops.Fill();
  EXPECT_EQ(Sent(), Range(1, 1));
  Reply(250);  // replies of 250 bytes: four owed at most
  ASSERT_EQ(tops.Read(mess).status, THeadStatus::read);
  tops.Fill();
  EXPECT_EQ(Sent(), Range(2, 5));
  Reply(500);  // mean 375: two owed
  ASSERT_EQ(tops.Read(mess).status, THeadStatus::read);
  tops.Fill();
  EXPECT_EQ(Sent(), std::vector<int>{});  // three in flight already
}

TEST_F(TopWindowTest, AFirstMatchSearchStillRampsFromOne) {
  TTopWindow tops(pop, Range(1, 20), 9, announced, 1);
  tops.Fill();
  EXPECT_EQ(Sent(), Range(1, 1));
  Reply(100);
  ASSERT_EQ(tops.Read(mess).status, THeadStatus::read);
  tops.Fill();
  EXPECT_EQ(Sent(), Range(2, 3));
}

// A server that did not announce PIPELINING and drops what it reads ahead:
// the probe waits the time-out once, gives that connection up, and reads
// everything one command at a time on a new one, the two probed messages
// included, so no late reply can pass for another's.
TEST(TopWindowProbe, AServerThatDropsPipelinedInputIsReadOneAtATime) {
  const auto reply = [](int n) { return "+OK\r\nSubject: m" + std::to_string(n) + "\r\n.\r\n"; };
  test::TScript s;
  s.Line("+OK hi").Expect("TOP 1 9").Expect("TOP 2 9").Send(reply(1));
  s.Connection().Line("+OK again");
  for (int n = 1; n <= 3; ++n) s.Expect("TOP " + std::to_string(n) + " 9").Quiet(100).Send(reply(n));
  test::TScriptServer server(s);
  ASSERT_TRUE(server.Start());
  TPOP3Send pop;
  pop.TargetHost = server.Host();
  pop.TargetPort = server.PortText();
  pop.Timeout = 400;
  ASSERT_TRUE(pop.ConnectServer() && pop.ReadReply(false) == 1);
  int reopened = 0;
  TPipelineProbe probe{TPipelineProbe::TState::untried, [&] {
                         ++reopened;
                         return pop.ConnectServer() && pop.ReadReply(false) == 1;
                       }};
  TTopWindow tops(pop, Range(1, 3), 9, probe, kWholeWindow);
  TMimeMess mess;
  for (int n = 1; n <= 3; ++n) {
    tops.Fill();
    ASSERT_EQ(tops.Read(mess).status, THeadStatus::read) << n;
    EXPECT_EQ(mess.Header().Subject, "m" + std::to_string(n));
  }
  EXPECT_EQ(reopened, 1);
  EXPECT_EQ(probe.state, TPipelineProbe::TState::sequential);
  pop.Sock().CloseSocket();
  server.Finish();
  EXPECT_EQ(server.Log(), (std::vector<std::string>{"TOP 1 9", "TOP 2 9", "TOP 1 9", "TOP 2 9", "TOP 3 9"}));
  for (const std::string& e : server.Errors()) ADD_FAILURE() << e;
}

}  // namespace
}  // namespace trawlbox
