// The binary with unusual standard streams, against the scripted server: a
// closed standard output or error, an output that cannot be written, and a
// terminal. The server logs every command, so a byte of output that reached
// the socket would show there.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/scripted_support.h"
#include "tests/support/cli_test_support.h"
#include "tests/support/script_server.h"
#include "tests/support/test_ca.h"

namespace trawlbox::e2e {
namespace {

using test::TScript;
using test::TScriptServer;

const std::string kOutputFailed = ExitMessage("Unable to write to standard output.");

// How the child's descriptors 1 and 2 are set up before it starts.
enum class Stream { file, closed, full, readerGone, terminal };

struct TStreams {
  Stream out = Stream::file;
  Stream err = Stream::file;
  bool ignoreSigpipe = false;
  bool inputClosed = false;  // otherwise /dev/null
};

struct TResult {
  int status = -1;  // exit status, 128 + signal when killed by one
  std::string out;  // what a file or the terminal received
  std::string err;
  std::vector<std::string> log;
  std::vector<std::string> errors;
};

// Runs the binary with `args` (after "-l host,u,p,port" when a script is
// given) with the streams set up as `how` says, in the environment of
// RunTrawlbox, with `more` ("NAME=value" entries) added.
TResult RunWithStreams(const TStreams& how, std::vector<std::string> args, const TScript* script,
                       const std::vector<std::string>& more = {}) {
  TResult result;
  std::unique_ptr<TScriptServer> server;
  if (script != nullptr) {
    server = std::make_unique<TScriptServer>(*script);
    if (!server->Start()) {
      ADD_FAILURE() << "scripted server did not start";
      return result;
    }
    args.insert(args.begin(), {"-l", server->Host() + ",u,p," + server->PortText()});
  }
  const std::string bin = test::BinaryPath();
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TZ=UTC", "SSL_CERT_FILE=" + test::TTestCa::Instance().CaFile(),
                                  kOneAtATime};
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
  env.insert(env.end(), more.begin(), more.end());
  std::vector<char*> argv{const_cast<char*>(bin.c_str())};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Every descriptor the child takes is made here, before the fork.
  testing::TempDir dir;
  const std::string outPath = dir / "out", errPath = dir / "err";
  int master = -1, slave = -1;
  int gonePipe[2] = {-1, -1};
  auto open = [&](Stream s, const std::string& path) {
    switch (s) {
      case Stream::file: return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      case Stream::full: return ::open("/dev/full", O_WRONLY | O_CLOEXEC);
      case Stream::readerGone:
        if (gonePipe[1] < 0 && ::pipe2(gonePipe, O_CLOEXEC) == 0) ::close(gonePipe[0]);
        return gonePipe[1];
      case Stream::terminal: {
        if (slave >= 0) return slave;
        termios raw{};
        ::cfmakeraw(&raw);  // no line-end translation: the bytes as written
        if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) return -1;
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        return slave;
      }
      case Stream::closed: return -1;
    }
    return -1;
  };
  const int outFd = open(how.out, outPath);
  const int errFd = open(how.err, errPath);

  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on: the test has threads.
    if (how.inputClosed) {
      ::close(0);
    } else {
      const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      ::dup2(in, 0);
    }
    if (outFd >= 0) ::dup2(outFd, 1);
    else ::close(1);
    if (errFd >= 0) ::dup2(errFd, 2);
    else ::close(2);
    struct sigaction sa {};
    sa.sa_handler = how.ignoreSigpipe ? SIG_IGN : SIG_DFL;
    ::sigaction(SIGPIPE, &sa, nullptr);
    ::execve(bin.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  for (int fd : {outFd, errFd, slave})
    if (fd >= 0 && fd != master) ::close(fd);
  if (gonePipe[1] >= 0 && gonePipe[1] != outFd && gonePipe[1] != errFd) ::close(gonePipe[1]);

  // The terminal is read while the child runs, so it never waits on it.
  std::string terminal;
  int wstatus = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    if (master >= 0) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        char buf[4096];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) {
          terminal.append(buf, static_cast<std::size_t>(n));
          continue;
        }
        ::close(master);  // EIO: the child's side is closed
        master = -1;
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (::waitpid(pid, &wstatus, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      ADD_FAILURE() << "trawlbox did not end within 60 s";
      break;
    }
  }
  if (master >= 0) {
    // Whatever is still buffered after the exit.
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(master, buf, sizeof buf)) > 0) terminal.append(buf, static_cast<std::size_t>(n));
    ::close(master);
  }
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus)) result.status = 128 + WTERMSIG(wstatus);
  if (how.out == Stream::file) result.out = testing::ReadFile(outPath);
  if (how.err == Stream::file) result.err = testing::ReadFile(errPath);
  (how.out == Stream::terminal ? result.out : result.err) += terminal;
  if (server) {
    server->Finish();
    result.log = server->Log();
    result.errors = server->Errors();
  }
  return result;
}

