// Helpers for the front-end tests: run the built binary (binary_run.h), or
// run a piece of code in a child process, and collect exit status and both
// output streams; temporary directories and whole-file reads and writes.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/binary_run.h"

extern char** environ;

namespace trawlbox::testing {

using test::BinaryPath;
// The exit status and both output streams (from RunInChild, status -1 when
// the child did not exit normally).
using RunResult = test::TRun;

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// A private directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/trawlbox-cli-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The exit status, or -1 when the process did not exit normally.
inline int StatusOf(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1; }

// Runs the binary as RunTrawlbox does, without extra environment entries.
inline RunResult RunBinary(const std::vector<std::string>& args) { return test::RunTrawlbox(args); }

// Runs `body` in a forked child with stdout and stderr captured; a body that
// returns ends the child with status 99.
inline RunResult RunInChild(const std::function<void()>& body) {
  TempDir dir;
  const std::string outPath = dir / "out", errPath = dir / "err";
  std::fflush(nullptr);
  RunResult r;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int o = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, 1);
    ::dup2(e, 2);
    body();
    std::fflush(nullptr);
    ::_exit(99);
  }
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  r.status = StatusOf(ws);
  r.out = ReadFile(outPath);
  r.err = ReadFile(errPath);
  return r;
}

}  // namespace trawlbox::testing
