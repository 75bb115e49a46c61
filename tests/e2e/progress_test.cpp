// The progress line of a find, with standard error on a pseudo-terminal:
// drawn as "\r<text>\x1b[K" frames, at most ten a second, erased before a
// UID reaches the same terminal, before the exit message and at the end;
// never drawn in a verbose run. (Without a terminal every other end-to-end
// test checks standard error byte for byte.)
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/scripted_support.h"

namespace trawlbox::e2e {
namespace {

struct TTerminalRun {
  int status = -1;
  std::string terminal;  // everything written to the terminal
  std::string out;       // standard output, when it is a pipe
  double seconds = 0;
};

// Runs the binary with standard error on a raw pseudo-terminal (bytes
// arrive as written) and standard output on the same terminal or a pipe.
TTerminalRun RunOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env, bool stdoutToo) {
  TTerminalRun r;
  int master = -1, slave = -1;
  termios raw{};
  cfmakeraw(&raw);
  if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed";
    return r;
  }
  int outPipe[2] = {-1, -1};
  if (!stdoutToo && pipe(outPipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    return r;
  }
  const std::string bin = std::getenv("TRAWLBOX_BIN") ? std::getenv("TRAWLBOX_BIN") : TRAWLBOX_E2E_BIN;
  std::vector<std::string> envList = {"PATH=/usr/bin:/bin", "TZ=UTC"};
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(keep)) envList.push_back(std::string(keep) + "=" + v);
  envList.insert(envList.end(), env.begin(), env.end());
  std::vector<char*> argv{const_cast<char*>(bin.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : envList) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(stdoutToo ? slave : outPipe[1], 1);
    dup2(slave, 2);
    closefrom(3);
    execve(bin.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(slave);
  if (!stdoutToo) close(outPipe[1]);
  // Read both until the terminal reports its other end gone (EIO) and the
  // pipe is at its end.
  bool termOpen = true, pipeOpen = !stdoutToo;
  char buf[4096];
  while (termOpen || pipeOpen) {
    pollfd fds[2] = {{master, POLLIN, 0}, {pipeOpen ? outPipe[0] : -1, POLLIN, 0}};
    if (poll(fds, 2, 60000) <= 0) break;
    if (termOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) r.terminal.append(buf, static_cast<std::size_t>(n));
      else termOpen = false;
    }
    if (pipeOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = read(outPipe[0], buf, sizeof buf);
      if (n > 0) r.out.append(buf, static_cast<std::size_t>(n));
      else pipeOpen = false;
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  close(master);
  if (!stdoutToo) close(outPipe[0]);
  return r;
}

const std::string kErase = "\r\x1b[K";

// The texts of the frames drawn, in order; fails on any byte of the
// terminal that is neither a frame nor an erase nor `rest` at the end.
std::vector<std::string> Frames(const std::string& terminal, const std::string& rest = "") {
  static const std::regex frame("\r(searched [0-9,]+ of [0-9,]+ messages, [0-9,]+ found)\x1b\\[K");
  std::vector<std::string> texts;
  std::string left = terminal;
  EXPECT_GE(left.size(), rest.size());
  EXPECT_EQ(left.substr(left.size() - std::min(left.size(), rest.size())), rest);
  left.resize(left.size() - std::min(left.size(), rest.size()));
  std::smatch m;
  while (!left.empty()) {
    if (left.compare(0, kErase.size(), kErase) == 0) {
      left.erase(0, kErase.size());
      continue;
    }
    if (!std::regex_search(left, m, frame, std::regex_constants::match_continuous)) {
      ADD_FAILURE() << "not a frame: " << testing::PrintToString(left.substr(0, 80));
      break;
    }
    texts.push_back(m[1]);
    left.erase(0, m.length(0));
  }
  return texts;
}

TEST(Progress, RewritesOneLineAndErasesIt) {
  using test::TScript;
  // Three messages; a pause before the second reply, so that the line is
  // drawn again after it.
  TScript s = Opening(kCapa, {"1 uid-1", "2 uid-2", "3 uid-3"});
  s.Expect("TOP 1 125").Line("+OK").Data(Message("one", "hay"));
  s.Expect("TOP 2 125").Stall(300).Line("+OK").Data(Message("two", "a needle"));
  s.Expect("TOP 3 125").Line("+OK").Data(Message("three", "hay"));
  s.Expect("QUIT").Line("+OK");
  test::TScriptServer server(std::move(s));
  ASSERT_TRUE(server.Start());
  const TTerminalRun r = RunOnTerminal({"-l", server.Host() + ",u,p," + server.PortText(), "--range", "all", "needle"},
                                       {"SSL_CERT_FILE=" + test::TTestCa::Instance().CaFile()}, false);
  server.Finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "uid-2\n");
  const std::vector<std::string> frames = Frames(r.terminal);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.front(), "searched 0 of 3 messages, 0 found");
  EXPECT_NE(std::find(frames.begin(), frames.end(), "searched 2 of 3 messages, 1 found"), frames.end())
      << testing::PrintToString(r.terminal);
  EXPECT_LE(frames.size(), 1 + static_cast<std::size_t>(r.seconds * 10));
  // Erased last: the terminal line is empty again.
  EXPECT_EQ(r.terminal.substr(r.terminal.size() - kErase.size()), kErase);
}

TEST(Progress, ErasedBeforeUidsAndExitMessageOnTheSameTerminal) {
  const TSandbox& box = TSandbox::Get();
  const std::vector<std::string> env = {box.Trust()};
  // UIDs on the terminal: each comes after an erase, never after a frame.
  const TTerminalRun found = RunOnTerminal({"-l", box.Login("alice"), "--range", "all", "alice,"}, env, true);
  EXPECT_EQ(found.status, 0);
  const std::string uids = Uid(3) + "\n" + Uid(5) + "\n";
  std::string rest = found.terminal;
  for (const std::string& uid : {Uid(3), Uid(5)}) {
    const std::size_t at = rest.find(uid + "\n");
    ASSERT_NE(at, std::string::npos) << testing::PrintToString(found.terminal);
    ASSERT_GE(at, kErase.size());
    EXPECT_EQ(rest.substr(at - kErase.size(), kErase.size()), kErase);
    rest.erase(at, uid.size() + 1);
  }
  EXPECT_EQ(Frames(rest).front(), "searched 0 of " + std::to_string(kFixtureMessages) + " messages, 0 found");

  // No match: the exit message starts on a clean line.
  const TTerminalRun none = RunOnTerminal({"-l", box.Login("alice"), "--range", "all", "no-such-text"}, env, false);
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  const std::string exitText = ExitMessage("No matching message found. ");
  Frames(none.terminal, kErase + exitText);

  // Verbose: the traces alone, as on a pipe.
  const std::vector<std::string> verbose = {"-l", box.Login("alice"), "--verbose", "budget"};
  const TTerminalRun traced = RunOnTerminal(verbose, env, false);
  const TRun piped = RunTrawlbox(verbose, env);
  EXPECT_EQ(traced.status, piped.status);
  EXPECT_EQ(traced.out, piped.out);
  EXPECT_EQ(traced.terminal, piped.err);
}

}  // namespace
}  // namespace trawlbox::e2e
