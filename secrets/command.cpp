#include "secrets/command.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

extern char** environ;

namespace trawlbox {

namespace {

using TClock = std::chrono::steady_clock;

long MsLeft(TClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
  return left > 0 ? static_cast<long>(left) : 0;
}

std::string StatusText(int status) {
  if (WIFEXITED(status)) return "the command ended with exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* name = ::sigabbrev_np(sig);
    return "the command was ended by signal " + std::to_string(sig) +
           (name != nullptr ? std::string(" (SIG") + name + ")" : "");
  }
  return "the command ended with status " + std::to_string(status);
}

// The command runs in a process group of its own, so that a time-out ends
// everything it started (nothing is left holding our standard error). When
// this run is in the foreground of its terminal, that group takes the
// foreground while the command runs, so that a command that asks on the
// terminal (a password manager's unlock) can read it, and Ctrl-C reaches
// the command; the terminal comes back afterwards.
class TForeground {
 public:
  explicit TForeground(pid_t group) {
    tty_ = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty_ < 0) return;
    if (::tcgetpgrp(tty_) != ::getpgrp() || !Give(group)) {
      ::close(tty_);
      tty_ = -1;
      return;
    }
    // It may have stopped at the terminal before it had the foreground.
    ::kill(-group, SIGCONT);
  }
  ~TForeground() {
    if (tty_ < 0) return;
    Give(::getpgrp());
    ::close(tty_);
  }
  TForeground(const TForeground&) = delete;
  TForeground& operator=(const TForeground&) = delete;

 private:
  // tcsetpgrp from a background group raises SIGTTOU: blocked meanwhile.
  bool Give(pid_t group) const {
    sigset_t ttou, old;
    ::sigemptyset(&ttou);
    ::sigaddset(&ttou, SIGTTOU);
    ::pthread_sigmask(SIG_BLOCK, &ttou, &old);
    const bool ok = ::tcsetpgrp(tty_, group) == 0;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
  }
  int tty_ = -1;
};

// Waits for `pid` until the deadline; kills its process group when the
// deadline passes. True with `status` when it ended by itself.
bool WaitUntil(pid_t pid, TClock::time_point deadline, int& status) {
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return true;
    if (MsLeft(deadline) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(-pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return false;
}

}  // namespace

TCommandSecret RunSecretCommand(const std::string& command, const TCommandSettings& settings) {
  TCommandSecret result;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    result.reason = std::string("cannot make a pipe: ") + std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // The child must not see the signal handling of a prompt or of this run.
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  sigset_t all, none;
  ::sigfillset(&all);
  ::sigemptyset(&none);
  ::posix_spawnattr_setsigdefault(&attr, &all);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setpgroup(&attr, 0);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  char sh[] = "/bin/sh", dashC[] = "-c";
  std::string cmd = command;
  char* argv[] = {sh, dashC, cmd.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    result.reason = std::string("cannot run /bin/sh: ") + std::strerror(spawned);
    return result;
  }

  const auto deadline = TClock::now() + std::chrono::milliseconds(settings.timeoutMs);
  const TForeground foreground(pid);
  TSecret output;
  bool tooMuch = false, timedOut = false;
  char buf[4096];
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(MsLeft(deadline)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      timedOut = true;
      break;
    }
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.Append(std::string_view(buf, static_cast<std::size_t>(n)));
    if (output.size() > settings.maxOutputBytes) {
      tooMuch = true;
      break;
    }
  }
  ::explicit_bzero(buf, sizeof buf);
  ::close(out[0]);
  int status = 0;
  // A command that printed too much is not waited for.
  const bool ended = WaitUntil(pid, tooMuch ? TClock::now() : deadline, status);
  if (timedOut || (!ended && !tooMuch)) {
    const long ms = settings.timeoutMs;
    result.reason = "the command did not end within " +
                    (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
    return result;
  }
  if (tooMuch) {
    result.reason = "the command printed more than " + std::to_string(settings.maxOutputBytes) + " bytes";
    return result;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    result.reason = StatusText(status);
    return result;
  }
  const std::string_view text = output.View();
  if (text.empty()) {
    result.reason = "the command printed nothing";
    return result;
  }
  std::size_t end = text.find('\n');
  if (end == std::string_view::npos) end = text.size();
  if (end > 0 && text[end - 1] == '\r') --end;
  if (end == 0) {
    result.reason = "the first line the command printed is empty";
    return result;
  }
  if (text.substr(0, end).find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) {
    result.reason = "the first line the command printed holds a CR or NUL byte";
    return result;
  }
  output.Truncate(end);
  RegisterSecret(output.View());
  result.secret = std::move(output);
  result.ok = true;
  return result;
}

}  // namespace trawlbox
