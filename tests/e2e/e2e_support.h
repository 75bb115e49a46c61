// Helpers of the end-to-end tests: run the built binary as a child process,
// and reach the private Dovecot that the CTest fixture started.
#pragma once

#include <string>
#include <vector>

namespace trawlbox::e2e {

struct TRun {
  int status = -1;   // exit status; 128 + signal when killed by one
  std::string out;   // standard output
  std::string err;   // standard error
  long maxRssKb = 0; // peak resident set size of the child, in KiB
};

// The binary running as a child, its output readable while it runs.
class TChild {
 public:
  TChild() = default;
  ~TChild();
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;
  // Starts $TRAWLBOX_BIN in the environment described at RunTrawlbox.
  bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
  // Reads until standard output holds `text` or `milliseconds` have passed.
  bool WaitForOutput(const std::string& text, int milliseconds);
  // Reads to the end and waits for the exit; killed after `timeoutSeconds`.
  TRun Finish(int timeoutSeconds = 90);

 private:
  // Reads what arrives until `done` holds, the pipes close or the time is up.
  template <typename Done>
  bool Pump(int milliseconds, Done done);
  int pid_ = -1;
  int fds_[2] = {-1, -1};
  TRun run_;
};

// Runs $TRAWLBOX_BIN with `args` in an environment of its own: PATH, TZ=UTC,
// the sanitizer options of this process, and `env` ("NAME=value" entries,
// for instance SSL_CERT_FILE). Killed after `timeoutSeconds`.
TRun RunTrawlbox(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                 int timeoutSeconds = 90);

// The UID that the sandbox gives to the n-th fixture message.
std::string Uid(int n);

// The number of fixture messages in tests/e2e/mail.
inline constexpr int kFixtureMessages = 23;

// The QuitProgram block on standard error for a message: empty line,
// message, empty line.
std::string ExitMessage(const std::string& message);

// The running sandbox server ($TRAWLBOX_SANDBOX_DIR); the test fails when
// there is none.
struct TSandbox {
  std::string dir;
  std::string address;
  std::string caFile;
  std::string password;

  static const TSandbox& Get();
  // "-l" argument for `user` on `port`.
  std::string Login(const std::string& user, int port = 995) const;
  // "SSL_CERT_FILE=" + caFile, so that the child trusts the sandbox CA.
  std::string Trust() const;
  // Restores the mailbox of `user` to the fixture messages.
  void Reset(const std::string& user) const;
  // The Dovecot log so far.
  std::string Log() const;
};

}  // namespace trawlbox::e2e
