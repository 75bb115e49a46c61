// Connect with a name of several addresses: every IPv4 address first, then
// every IPv6 address, each with the connect wait, until one connects; the
// failure names the last address and how many were tried.
//
// Names under ".multi.test" are answered by the getaddrinfo of this test
// binary (it takes the place of the C library's for the socket code linked
// in here) from the table the test sets; every other name goes to the C
// library.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "net/tcp_socket.h"
#include "tests/support/script_server.h"

namespace {

// Name -> numeric addresses, in the order "the resolver" gives them.
std::map<std::string, std::vector<std::string>> gFakeHosts;
std::set<addrinfo*> gFakeResults;
int gLookups = 0;

addrinfo* FakeEntry(const std::string& address) {
  auto* block = static_cast<char*>(std::calloc(1, sizeof(addrinfo) + sizeof(sockaddr_in6)));
  auto* ai = reinterpret_cast<addrinfo*>(block);
  auto* sa = reinterpret_cast<sockaddr*>(block + sizeof(addrinfo));
  ai->ai_socktype = SOCK_STREAM;
  ai->ai_addr = sa;
  auto* v4 = reinterpret_cast<sockaddr_in*>(sa);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(sa);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    ai->ai_family = v4->sin_family = AF_INET;
    ai->ai_addrlen = sizeof(sockaddr_in);
  } else {
    inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr);
    ai->ai_family = v6->sin6_family = AF_INET6;
    ai->ai_addrlen = sizeof(sockaddr_in6);
  }
  return ai;
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
  const auto fake = node != nullptr ? gFakeHosts.find(node) : gFakeHosts.end();
  if (fake == gFakeHosts.end()) {
    using Fn = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return real(node, service, hints, res);
  }
  ++gLookups;
  addrinfo* head = nullptr;
  addrinfo** tail = &head;
  for (const std::string& address : fake->second) {
    addrinfo* ai = FakeEntry(address);
    if (hints != nullptr && hints->ai_family != AF_UNSPEC && hints->ai_family != ai->ai_family) {
      std::free(ai);
      continue;
    }
    *tail = ai;
    tail = &ai->ai_next;
  }
  if (head == nullptr) return EAI_NONAME;
  gFakeResults.insert(head);
  *res = head;
  return 0;
}

extern "C" void freeaddrinfo(addrinfo* ai) noexcept {
  if (gFakeResults.erase(ai) == 0) {
    using Fn = void (*)(addrinfo*);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "freeaddrinfo"));
    real(ai);
    return;
  }
  while (ai != nullptr) {
    addrinfo* next = ai->ai_next;
    std::free(ai);
    ai = next;
  }
}

namespace trawlbox {
namespace {

using test::TScript;
using test::TScriptServer;

// A loopback address and port where connects get no answer: a listener
// whose accept queue is full, so the system drops further SYNs.
class TSilentPort {
 public:
  TSilentPort() {
    for (int n = 200; n < 250 && listener_ < 0; ++n) {
      address_ = "127.0.1." + std::to_string(n);
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      inet_pton(AF_INET, address_.c_str(), &sa.sin_addr);
      if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && listen(fd, 0) == 0) {
        socklen_t len = sizeof sa;
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = std::to_string(ntohs(sa.sin_port));
        listener_ = fd;
        for (int i = 0; i < 3; ++i) {
          const int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
          connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
          fillers_.push_back(c);
        }
      } else {
        close(fd);
      }
    }
  }
  ~TSilentPort() {
    for (int c : fillers_) close(c);
    if (listener_ >= 0) close(listener_);
  }
  const std::string& Address() const { return address_; }
  const std::string& Port() const { return port_; }

