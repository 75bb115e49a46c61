// Runs the built binary as a child process and collects its exit status and
// both output streams: the one way the tests start it.
#pragma once

#include <string>
#include <vector>

namespace trawlbox::test {

struct TRun {
  int status = -1;    // exit status; 128 + signal when killed by one
  std::string out;    // standard output
  std::string err;    // standard error
  long maxRssKb = 0;  // peak resident set size of the child, in KiB
};

// $TRAWLBOX_BIN, else the binary of the build these tests belong to.
std::string BinaryPath();

// The binary running as a child, its output readable while it runs.
class TChild {
 public:
  TChild() = default;
  ~TChild();
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;
  // Starts the binary in the environment described at RunTrawlbox.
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

// Runs the binary as "trawlbox" with `args`, standard input /dev/null and
// its output in pipes, in an environment of its own: PATH, TZ=UTC, the
// sanitizer options of this process, and `env` ("NAME=value" entries, for
// instance SSL_CERT_FILE). Nothing else of the caller's environment (HOME,
// locale, OpenSSL's variables) reaches it. Killed after `timeoutSeconds`.
TRun RunTrawlbox(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                 int timeoutSeconds = 90);

}  // namespace trawlbox::test
