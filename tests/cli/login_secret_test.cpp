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
// three standard streams; the test keeps the terminal's side open to look
// at its modes.
class PromptOnPty : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& args) {
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    const std::string bin = testing::BinaryPath();
    std::vector<std::string> all = {bin};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::ioctl(slave_, TIOCSCTTY, 0);
      for (int fd = 0; fd < 3; ++fd) ::dup2(slave_, fd);
      ::closefrom(3);
      ::execv(bin.c_str(), argv.data());
      ::_exit(127);
    }
  }
  void TearDown() override {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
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
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    return status;
  }
  void Type(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string shown_;
};

TEST_F(PromptOnPty, EchoIsOffWhileTheLineIsReadAndOnAfter) {
  TempDir dir;
  const std::string cfg = dir / "x.cfg";
  Start({"-l", "pop.example.com,alice,,995", "--write", cfg});
  ASSERT_TRUE(EchoOn());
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
