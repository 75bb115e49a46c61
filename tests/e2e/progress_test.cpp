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

#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/scripted_support.h"

namespace trawlbox::e2e {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct TTerminalRun {
  int status = -1;
  std::string terminal;  // everything written to the terminal
  std::string out;       // standard output, when it is a pipe or a file
  double seconds = 0;
};

// Where standard output goes.
enum class Out { terminal, pipe, file };

struct TTerminalOptions {
  Out out = Out::file;
  std::optional<std::string> term = "xterm";  // TERM, or none
  unsigned short columns = 0;                 // 0: the size left unset
  bool background = false;                    // a job behind the terminal's foreground
  // Called once, when the first frame has reached the terminal, with the
  // job's process id, the terminal's master side and what it received.
  std::function<void(pid_t job, int master, std::string& terminal)> onFirstFrame;
};

// Runs the binary as a shell runs a job: a session whose controlling
// terminal is a raw pseudo-terminal (bytes arrive as written), the job in a
// process group of its own, in the terminal's foreground unless
// `background`. Standard error is the terminal.
TTerminalRun RunOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env,
                           const TTerminalOptions& opts = {}) {
  TTerminalRun r;
  int master = -1, slave = -1;
  termios raw{};
  cfmakeraw(&raw);
  winsize size{};
  size.ws_row = 24;
  size.ws_col = opts.columns;
  if (openpty(&master, &slave, nullptr, &raw, &size) != 0) {
    ADD_FAILURE() << "openpty failed";
    return r;
  }
  int outPipe[2] = {-1, -1}, go[2] = {-1, -1}, report[2] = {-1, -1};
  if (pipe(outPipe) != 0 || pipe(go) != 0 || pipe(report) != 0) {
    ADD_FAILURE() << "pipe failed";
    return r;
  }
  char outPath[] = "/tmp/trawlbox-progress-XXXXXX";
  const int outFile = mkstemp(outPath);
  const std::string bin = std::getenv("TRAWLBOX_BIN") ? std::getenv("TRAWLBOX_BIN") : TRAWLBOX_E2E_BIN;
  std::vector<std::string> envList = {"PATH=/usr/bin:/bin", "TZ=UTC"};
  if (opts.term) envList.push_back("TERM=" + *opts.term);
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
  const pid_t shell = fork();
  if (shell == 0) {
    // Only async-signal-safe calls from here on: the test has threads.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    const pid_t job = fork();
    if (job == 0) {
      setpgid(0, 0);
      char c;
      if (read(go[0], &c, 1) != 1) _exit(127);  // until the shell has set the terminal up
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(opts.out == Out::terminal ? slave : opts.out == Out::pipe ? outPipe[1] : outFile, 1);
      dup2(slave, 2);
      closefrom(3);
      execve(bin.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    setpgid(job, job);
    if (!opts.background) tcsetpgrp(slave, job);
    if (write(report[1], &job, sizeof job) != sizeof job || write(go[1], "g", 1) != 1) _exit(127);
    close(outPipe[1]);
    int status = 0;
    while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  close(slave);
  close(outPipe[1]);
  close(outFile);
  close(go[0]);
  close(report[1]);
  pid_t job = -1;
  if (read(report[0], &job, sizeof job) != sizeof job) ADD_FAILURE() << "the job did not start";
  // Read both until the terminal reports its other end gone (EIO) and the
  // pipe is at its end.
  bool termOpen = true, pipeOpen = true, called = !opts.onFirstFrame;
  char buf[4096];
  while (termOpen || pipeOpen) {
    pollfd fds[2] = {{termOpen ? master : -1, POLLIN, 0}, {pipeOpen ? outPipe[0] : -1, POLLIN, 0}};
    if (poll(fds, 2, 60000) <= 0) break;
    if (termOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) r.terminal.append(buf, static_cast<std::size_t>(n));
      else termOpen = false;
      if (!called && r.terminal.find("\x1b[K") != std::string::npos) {
        called = true;
        opts.onFirstFrame(job, master, r.terminal);
      }
    }
    if (pipeOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = read(outPipe[0], buf, sizeof buf);
      if (n > 0) r.out.append(buf, static_cast<std::size_t>(n));
      else pipeOpen = false;
    }
  }
  int status = 0;
  waitpid(shell, &status, 0);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (opts.out == Out::file) r.out = ReadAll(outPath);
  unlink(outPath);
  for (int fd : {master, outPipe[0], go[1], report[0]}) close(fd);
  return r;
}

TTerminalOptions OnTheTerminal() {
  TTerminalOptions opts;
  opts.out = Out::terminal;
  return opts;
}

const std::string kErase = "\r\x1b[K";

// The texts of the frames drawn, in order; fails on any byte of the
// terminal that is neither a frame nor an erase nor `rest` at the end.
std::vector<std::string> Frames(const std::string& terminal, const std::string& rest = "") {
  static const std::regex frame("\r([ -~]*)\x1b\\[K");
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
                                       {"SSL_CERT_FILE=" + test::TTestCa::Instance().CaFile(), kOneAtATime});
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
  const TTerminalRun found =
      RunOnTerminal({"-l", box.Login("alice"), "--range", "all", "alice,"}, env, OnTheTerminal());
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
  const TTerminalRun none = RunOnTerminal({"-l", box.Login("alice"), "--range", "all", "no-such-text"}, env);
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  const std::string exitText = ExitMessage("No matching message found. ");
  Frames(none.terminal, kErase + exitText);

  // Verbose: the traces alone, as on a pipe.
  const std::vector<std::string> verbose = {"-l", box.Login("alice"), "--verbose", "budget"};
  const TTerminalRun traced = RunOnTerminal(verbose, env);
  const TRun piped = RunTrawlbox(verbose, env);
  EXPECT_EQ(traced.status, piped.status);
  EXPECT_EQ(traced.out, piped.out);
  EXPECT_EQ(traced.terminal, piped.err);
}

// Three messages, the second reply after a pause: the line is drawn at the
// start and again after the pause. Without the needle, the run ends 1.
test::TScript PausedScript(int pauseMs, bool needle = true) {
  test::TScript s = Opening(kCapa, {"1 uid-1", "2 uid-2", "3 uid-3"});
  s.Expect("TOP 1 125").Line("+OK").Data(Message("one", "hay"));
  s.Expect("TOP 2 125").Stall(pauseMs).Line("+OK").Data(Message("two", needle ? "a needle" : "hay"));
  s.Expect("TOP 3 125").Line("+OK").Data(Message("three", "hay"));
  s.Expect("QUIT").Line("+OK");
  return s;
}

TTerminalRun RunScripted(const test::TScript& script, const TTerminalOptions& opts) {
  test::TScriptServer server(script);
  EXPECT_TRUE(server.Start());
  TTerminalRun r = RunOnTerminal({"-l", server.Host() + ",u,p," + server.PortText(), "--range", "all", "needle"},
                                 {"SSL_CERT_FILE=" + test::TTestCa::Instance().CaFile(), kOneAtATime}, opts);
  server.Finish();
  return r;
}

// A frame wider than the terminal wraps, and the carriage return of the
// next one reaches only the last row: every redraw would leave a row behind.
TEST(Progress, FitsTheTerminalWidthAlsoAfterAResize) {
  const std::string full = "searched 0 of 3 messages, 0 found";
  const struct {
    unsigned short columns, resizedTo;
    std::string first;
    std::size_t widest;  // of the frames after the first
  } cases[] = {
      {30, 0, full.substr(0, 29), 29},
      {80, 30, full, 29},
      {30, 120, full.substr(0, 29), 119},
      {0, 0, full, 79},  // a terminal that does not tell its size
  };
  for (const auto& c : cases) {
    TTerminalOptions opts;
    opts.columns = c.columns;
    if (c.resizedTo != 0) {
      opts.onFirstFrame = [&](pid_t, int master, std::string&) {
        winsize ws{};
        ws.ws_row = 24;
        ws.ws_col = c.resizedTo;
        ioctl(master, TIOCSWINSZ, &ws);  // SIGWINCH to the job in front
      };
    }
    const TTerminalRun r = RunScripted(PausedScript(400), opts);
    EXPECT_EQ(r.status, 0) << c.columns;
    EXPECT_EQ(r.out, "uid-2\n");
    const std::vector<std::string> frames = Frames(r.terminal);
    ASSERT_GE(frames.size(), 2u) << testing::PrintToString(r.terminal);
    EXPECT_EQ(frames.front(), c.first);
    for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_LE(frames[i].size(), c.widest) << frames[i];
    if (c.resizedTo > 40) {
      EXPECT_EQ(frames.back(), "searched 2 of 3 messages, 1 found");
    }
  }
}

// Where the line would not be seen as a line, or not by this job, nothing
// of it is written: the terminal gets what a file would get.
TEST(Progress, NoneWithoutEscapesInAPipeOrInTheBackground) {
  const struct {
    const char* name;
    std::optional<std::string> term;
    Out out;
    bool background;
  } cases[] = {
      {"TERM=dumb", "dumb", Out::file, false},  {"no TERM", std::nullopt, Out::file, false},
      {"TERM empty", "", Out::file, false},     {"| cat", "xterm", Out::pipe, false},
      {"background", "xterm", Out::file, true},
  };
  for (const auto& c : cases) {
    TTerminalOptions opts;
    opts.out = c.out;
    opts.term = c.term;
    opts.background = c.background;
    const TTerminalRun r = RunScripted(PausedScript(150, false), opts);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.terminal, ExitMessage("No matching message found. ")) << c.name;
  }
}