std::vector<std::string> Log(std::vector<std::string> tail) {
  std::vector<std::string> log = kOpeningLog;
  log.insert(log.end(), tail.begin(), tail.end());
  return log;
}

// A message whose body holds POP3 commands: sent to the server, they would
// delete messages.
const std::vector<std::string> kCommandsInBody = {
    "From: a@example.org", "To: b@example.org", "Subject: s", "", "DELE 1", "DELE 2", "QUIT"};
const std::string kCommandsInBodyShown =
    "From: a@example.org\nTo: b@example.org\nSubject: s\nDate: 30-12-99\n\nDELE 1\nDELE 2\nQUIT\n";

TScript ViewScript(bool quit = true) {
  TScript s = Opening();
  s.Expect("TOP 2 125").Line("+OK").Data(kCommandsInBody);
  if (quit) s.Expect("QUIT").Line("+OK bye");
  return s;
}

TScript FindScript(bool quit = true) {
  TScript s = Opening();
  s.Expect("TOP 1 125").Line("+OK").Data(Message("first", "DELE 1 and a needle"));
  if (quit) s.Expect("QUIT").Line("+OK bye");
  return s;
}

TEST(ScriptedStreams, ClosedStandardOutputSendsNothingButCommands) {
  const TScript s = ViewScript();
  const TResult r = RunWithStreams({Stream::closed, Stream::file}, {"-v", "uid-b"}, &s);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.log, Log({"TOP 2 125", "QUIT"}));
  EXPECT_TRUE(r.errors.empty()) << r.errors.front();
}

TEST(ScriptedStreams, ClosedStandardErrorKeepsVerboseTracesOffTheSocket) {
  const TScript s = FindScript();
  const TResult r = RunWithStreams({Stream::file, Stream::closed}, {"--verbose", "needle"}, &s);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "uid-a\n");
  EXPECT_EQ(r.log, Log({"TOP 1 125", "QUIT"}));
  EXPECT_TRUE(r.errors.empty()) << r.errors.front();

  // A failure then ends with its code; its message goes nowhere.
  TScript refused = Opening();
  refused.Expect("TOP 2 125").Line("+OK").Data(kCommandsInBody).Expect("DELE 2").Line("-ERR no");
  const TResult d = RunWithStreams({Stream::file, Stream::closed}, {"--verbose", "-d", "uid-b"}, &refused);
  EXPECT_EQ(d.status, 17);
  EXPECT_EQ(d.out, "");
  EXPECT_EQ(d.log, Log({"TOP 2 125", "DELE 2"}));
  EXPECT_TRUE(d.errors.empty()) << d.errors.front();
}

TEST(ScriptedStreams, ClosedInputOutputAndErrorTogether) {
  const TScript s = ViewScript();
  const TResult r = RunWithStreams({Stream::closed, Stream::closed, false, true}, {"--verbose", "-v", "uid-b"}, &s);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.log, Log({"TOP 2 125", "QUIT"}));
  EXPECT_TRUE(r.errors.empty()) << r.errors.front();
}

