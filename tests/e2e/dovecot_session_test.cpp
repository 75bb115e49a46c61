// Logins against the private Dovecot: APOP, STLS on port 110, TLS from the
// first byte on 995, certificates the client must reject, a login to a
// mailbox another session holds, and a delete whose QUIT never reaches the
// server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/support/test_ca.h"

namespace trawlbox::e2e {
namespace {

const std::string kLoginFailed = ExitMessage(
    "Login to mailbox failed. Check --login parameters.\n"
    "Also use --verbose to verify parameters were parsed properly.");

// The log line of a login by `user`, or empty.
std::string LoginLine(const TSandbox& box, const std::string& user) {
  const std::string log = box.Log();
  const std::string key = "Login: user=<" + user + ">";
  const std::size_t at = log.rfind(key);
  if (at == std::string::npos) return {};
  const std::size_t end = log.find('\n', at);
  return log.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(DovecotSession, StlsOnPort110WithApop) {
  const TSandbox& box = TSandbox::Get();
  ASSERT_FALSE(box.address.empty());
  const TRun r = RunTrawlbox({"-l", box.Login("stls", 110), "budget"}, {box.Trust()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Uid(1) + "\n");
  const std::string line = LoginLine(box, "stls");
  EXPECT_NE(line.find("method=APOP"), std::string::npos) << line;
  EXPECT_NE(line.find("lport=110"), std::string::npos) << line;
  EXPECT_NE(line.find(", TLS"), std::string::npos) << line;
}

TEST(DovecotSession, ImplicitTlsOnPort995WithApop) {
  const TSandbox& box = TSandbox::Get();
  ASSERT_FALSE(box.address.empty());
  const TRun r = RunTrawlbox({"-l", box.Login("tls", 995), "--range", "all", "--subject", "o"}, {box.Trust()});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string expected;
  for (int n : {1, 2, 4, 5, 7, 9, 10, 11, 13, 14, 15, 16, 21, 23, 27}) expected += Uid(n) + "\n";
  EXPECT_EQ(r.out, expected);
  const std::string line = LoginLine(box, "tls");
  EXPECT_NE(line.find("method=APOP"), std::string::npos) << line;
  EXPECT_NE(line.find("lport=995"), std::string::npos) << line;
  EXPECT_NE(line.find(", TLS"), std::string::npos) << line;
}

TEST(DovecotSession, CertificateOfAnotherCaIsRejected) {
  const TSandbox& box = TSandbox::Get();
  ASSERT_FALSE(box.address.empty());
  // Trusting only another CA: the handshake fails on both ports, and on 110
  // the login never goes out (the user del4 logs in nowhere else).
  const std::string otherCa = "SSL_CERT_FILE=" + test::TTestCa::Instance().CaFile();
  for (int port : {995, 110}) {
    const TRun r = RunTrawlbox({"-l", box.Login("del4", port), "x"}, {otherCa, "SSL_CERT_DIR=/nonexistent"});
    EXPECT_EQ(r.status, 10) << port;
    EXPECT_EQ(r.out, "");
    // The hint on SSL_CERT_FILE, since the issuer is unknown here.
    EXPECT_EQ(ReasonOf(r.err, kLoginFailed),
              std::string(port == 110 ? "after STLS, " : "") + "certificate of " + box.address +
                  " not accepted: unable to get local issuer certificate (name checked: " + box.address +
                  "); SSL_CERT_FILE can name a file of trusted CA certificates");
  }
  EXPECT_EQ(LoginLine(box, "del4"), "");
}

TEST(DovecotSession, WrongPasswordFails) {
  const TSandbox& box = TSandbox::Get();
  ASSERT_FALSE(box.address.empty());
  const TRun r = RunTrawlbox({"-l", box.address + ",alice,not-the-password,995", "x"}, {box.Trust()});
  EXPECT_EQ(r.status, 10);
  // Dovecot offers APOP, so both logins were refused; the password and the
  // digest appear nowhere.
  EXPECT_EQ(ReasonOf(r.err, kLoginFailed),
            "server refused APOP and PASS: -ERR [AUTH] Authentication failed. (user name or password refused)");
  EXPECT_EQ(r.err.find("not-the-password"), std::string::npos);
}

// A POP3 session on port 110 of `address`, logged in with USER/PASS and
// held open until the object goes (then QUIT). `loggedIn` is the reply to
// PASS.
class THeldSession {
 public:
  THeldSession(const std::string& address, const std::string& user, const std::string& password) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(110);
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return;
    if (Line().rfind("+OK", 0) != 0) return;
    if (Command("USER " + user).rfind("+OK", 0) != 0) return;
    loggedIn = Command("PASS " + password);
  }
  ~THeldSession() {
    if (!loggedIn.empty()) Command("QUIT");
    close(fd_);
  }
  // The reply line to `command`, without CR LF; empty when the connection
  // failed.
  std::string Command(const std::string& command) {
    const std::string line = command + "\r\n";
    if (send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return {};
    return Line();
  }
  std::string loggedIn;

 private:
  std::string Line() {
    std::string line;
    char c;
    while (recv(fd_, &c, 1, 0) == 1 && c != '\n') line += c;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  int fd_ = -1;
};

TEST(DovecotLockedMailbox, ApopRefusedInUseIsNotRetriedWithPass) {
  // A Dovecot that locks POP3 sessions: while a USER/PASS session of "lock"
  // is open, an APOP login of that user waits for the lock and is refused
  // with [IN-USE]. That refusal ends the login: no USER/PASS follows, so the
  // run waits for the lock once and Dovecot counts one login attempt.
  char tmpl[] = "/tmp/trawlbox-e2e-lock-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  {
    TOwnSandbox box(dir + "/box", "-L", "lock");
    ASSERT_TRUE(box.Started());
    THeldSession holder(box.Address(), "lock", "wonderland");
    ASSERT_EQ(holder.loggedIn, "+OK Logged in.");

    const auto start = std::chrono::steady_clock::now();
    const TRun r = RunTrawlbox({"-l", box.Address() + ",lock,wonderland,995", "--range", "all", "x"},
                               {"SSL_CERT_FILE=" + box.Tls() + "/ca.crt"});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 10) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReasonOf(r.err, kLoginFailed),
              "server refused APOP: -ERR [IN-USE] Mailbox is locked by another POP3 session. (another session "
              "holds the mailbox); USER/PASS not tried, as that response code refuses any login for now")
        << r.err;
    // Dovecot waits about 11 s for the lock before it refuses; a retry with
    // USER/PASS would wait as long again.
    EXPECT_GT(seconds, 5.0);
    EXPECT_LT(seconds, 18.0);
    std::cout << "[ measure  ] refused after " << seconds << " s\n";

    // Two logins in the log: the holder's (PLAIN) and trawlbox's one APOP
    // login, refused for the lock. Dovecot's mail process may log the lock
    // failure after its reply has reached us: the log is read until it holds
    // that line, or for a few seconds.
    std::string log = box.Log();
    for (int i = 0; i < 100 && log.find("Couldn't lock POP3 session") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      log = box.Log();
    }
    const auto count = [&log](const std::string& text) {
      int n = 0;
      for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count("Login: user=<lock>"), 2) << log;
    EXPECT_EQ(count("Login: user=<lock>, method=PLAIN"), 1) << log;
    EXPECT_EQ(count("Login: user=<lock>, method=APOP"), 1) << log;
    EXPECT_EQ(count("Couldn't lock POP3 session"), 1) << log;
    // The held session is untouched.
    EXPECT_EQ(holder.Command("NOOP"), "+OK");
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// A plain-text POP3 relay on port 110 of another loopback address: it hides
// STLS from the client (so it can read the dialogue) and hangs up both sides
// when the client sends QUIT, as a connection lost at the very end would.
class QuitDroppingRelay {
 public:
  bool Start(const std::string& upstream) {
    for (int n = 250; n > 10 && listen_ < 0; --n) {
      const std::string addr = "127.0.0." + std::to_string(n);
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(110);
      inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
      if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && listen(fd, 1) == 0) {
        listen_ = fd;
        address_ = addr;
      } else {
        close(fd);
      }
    }
    if (listen_ < 0) return false;
    thread_ = std::thread([this, upstream] { Serve(upstream); });
    return true;
  }
  ~QuitDroppingRelay() {
    if (thread_.joinable()) thread_.join();
    if (listen_ >= 0) close(listen_);
  }
  const std::string& Address() const { return address_; }
  bool SawQuit() const { return sawQuit_; }

 private:
  static bool SendAll(int fd, const std::string& s) {
    for (std::size_t off = 0; off < s.size();) {
      const ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }

  void Serve(const std::string& upstream) {
    pollfd lp{listen_, POLLIN, 0};
    if (poll(&lp, 1, 60000) <= 0) return;
    const int client = accept(listen_, nullptr, nullptr);
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(110);
    inet_pton(AF_INET, upstream.c_str(), &sa.sin_addr);
    if (client < 0 || connect(server, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      if (client >= 0) close(client);
      close(server);
      return;
    }
    std::string fromClient, fromServer;
    bool open = true;
    while (open) {
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (poll(fds, 2, 60000) <= 0) break;
      for (int i = 0; i < 2 && open; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[65536];
        const ssize_t n = recv(fds[i].fd, buf, sizeof buf, 0);
        if (n <= 0) {
          open = false;
          break;
        }
        std::string& pending = i == 0 ? fromClient : fromServer;
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        while (open && (nl = pending.find('\n')) != std::string::npos) {
          std::string line = pending.substr(0, nl + 1);
          pending.erase(0, nl + 1);
          if (i == 0 && line.rfind("QUIT", 0) == 0) {
            sawQuit_ = true;
            open = false;
          } else if (i == 1 && line == "STLS\r\n") {
            // hidden from the client
          } else if (!SendAll(i == 0 ? server : client, line)) {
            open = false;
          }
        }
      }
    }
    close(client);
    close(server);
  }

  int listen_ = -1;
  std::string address_;
  std::thread thread_;
  std::atomic<bool> sawQuit_{false};
};

TEST(DovecotDeleteWithoutQuit, MessageStaysWhenQuitIsLost) {
  const TSandbox& box = TSandbox::Get();
  ASSERT_FALSE(box.address.empty());
  box.Reset("del5");
  {
    QuitDroppingRelay relay;
    if (!CanBindPort(110)) GTEST_SKIP() << "binding port 110 needs root";
    ASSERT_TRUE(relay.Start(box.address)) << "no free 127.0.0.N:110";
    const TRun r = RunTrawlbox({"-l", relay.Address() + ",del5," + box.password + ",110", "-d", Uid(2)});
    EXPECT_EQ(r.status, 17) << r.err;
    EXPECT_EQ(ReasonOf(r.err, ExitMessage("Unable to delete message from POP server.")),
              "connection closed by the server during QUIT");
    EXPECT_TRUE(relay.SawQuit());
  }
  // DELE was accepted, but without QUIT Dovecot removed nothing.
  const TRun after = RunTrawlbox({"-l", box.Login("del5"), "--range", "all"}, {box.Trust()});
  EXPECT_EQ(after.status, 0);
  std::string all;
  for (int n = 1; n <= kFixtureMessages; ++n) all += Uid(n) + "\n";
  EXPECT_EQ(after.out, all);
}

}  // namespace
}  // namespace trawlbox::e2e
