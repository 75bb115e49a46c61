// The sources of an empty password field, through the binary: the codes
// and reason lines of --eval and --netrc, and the prompt on a
// pseudo-terminal that is the controlling terminal of the run.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/str_helpers.h"
#include "tests/support/cli_test_support.h"

namespace trawlbox {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

std::string Err(const std::string& message, const std::string& reason = "") {
  return (reason.empty() ? "" : "Reason: " + reason + "\n") + "\n" + message + "\n\n";
}
const std::string kCode22 = "--login parameters wrong. Use -h for help.";
const std::string kCode27 = "Unable to get the password from --eval.";

TEST(EvalOption, FailuresEndWith27AndTheReason) {
  const struct {
    std::string command;
    std::string reason;
  } cases[] = {
      {"exit 4", "the command ended with exit status 4"},
      {"kill -KILL $$", "the command was ended by signal 9 (SIGKILL)"},
      {"true", "the command printed nothing"},
      {"head -c 70000 /dev/zero | tr '\\000' p", "the command printed more than 65536 bytes"},
  };
  for (const auto& c : cases) {
    const auto r = test::RunTrawlbox({"-l", "127.0.0.1,u,,1", "--eval", c.command, "x"});
    EXPECT_EQ(r.status, 27) << c.command;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, Err(kCode27, c.reason)) << c.command;
  }
}

TEST(EvalOption, StandardErrorPassesThroughAndTheCommandIsNeverTraced) {
  TempDir dir;
  const std::string cfg = dir / "x.cfg";
  const std::string command = "printf 'pw-from-eval\\n'; echo asking >&2";
  const auto r = test::RunTrawlbox({"-l", "h,u,,995", "--verbose", "--eval", command, "--write", cfg});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("asking\n"), 0u) << r.err;
  EXPECT_EQ(r.err.find("printf"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("pw-from-eval"), std::string::npos) << r.err;
  EXPECT_EQ(str_rot47(SplitLines(ReadFile(cfg)).at(2)), "pw-from-eval");
}

// A configuration file whose password line is empty asks the sources too.
TEST(EvalOption, FillsTheEmptyPasswordOfAConfigurationFile) {
  TempDir dir;
  const std::string cfg = dir / "x.cfg";
  WriteFile(cfg, str_rot47("127.0.0.1") + "\n" + str_rot47("u") + "\n\n1\n");
  ::chmod(cfg.c_str(), 0600);
  const auto r = test::RunTrawlbox({"-c", cfg, "--eval", "exit 5", "x"});
  EXPECT_EQ(r.status, 27);
  EXPECT_EQ(r.err, Err(kCode27, "the command ended with exit status 5"));
}

TEST(NetrcOption, LooseFileIs18AndAMissingEntry22) {
  TempDir dir;
  const std::string netrc = dir / "netrc";
  WriteFile(netrc, "machine other login u password p\n");
  const std::vector<std::string> env = {"NETRC=" + netrc};
  ::chmod(netrc.c_str(), 0640);
  auto r = test::RunTrawlbox({"-l", "h,u,,995", "--netrc", "x"}, env);
  EXPECT_EQ(r.status, 18);
  EXPECT_EQ(r.err, Err("Unable to access config file " + netrc,
                       "mode 0640 lets others read or write it (it must be 0600 or stricter)"));
  ::chmod(netrc.c_str(), 0600);
  r = test::RunTrawlbox({"-l", "h,u,,995", "--netrc", "x"}, env);
  EXPECT_EQ(r.status, 22);
  EXPECT_EQ(r.err, Err(kCode22, netrc + " has no entry with a password for machine h and login u, and no default one"));

  // The entry found goes into the file that --write makes; a password in
  // the field wins over every source.
  WriteFile(netrc, "machine h login u password from-netrc\n");
  const std::string cfg = dir / "x.cfg";
  for (const auto& [field, expected] : {std::pair<std::string, std::string>{"", "from-netrc"}, {"typed", "typed"}}) {
    r = test::RunTrawlbox({"-l", "h,u," + field + ",995", "--netrc", "--write", cfg}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(str_rot47(SplitLines(ReadFile(cfg)).at(2)), expected);
  }
  // --eval comes before --netrc.
  r = test::RunTrawlbox({"-l", "h,u,,995", "--netrc", "--eval", "echo from-eval", "--write", cfg}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(str_rot47(SplitLines(ReadFile(cfg)).at(2)), "from-eval");
}

// The binary with a pseudo-terminal as its controlling terminal and its
// three standard streams, as a job in the terminal's foreground: a small
// job-control shell (a child of the test, the session's leader) starts it
// in a process group of its own, reports its stops and its end, and
// continues it when told. The test keeps the terminal's side open to look at
// its modes.
class PromptOnPty : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& args) {
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(::pipe(report_), 0);
    ASSERT_EQ(::pipe(go_), 0);
    const std::string bin = testing::BinaryPath();
    std::vector<std::string> all = {bin};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    shell_ = ::fork();
    if (shell_ == 0) {
      ::setsid();
      ::ioctl(slave_, TIOCSCTTY, 0);
      const pid_t job = ::fork();
      if (job == 0) {
        ::setpgid(0, 0);
        for (int fd = 0; fd < 3; ++fd) ::dup2(slave_, fd);
        ::closefrom(3);
        ::execv(bin.c_str(), argv.data());
        ::_exit(127);
      }
      ::setpgid(job, job);
      ::signal(SIGTTOU, SIG_IGN);
      ::tcsetpgrp(slave_, job);
      Report('P', job);
      for (;;) {
        int status = 0;
        if (::waitpid(job, &status, WUNTRACED) != job) ::_exit(1);
        if (WIFSTOPPED(status)) {
          Report('S', status);
          char c;
          if (::read(go_[0], &c, 1) != 1) ::_exit(1);
          ::kill(job, SIGCONT);
          continue;
        }
        Report('E', status);
        ::_exit(0);
      }
    }
    ASSERT_EQ(Event(), 'P');
    job_ = value_;
  }
  void TearDown() override {
    if (job_ > 0 && !exited_) ::kill(-job_, SIGKILL);
    if (shell_ > 0) {
      ::kill(shell_, SIGKILL);
      ::waitpid(shell_, nullptr, 0);
    }
    for (int fd : {master_, slave_, report_[0], report_[1], go_[0], go_[1]})
      if (fd >= 0) ::close(fd);
  }
  void Report(char what, int value) const {
    char event[1 + sizeof value];
    event[0] = what;
    std::memcpy(event + 1, &value, sizeof value);
    if (::write(report_[1], event, sizeof event) != static_cast<ssize_t>(sizeof event)) ::_exit(1);
  }
  // The next report of the shell: 'P' (the job's pid), 'S' (it stopped) or
  // 'E' (it ended, with its wait status); value_ holds the number.
  char Event() {
    char event[1 + sizeof value_];
    if (::read(report_[0], event, sizeof event) != static_cast<ssize_t>(sizeof event)) return '?';
    std::memcpy(&value_, event + 1, sizeof value_);
    return event[0];
  }
  // The job's wait status once it ended.
  int Wait() {
    char e;
    while ((e = Event()) == 'S') Continue();
    exited_ = true;
    return e == 'E' ? value_ : -1;
  }
  void Continue() { ASSERT_EQ(::write(go_[1], "c", 1), 1); }
  // Reads what the binary wrote until it holds `text` (or 10 s passed).
  bool ReadUntil(const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
    while (shown_.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
      char buf[256];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0) shown_.append(buf, static_cast<std::size_t>(n));
      else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return shown_.find(text) != std::string::npos;
  }
  bool EchoOn() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return (t.c_lflag & ECHO) != 0;
  }
  void Type(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  int master_ = -1, slave_ = -1;
  int report_[2] = {-1, -1}, go_[2] = {-1, -1};
  pid_t shell_ = -1, job_ = -1;
  int value_ = 0;
  bool exited_ = false;
  std::string shown_;
};