TEST(ScriptedStreams, OutputThatCannotBeWrittenEndsWithCode24) {
  struct Case {
    std::vector<std::string> args;
    bool connects;
  };
  const std::vector<Case> cases = {
      {{"-h"}, false}, {{"--version"}, false}, {{"needle"}, true}, {{"-v", "uid-b"}, true}};
  for (const Case& c : cases) {
    for (const auto& [stream, reason] :
         {std::pair{Stream::full, "No space left on device"}, std::pair{Stream::readerGone, "Broken pipe"}}) {
      const TScript s = c.args[0] == "needle" ? FindScript(false) : ViewScript(false);
      const TResult r = RunWithStreams({stream, Stream::file, true}, c.args, c.connects ? &s : nullptr);
      EXPECT_EQ(r.status, 24) << c.args[0] << " " << reason;
      EXPECT_EQ(r.err, "Reason: " + std::string(reason) + "\n" + kOutputFailed) << c.args[0];
      if (c.connects) {
        EXPECT_TRUE(r.errors.empty()) << r.errors.front();
      }
    }
  }
}

TEST(ScriptedStreams, OutputThatCannotBeWrittenStillFinishesTheCache) {
  testing::TempDir dir;
  // With the cache on, LIST follows UIDL.
  TScript s = Opening();
  s.Expect("LIST").Line("+OK").Data({"1 100", "2 100"});
  s.Expect("TOP 1 125").Line("+OK").Data(Message("first", "a needle"));
  const TResult r =
      RunWithStreams({Stream::full, Stream::file, true}, {"needle"}, &s, {"TRAWLBOX_CACHE_DIR=" + dir.path()});
  EXPECT_EQ(r.status, 24);
  EXPECT_EQ(r.err, "Reason: No space left on device\n" + kOutputFailed);
  // The reading of the message is in the database file, no log beside it.
  EXPECT_FALSE(std::filesystem::exists(dir / "heads.db-wal"));
  sqlite3* db = nullptr;
  int rows = -1;
  ASSERT_EQ(sqlite3_open_v2((dir / "heads.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_exec(
      db, "SELECT count(*) FROM heads",
      [](void* out, int, char** values, char**) {
        *static_cast<int*>(out) = std::atoi(values[0]);
        return 0;
      },
      &rows, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(rows, 1);
}

TEST(ScriptedStreams, DeleteWritesNothingSoAFullOutputChangesNothing) {
  TScript s = Opening();
  // clang-format off
  s.Expect("TOP 2 125").Line("+OK").Data(kCommandsInBody)
      .Expect("DELE 2").Line("+OK").Expect("QUIT").Line("+OK bye");
  // clang-format on
  const TResult r = RunWithStreams({Stream::full, Stream::file}, {"-d", "uid-b"}, &s);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.log, Log({"TOP 2 125", "DELE 2", "QUIT"}));
}

TEST(ScriptedStreams, ClosedPipeEndsBySigpipeWhereTheCallerLeftItSo) {
  for (const auto& args : {std::vector<std::string>{"-h"}, std::vector<std::string>{"needle"}}) {
    const TScript s = FindScript(false);
    const TResult r =
        RunWithStreams({Stream::readerGone, Stream::file, false}, args, args[0] == "needle" ? &s : nullptr);
    EXPECT_EQ(r.status, 128 + SIGPIPE) << args[0];
    EXPECT_EQ(r.err, "") << args[0];
  }
}

TEST(ScriptedStreams, TerminalSeesControlBytesInVisibleForm) {
  // A single byte 0x9B is CSI to a terminal in an 8-bit mode.
  // clang-format off
  const std::string uid = "uid\x1B[8m-a\x9B" "2J";
  const std::vector<std::string> message = {"From: a\x1B]0;owned\x07@example.org", "To: b@example.org",
                                            "Subject: x\x7Fy C:\\xfiles \xE2\x80\xAEtxt.exe",
                                            // the body is taken as it is, bytes that are not UTF-8 too
                                            "Content-Type: text/plain; charset=utf-8", "",
                                            "a needle \x1B[2J\xC2\x9B" "1m", "\ttab\x01",
                                            "lone \x9B" "1m, rtl \xE2\x80\xAE" "body"};
  // clang-format on
  // Three runs, a find, a view and a verbose find, each on a connection of
  // its own.
  TScript s;
  for (int run = 0; run < 3; ++run) {
    if (run > 0) s.Connection();
    AppendOpening(s, kCapa, {"1 " + uid});
    s.Expect("TOP 1 125").Line("+OK").Data(message).Expect("QUIT").Line("+OK bye");
  }
  struct Expected {
    Stream out;
    std::string find, view, trace;
  };
  const std::vector<Expected> cases = {
      // Bidirectional controls are shown in header values, not in the body.
      {Stream::terminal, "uid\\x1B[8m-a\\x9B2J\n",
       "From: a\\x1B]0;owned\\x07@example.org\nTo: b@example.org\n"
       "Subject: x\\x7Fy C:\\x5Cxfiles \\xE2\\x80\\xAEtxt.exe\n"
       "Date: 30-12-99\n\na needle \\x1B[2J\\xC2\\x9B1m\n\ttab\\x01\n"
       "lone \\x9B1m, rtl \xE2\x80\xAE"
       "body\n",
       "Processing msg 1 (uid\\x1B[8m-a\\x9B2J): \n  from:       a\\x1B]0;owned\\x07@example.org\n"
       "  to:         b@example.org\n  subject:    x\\x7Fy C:\\x5Cxfiles \\xE2\\x80\\xAEtxt.exe\n"},
      // A file gets the bytes as they came.
      {Stream::file, uid + "\n",
       // clang-format off
       "From: a\x1B]0;owned\x07@example.org\nTo: b@example.org\nSubject: x\x7Fy C:\\xfiles \xE2\x80\xAEtxt.exe\n"
       "Date: 30-12-99\n\na needle \x1B[2J\xC2\x9B" "1m\n\ttab\x01\n"
       "lone \x9B" "1m, rtl \xE2\x80\xAE" "body\n",
       // clang-format on
       "Processing msg 1 (" + uid +
           "): \n  from:       a\x1B]0;owned\x07@example.org\n"
           "  to:         b@example.org\n  subject:    x\x7Fy C:\\xfiles \xE2\x80\xAEtxt.exe\n"},
  };
  for (const Expected& c : cases) {
    TScriptServer server(s);
    ASSERT_TRUE(server.Start());
    const std::string login = server.Host() + ",u,p," + server.PortText();
    const TResult find = RunWithStreams({c.out, Stream::file}, {"-l", login, "needle"}, nullptr);
    const TResult view = RunWithStreams({c.out, Stream::file}, {"-l", login, "-v", uid}, nullptr);
    // The verbose traces show header values on standard error.
    const TResult traced = RunWithStreams({Stream::file, c.out}, {"-l", login, "--verbose", "needle"}, nullptr);
    server.Finish();
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    EXPECT_EQ(find.status, 0) << find.err;
    EXPECT_EQ(find.out, c.find);
    EXPECT_EQ(view.status, 0) << view.err;
    EXPECT_EQ(view.out, c.view);
    EXPECT_EQ(traced.status, 0) << traced.err;
    EXPECT_NE(traced.err.find(c.trace), std::string::npos) << traced.err;
    if (c.out == Stream::terminal) {
      EXPECT_EQ(traced.err.find_first_of("\x1B\x9B"), std::string::npos) << traced.err;
    }
  }
}

TEST(ScriptedStreams, UnexpectedUidlLineIsShownInVisibleFormOnATerminal) {
  // The exit message of code 20 quotes the server's line.
  const std::string line =
      "1 uid \x1B]0;owned\x07\x9B"
      "2J";
  const TScript s = Opening(kCapa, {line});
  const TResult onTerminal = RunWithStreams({Stream::file, Stream::terminal}, {"x"}, &s);
  EXPECT_EQ(onTerminal.status, 20);
  EXPECT_NE(onTerminal.err.find("returned something unexpected: 1 uid \\x1B]0;owned\\x07\\x9B2J"), std::string::npos)
      << onTerminal.err;
  EXPECT_EQ(onTerminal.err.find_first_of("\x1B\x9B"), std::string::npos) << onTerminal.err;
  const TResult toFile = RunWithStreams({Stream::file, Stream::file}, {"x"}, &s);
  EXPECT_EQ(toFile.status, 20);
  EXPECT_NE(toFile.err.find("returned something unexpected: " + line), std::string::npos) << toFile.err;
}

}  // namespace
}  // namespace trawlbox::e2e
