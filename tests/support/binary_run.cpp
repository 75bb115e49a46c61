/*
 * Starts the built binary with posix_spawn, gathers its two output streams through pipes and turns
 * its end into a TRun. Start sets up the environment, pipes and process; Pump is the single read
 * loop, used by WaitForOutput for part of the output and by Finish for the rest. Both append to
 * the same `run_`, so text read while waiting is still in the final result. Finish reaps the
 * child, and the destructor does so when Finish was not called.
 */
#include "tests/support/binary_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

namespace trawlbox::test {

namespace {

// A variable that is set but empty yields the empty string, not the fallback.
std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : fallback;
}

}  // namespace

std::string BinaryPath() { return EnvOr("TRAWLBOX_BIN", TRAWLBOX_BUILT_BIN); }

bool TChild::Start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  const std::string bin = BinaryPath();
  std::vector<std::string> envList = {"PATH=" + EnvOr("PATH", "/usr/bin:/bin"), "TZ=UTC"};
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(keep)) envList.push_back(std::string(keep) + "=" + v);
  envList.insert(envList.end(), env.begin(), env.end());

  std::vector<char*> argv;
  std::string name = "trawlbox";
  argv.push_back(name.data());
  // The arrays hold pointers into `args`, `name` and `envList`, so those strings must not change
  // or go away before posix_spawn returns.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : envList) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int outPipe[2], errPipe[2];
  // Close-on-exec keeps the pipe ends themselves out of the new program; the copies made by dup2
  // on 1 and 2 lose that flag and stay open there.
  if (pipe2(outPipe, O_CLOEXEC) != 0) return false;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return false;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  // A session of its own: no controlling terminal, so /dev/tty cannot be
  // opened and a password prompt never waits on the terminal of whoever
  // runs the tests.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, bin.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // While this process held a write end, its read end would not report end of file and Finish
  // would run into its time limit.
  close(outPipe[1]);
  close(errPipe[1]);
  // Stored before `rc` is checked, so the destructor closes the read ends after a failed start as
  // well.
  fds_[0] = outPipe[0];
  fds_[1] = errPipe[0];
  if (rc != 0) return false;
  pid_ = pid;
  return true;
}

template <typename Done>
bool TChild::Pump(int milliseconds, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  std::string* sinks[2] = {&run_.out, &run_.err};
  while (!done()) {
    // Both streams ended without `done` holding, so nothing more can come.
    if (fds_[0] < 0 && fds_[1] < 0) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // poll skips a negative descriptor, so a stream that has ended keeps its slot.
    pollfd pfds[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
    if (poll(pfds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A hang-up is read as well: data still in the pipe comes first, and the read that returns 0
      // then closes the stream.
      if (pfds[i].fd < 0 || !(pfds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      const ssize_t n = read(pfds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds_[i]);
        fds_[i] = -1;
      }
    }
  }
  return true;
}

bool TChild::WaitForOutput(const std::string& text, int milliseconds) {
  return Pump(milliseconds, [&] { return run_.out.find(text) != std::string::npos; });
}

TRun TChild::Finish(int timeoutSeconds) {
  // After the child was reaped, or when none was started, the collected result is returned as it
  // stands.
  if (pid_ < 0) return run_;
  const bool ended = Pump(timeoutSeconds * 1000, [&] { return fds_[0] < 0 && fds_[1] < 0; });
  if (!ended) {
    kill(pid_, SIGKILL);
    ADD_FAILURE() << "trawlbox did not end within " << timeoutSeconds << " s";
  }
  // Reaping follows the kill too, so a timed-out run gets status 137 (128 + SIGKILL, 9).
  int wstatus = 0;
  rusage usage{};
  wait4(pid_, &wstatus, 0, &usage);
  run_.maxRssKb = usage.ru_maxrss;
  pid_ = -1;
  if (WIFEXITED(wstatus)) run_.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus)) run_.status = 128 + WTERMSIG(wstatus);
  return run_;
}

TChild::~TChild() {
  if (pid_ >= 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : fds_)
    if (fd >= 0) close(fd);
}

TRun RunTrawlbox(const std::vector<std::string>& args, const std::vector<std::string>& env, int timeoutSeconds) {
  TChild child;
  if (!child.Start(args, env)) {
    ADD_FAILURE() << "cannot start trawlbox";
    return TRun{};
  }
  return child.Finish(timeoutSeconds);
}

}  // namespace trawlbox::test
