#include "tests/e2e/e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

namespace trawlbox::e2e {

namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : fallback;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string TrimEnd(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

TRun RunTrawlbox(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 int timeoutSeconds) {
  TRun run;
  const std::string bin = EnvOr("TRAWLBOX_BIN", TRAWLBOX_E2E_BIN);
  if (bin.empty()) {
    ADD_FAILURE() << "TRAWLBOX_BIN is not set";
    return run;
  }
  std::vector<std::string> envList = {"PATH=" + EnvOr("PATH", "/usr/bin:/bin"), "TZ=UTC"};
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(keep)) envList.push_back(std::string(keep) + "=" + v);
  envList.insert(envList.end(), env.begin(), env.end());

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(bin.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : envList) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return run;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    ADD_FAILURE() << "cannot start " << bin;
    return run;
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  bool killed = false;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& f : fds)
    if (f.fd >= 0) close(f.fd);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus)) run.status = 128 + WTERMSIG(wstatus);
  if (killed) ADD_FAILURE() << "trawlbox did not end within " << timeoutSeconds << " s";
  return run;
}

std::string Uid(int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%08x%08x", n, 1700000000u);
  return buf;
}

std::string ExitMessage(const std::string& message) { return "\n" + message + "\n\n"; }

const TSandbox& TSandbox::Get() {
  static const TSandbox box = [] {
    TSandbox b;
    b.dir = EnvOr("TRAWLBOX_SANDBOX_DIR", TRAWLBOX_E2E_SANDBOX_DIR);
    if (b.dir.empty()) return b;
    b.address = TrimEnd(ReadFile(b.dir + "/address"));
    b.caFile = b.dir + "/tls/ca.crt";
    b.password = "wonderland";
    return b;
  }();
  if (box.dir.empty())
    ADD_FAILURE() << "no sandbox directory";
  else if (box.address.empty())
    ADD_FAILURE() << "the sandbox server in " << box.dir
                  << " is not running: run these tests through ctest, whose fixture starts it";
  return box;
}

std::string TSandbox::Login(const std::string& user, int port) const {
  return address + "," + user + "," + password + "," + std::to_string(port);
}

std::string TSandbox::Trust() const { return "SSL_CERT_FILE=" + caFile; }

void TSandbox::Reset(const std::string& user) const {
  const std::string script = EnvOr("TRAWLBOX_SOURCE_DIR", TRAWLBOX_E2E_SOURCE_DIR) + "/scripts/sandbox-server.sh";
  const std::string cmd = "'" + script + "' -d '" + dir + "' reset " + user + " >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

std::string TSandbox::Log() const { return ReadFile(dir + "/log/dovecot.log"); }

}  // namespace trawlbox::e2e