TEST_F(PromptOnPty, EchoIsOffWhileTheLineIsReadAndOnAfter) {
  TempDir dir;
  const std::string cfg = dir / "x.cfg";
  Start({"-l", "pop.example.com,alice,,995", "--write", cfg});
  ASSERT_TRUE(ReadUntil("Password for alice@pop.example.com: ")) << shown_;
  EXPECT_FALSE(EchoOn());
  Type("typed-secret\n");
  const int status = Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(EchoOn());
  ReadUntil("\n");
  EXPECT_EQ(shown_.find("typed-secret"), std::string::npos) << shown_;
  EXPECT_EQ(str_rot47(SplitLines(ReadFile(cfg)).at(2)), "typed-secret");
}

TEST_F(PromptOnPty, EchoIsRestoredWhenCtrlCEndsTheRun) {
  Start({"-l", "pop.example.com,alice,,995", "x"});
  ASSERT_TRUE(ReadUntil("Password for alice@pop.example.com: ")) << shown_;
  EXPECT_FALSE(EchoOn());
  Type("half");
  Type(std::string(1, '\x03'));  // the terminal's interrupt key
  const int status = Wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_TRUE(EchoOn());
}

// An --eval command in the foreground of the terminal can ask on it.
TEST_F(PromptOnPty, EvalCommandMayReadTheTerminal) {
  TempDir dir;
  const std::string cfg = dir / "x.cfg";
  Start({"-l", "h,u,,995", "--eval", "printf 'unlock: ' >/dev/tty; read -r p </dev/tty; echo \"$p\"", "--write", cfg});
  ASSERT_TRUE(ReadUntil("unlock: ")) << shown_;
  Type("from-tty\n");
  const int status = Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << shown_;
  EXPECT_EQ(str_rot47(SplitLines(ReadFile(cfg)).at(2)), "from-tty");
}

TEST_F(PromptOnPty, EchoIsOnWhileCtrlZStopsTheRunAndOffAgainAfter) {
  TempDir dir;
  const std::string cfg = dir / "x.cfg";
  Start({"-l", "h,u,,995", "--write", cfg});
  ASSERT_TRUE(ReadUntil("Password for u@h: ")) << shown_;
  Type(std::string(1, '\x1a'));  // the terminal's suspend key
  ASSERT_EQ(Event(), 'S');
  EXPECT_TRUE(EchoOn());
  Continue();
  for (int i = 0; i < 200 && EchoOn(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(EchoOn());
  Type("after-stop\n");
  const int status = Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(EchoOn());
  EXPECT_EQ(str_rot47(SplitLines(ReadFile(cfg)).at(2)), "after-stop");
}

TEST_F(PromptOnPty, AnEmptyLineEnds22) {
  Start({"-l", "pop.example.com,alice,,995", "x"});
  ASSERT_TRUE(ReadUntil(": ")) << shown_;
  Type("\n");
  const int status = Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 22) << status;
  EXPECT_TRUE(EchoOn());
}

}  // namespace
}  // namespace trawlbox
