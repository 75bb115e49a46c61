// A whole session (greeting, CAPA, STLS, APOP with its retry, USER/PASS
// with or without the listing behind it, mailbox commands) against a loopback server that answers every connection
// with the fuzzer's bytes and then hangs up. The first byte picks the
// client settings.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pop3/pop3_send.h"

namespace {

std::mutex mu;
std::string input;
std::uint16_t port = 0;

void ServeForever(int listener) {
  for (;;) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    std::string bytes;
    {
      std::lock_guard<std::mutex> lock(mu);
      bytes = input;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    char sink[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 3000) <= 0 || recv(fd, sink, sizeof sink, 0) <= 0) break;
    }
    close(fd);
  }
}

void StartServer() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  listen(fd, 16);
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  port = ntohs(sa.sin_port);
  std::thread(ServeForever, fd).detach();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::once_flag once;
  std::call_once(once, StartServer);
  if (size == 0 || size > 200000) return 0;
  const std::uint8_t mode = data[0];
  {
    std::lock_guard<std::mutex> lock(mu);
    input.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  }
  trawlbox::TPOP3Send pop;
  pop.TargetHost = "127.0.0.1";
  pop.TargetPort = std::to_string(port);
  pop.Timeout = 2000;
  pop.UserName = "user";
  pop.Password = "secret";
  pop.AutoTLS = (mode & 1) != 0;
  pop.AuthType = static_cast<trawlbox::TPOP3AuthType>((mode >> 1) % 3);
  // The CAPA after login and the listing behind USER and PASS, when the
  // CAPA before login lists PIPELINING.
  if ((mode & 8) != 0) pop.BehindLogin = [] { return std::vector<std::string>{"CAPA", "UIDL", "LIST"}; };
  pop.OpenSession();
  if (pop.SentBehindLogin().empty()) {
    pop.QueryCapabilities();
    pop.ListUniqueIds(0);
  } else {
    trawlbox::TMailboxListing listing;
    pop.ReadCapabilities();
    pop.ListMailbox(true, true, listing, true);
  }
  pop.FetchTop(1, 125);
  pop.DeleteMessage(1);
  pop.CloseSession();
  return 0;
}