 private:
  int listener_ = -1;
  std::vector<int> fillers_;
  std::string address_, port_;
};

// An address of 127.0.0.0/8 where nothing listens on `port`.
std::string ClosedAddress(const std::string& avoid) { return avoid == "127.0.0.254" ? "127.0.0.253" : "127.0.0.254"; }

class ConnectAddressesTest : public testing::Test {
 protected:
  void TearDown() override { gFakeHosts.clear(); }
};

TEST_F(ConnectAddressesTest, TriesIpv4ThenIpv6UntilOneConnects) {
  TScript s;
  s.Line("+OK here");
  TScriptServer server(s);
  ASSERT_TRUE(server.Start());
  // The resolver lists IPv6 first; the closed IPv4 address is tried first,
  // then the server's.
  gFakeHosts["two.multi.test"] = {"::1", ClosedAddress(server.Host()), server.Host()};
  TTcpSocket sock;
  sock.ConvertLineEnd = true;
  sock.Timeout = 2000;
  sock.Connect("two.multi.test", server.PortText());
  ASSERT_FALSE(sock.LastFailure().Failed()) << sock.LastErrorText();
  EXPECT_EQ(sock.RecvLine(2000), "+OK here");
  sock.CloseSocket();
  server.Finish();
  EXPECT_EQ(server.Connections(), 1);
}

TEST_F(ConnectAddressesTest, AllFailingNamesTheLastAndTheCount) {
  TScriptServer server{TScript()};
  ASSERT_TRUE(server.Start());
  const std::string port = server.PortText();
  const std::string a = server.Host(), b = ClosedAddress(server.Host());
  server.Finish(0);                                   // nothing listens on that port any more
  gFakeHosts["three.multi.test"] = {"::1", a, b, a};  // the repeated address is tried once
  TTcpSocket sock;
  sock.Timeout = 2000;
  sock.Connect("three.multi.test", port);
  // IPv6 comes last, whatever the resolver's order.
  EXPECT_EQ(sock.LastErrorText().rfind(
                "connect to three.multi.test port " + port + " failed on all 3 addresses; the last, ::1: ", 0),
            0u)
      << sock.LastErrorText();
  EXPECT_FALSE(sock.Connected());

  // One address: it is named in brackets, with the system's text.
  gFakeHosts["one.multi.test"] = {a};
  sock.Connect("one.multi.test", port);
  EXPECT_EQ(sock.LastFailure().Kind, TNetFailure::refused);
  EXPECT_EQ(sock.LastErrorText(),
            "connect to one.multi.test port " + port + " (address " + a + ") failed: Connection refused");
}

TEST_F(ConnectAddressesTest, EachAddressGetsTheConnectWait) {
  TSilentPort silent;
  ASSERT_FALSE(silent.Port().empty());
  TScript s;
  s.Line("+OK at last");
  TScriptServer server(s);
  ASSERT_TRUE(server.Start("", static_cast<std::uint16_t>(std::stoi(silent.Port()))))
      << "no free 127.0.0.N on the silent port";
  gFakeHosts["slow.multi.test"] = {silent.Address(), server.Host()};
  TTcpSocket sock;
  sock.ConvertLineEnd = true;
  sock.Timeout = 300;
  const auto start = std::chrono::steady_clock::now();
  sock.Connect("slow.multi.test", silent.Port());
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(sock.LastFailure().Failed()) << sock.LastErrorText();
  EXPECT_GE(waited, std::chrono::milliseconds(280));
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_EQ(sock.RecvLine(2000), "+OK at last");
  sock.CloseSocket();
  server.Finish();

  // Alone, the silent address ends as a time-out of that wait.
  gFakeHosts["silent.multi.test"] = {silent.Address()};
  sock.Connect("silent.multi.test", silent.Port());
  EXPECT_EQ(sock.LastFailure().Kind, TNetFailure::timed_out);
  EXPECT_EQ(sock.LastError(), kErrTimeout);
  EXPECT_EQ(sock.LastErrorText(), "connect to silent.multi.test port " + silent.Port() + " (address " +
                                      silent.Address() + ") failed: no answer within 300 ms");
}

// A numeric address and "localhost" never reach the resolver.
TEST_F(ConnectAddressesTest, NumericAndLocalhostAreNotLookedUp) {
  TScript s;
  s.Line("+OK one").Connection().Line("+OK two");
  TScriptServer server(s);
  ASSERT_TRUE(server.Start("127.0.0.1"));
  gFakeHosts["localhost"] = {"127.0.0.9"};
  gFakeHosts["127.0.0.1"] = {"127.0.0.9"};
  gLookups = 0;
  for (const char* host : {"127.0.0.1", "LOCALHOST"}) {
    TTcpSocket sock;
    sock.ConvertLineEnd = true;
    sock.Connect(host, server.PortText());
    ASSERT_FALSE(sock.LastFailure().Failed()) << host << ": " << sock.LastErrorText();
    EXPECT_NE(sock.RecvLine(2000), "");
    sock.CloseSocket();
  }
  server.Finish();
  EXPECT_EQ(gLookups, 0);
}

}  // namespace
}  // namespace trawlbox
