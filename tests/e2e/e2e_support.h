// Helpers of the end-to-end tests: reach the private Dovecot that the CTest
// fixture started, and the facts of its fixture messages.
#pragma once

#include <string>
#include <vector>

#include "tests/support/binary_run.h"

namespace trawlbox::e2e {

// Running the binary: tests/support/binary_run.h.
using test::RunTrawlbox;
using test::TChild;
using test::TRun;

// Whether this process may listen on `port` of a loopback address: root
// may, others only from net.ipv4.ip_unprivileged_port_start up (1024 by
// default). Tests that need port 110 are skipped where it cannot be had.
bool CanBindPort(int port);

// The UID that the sandbox gives to the n-th fixture message.
std::string Uid(int n);

// The number of fixture messages in tests/e2e/mail.
inline constexpr int kFixtureMessages = 27;

// The QuitProgram block on standard error for a message: empty line,
// message, empty line.
std::string ExitMessage(const std::string& message);

// The text of the one reason line that `err` holds before `exitBlock`
// (standard error is "Reason: " text LF, then exactly exitBlock); empty when
// err is not of that form.
std::string ReasonOf(const std::string& err, const std::string& exitBlock);

// The running sandbox server ($TRAWLBOX_SANDBOX_DIR); the test fails when
// there is none.
struct TSandbox {
  std::string dir;
  std::string address;
  std::string caFile;
  std::string password;

  static const TSandbox& Get();
  // The sandbox of the --query tests: user "query", the messages of
  // query_mail.py, UIDs Uid(1)... in name order.
  static const TSandbox& Query();
  // "-l" argument for `user` on `port`.
  std::string Login(const std::string& user, int port = 995) const;
  // "SSL_CERT_FILE=" + caFile, so that the child trusts the sandbox CA.
  std::string Trust() const;
  // Restores the mailbox of `user` to the fixture messages.
  void Reset(const std::string& user) const;
  // The Dovecot log so far.
  std::string Log() const;
};

// A private Dovecot of a test's own, beside the fixture's: `users` (space
// separated) with the messages of -m or the fixture's; scripts/
// sandbox-server.sh `options` choose the rest. Stopped at the end.
class TOwnSandbox {
 public:
  TOwnSandbox(const std::string& dir, const std::string& options, const std::string& users = "mover");
  ~TOwnSandbox() { Stop(); }
  TOwnSandbox(const TOwnSandbox&) = delete;
  TOwnSandbox& operator=(const TOwnSandbox&) = delete;
  void Stop();
  bool Started() const { return started_; }
  const std::string& Address() const { return address_; }
  std::string Tls() const { return dir_ + "/tls"; }
  // The Dovecot log so far.
  std::string Log() const;

 private:
  std::string dir_, stop_, address_;
  bool started_ = false;
};

}  // namespace trawlbox::e2e
