// The search over large mailboxes: its memory must not grow with the number
// of messages beyond the UID list (no reply or message kept once tested).
// The server here generates its messages and answers commands in the order
// they come, as a pipelining server does; plain text on port 110 (root
// needed, as for the port-110 scripted tests).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

namespace trawlbox::e2e {
namespace {

class TMailboxServer {
 public:
  // `count` messages; message `needle` holds the word "needle" in its body.
  TMailboxServer(std::size_t count, std::size_t needle) : count_(count), needle_(needle) {}
  ~TMailboxServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) close(listenFd_);
  }

  bool Start() {
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> octet(2, 254);
    for (int attempt = 0; attempt < 64 && listenFd_ < 0; ++attempt) {
      host_ = "127.0." + std::to_string(octet(rng)) + "." + std::to_string(octet(rng));
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(110);
      inet_pton(AF_INET, host_.c_str(), &sa.sin_addr);
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const int one = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && listen(fd, 1) == 0) listenFd_ = fd;
      else close(fd);
    }
    if (listenFd_ < 0) return false;
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  const std::string& Host() const { return host_; }
  std::size_t TopsAnswered() const { return tops_; }
  static std::string UidOf(std::size_t n) { return "u" + std::to_string(n); }  // short: no heap text

 private:
  std::string Message(std::size_t n) const {
    std::string m = "From: sender" + std::to_string(n) +
                    "@example.org\r\nTo: rcpt@example.org\r\n"
                    "Subject: message " +
                    std::to_string(n) + "\r\n\r\n";
    for (int line = 0; line < 12; ++line)
      m += "line " + std::to_string(line) + " of a body with words to look through, none of them rare\r\n";
    if (n == needle_) m += "the needle is here\r\n";
    return m;
  }

  // The reply to one command line.
  void Answer(const std::string& line, std::string& out) {
    if (line == "CAPA") {
      out += "+OK\r\nTOP\r\nUIDL\r\nUSER\r\nPIPELINING\r\n.\r\n";
    } else if (line.rfind("USER ", 0) == 0 || line.rfind("PASS ", 0) == 0 || line == "QUIT") {
      out += "+OK\r\n";
    } else if (line == "UIDL") {
      out += "+OK\r\n";
      for (std::size_t n = 1; n <= count_; ++n) out += std::to_string(n) + " " + UidOf(n) + "\r\n";
      out += ".\r\n";
    } else if (line.rfind("TOP ", 0) == 0) {
      const std::size_t n = std::stoul(line.substr(4));
      out += n >= 1 && n <= count_ ? "+OK\r\n" + Message(n) + ".\r\n" : "-ERR no such message\r\n";
      ++tops_;
    } else {
      out += "-ERR unknown\r\n";
    }
  }

  bool Wait(int fd, short events) {
    while (!stop_) {
      pollfd p{fd, events, 0};
      if (poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }

  void Run() {
    if (!Wait(listenFd_, POLLIN)) return;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::string in;
    std::string out = "+OK ready\r\n";
    char buf[65536];
    for (;;) {
      // Everything answered so far goes out before more is read.
      for (std::size_t done = 0; done < out.size();) {
        const ssize_t n = send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
          close(fd);
          return;
        }
        done += static_cast<std::size_t>(n);
      }
      out.clear();
      if (!Wait(fd, POLLIN)) break;
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
      std::size_t start = 0;
      for (std::size_t lf; (lf = in.find('\n', start)) != std::string::npos; start = lf + 1) {
        std::string line = in.substr(start, lf - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        Answer(line, out);
      }
      in.erase(0, start);
    }
    close(fd);
  }

  std::size_t count_;
  std::size_t needle_;
  std::string host_;
  int listenFd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> tops_{0};
};

TRun Search(std::size_t count) {
  TMailboxServer server(count, count - 2);
  if (!server.Start()) {
    ADD_FAILURE() << "no free 127.0.0.N:110";
    return {};
  }
  TRun r = RunTrawlbox({"-l", server.Host() + ",u,p,110", "--range", "all", "needle"}, {}, 240);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, TMailboxServer::UidOf(count - 2) + "\n");
  EXPECT_EQ(server.TopsAnswered(), count);
  return r;
}

TEST(ScaleSearch, MemoryDoesNotGrowWithTheMailboxBeyondTheUidList) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "resident sizes under the address sanitizer say nothing";
#endif
  if (!CanBindPort(110)) GTEST_SKIP() << "binding port 110 needs root";
  const TRun small = Search(10000);
  const TRun large = Search(100000);
  // The UID list costs about 100 bytes a message here (numbers and UIDs of
  // a few bytes, and the UIDL reply while it is read); anything kept of the
  // messages themselves (about 1 KB each) would pass the allowance of 256.
  const std::string sizes = "peak KiB " + std::to_string(small.maxRssKb) + " / " + std::to_string(large.maxRssKb);
  EXPECT_LT(large.maxRssKb - small.maxRssKb, 90000 * 256 / 1024) << sizes;
  EXPECT_LT(large.maxRssKb, 64 * 1024) << sizes;
  RecordProperty("PeakKiB", sizes);
}

}  // namespace
}  // namespace trawlbox::e2e