// Interrupted or stopped, the job leaves an empty terminal line to the
// shell, then takes the signal's usual effect.
TEST(Progress, ErasedBeforeASignalEndsOrStopsTheRun) {
  for (const int sig : {SIGINT, SIGTERM}) {
    TTerminalOptions opts;
    opts.onFirstFrame = [&](pid_t job, int, std::string&) { kill(job, sig); };
    const TTerminalRun r = RunScripted(PausedScript(5000), opts);
    EXPECT_EQ(r.status, 128 + sig);
    Frames(r.terminal, kErase);
    EXPECT_LT(r.seconds, 4);
  }

  std::string atStop;
  bool stopped = false;
  TTerminalOptions opts;
  opts.onFirstFrame = [&](pid_t job, int master, std::string& terminal) {
    kill(job, SIGTSTP);
    const std::string stat = "/proc/" + std::to_string(job) + "/stat";
    for (int i = 0; i < 300 && !stopped; ++i) {
      const std::string text = ReadAll(stat);
      const std::size_t close = text.rfind(')');
      stopped = close != std::string::npos && text.compare(close, 3, ") T") == 0;
      if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pollfd p{master, POLLIN, 0};
    char buf[4096];
    while (poll(&p, 1, 50) > 0) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      terminal.append(buf, static_cast<std::size_t>(n));
    }
    atStop = terminal;
    kill(job, SIGCONT);
  };
  const TTerminalRun r = RunScripted(PausedScript(400), opts);
  EXPECT_TRUE(stopped);
  Frames(atStop, kErase);
  // Continued, the run goes on and draws again.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "uid-2\n");
  EXPECT_GT(Frames(r.terminal).size(), Frames(atStop).size());
}

}  // namespace
}  // namespace trawlbox::e2e
