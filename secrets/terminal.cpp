#include "secrets/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace trawlbox {

namespace {

// What a signal handler needs to restore the terminal; set only while echo
// is off.
volatile sig_atomic_t g_restoreFd = -1;
struct termios g_saved;
struct termios g_quiet;

// SIGTSTP last: it stops the run for a while, the others end it.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

void OnSignal(int sig);

void Catch(int sig) {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  ::sigemptyset(&sa.sa_mask);
  ::sigaction(sig, &sa, nullptr);
}

// Restores the terminal and lets the signal take its usual course; after a
// stop (Ctrl-Z) and the continue, echo goes off again and the line is read
// on. Only async-signal-safe calls.
void OnSignal(int sig) {
  const int saved = errno;
  const int fd = g_restoreFd;
  if (fd >= 0) ::tcsetattr(fd, TCSAFLUSH, &g_saved);
  ::signal(sig, SIG_DFL);
  sigset_t only;
  ::sigemptyset(&only);
  ::sigaddset(&only, sig);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  // Here only after a stop and a continue.
  if (fd >= 0) ::tcsetattr(fd, TCSAFLUSH, &g_quiet);
  Catch(sig);
  errno = saved;
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Echo off from construction to destruction, signals included.
class TEchoOff {
 public:
  explicit TEchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd, &g_saved) != 0) return;
    g_quiet = g_saved;
    g_quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    g_quiet.c_lflag |= ICANON;
    // A signal the caller ignores stays ignored (a job started in the
    // background by a shell without job control ignores SIGINT).
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
      ::sigaction(kSignals[i], nullptr, &old_[i]);
      if (old_[i].sa_handler != SIG_IGN) Catch(kSignals[i]);
    }
    g_restoreFd = fd;
    active_ = ::tcsetattr(fd, TCSAFLUSH, &g_quiet) == 0;
  }
  ~TEchoOff() {
    if (g_restoreFd < 0 && !active_) return;
    ::tcsetattr(fd_, TCSAFLUSH, &g_saved);
    g_restoreFd = -1;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &old_[i], nullptr);
  }
  TEchoOff(const TEchoOff&) = delete;
  TEchoOff& operator=(const TEchoOff&) = delete;

 private:
  int fd_;
  bool active_ = false;
  struct sigaction old_[std::size(kSignals)]{};
};

}  // namespace

TPromptAnswer PromptOnTerminal(std::string_view prompt, const TPromptSettings& settings) {
  TPromptAnswer answer;
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return answer;
  if (!::isatty(fd)) {
    ::close(fd);
    return answer;
  }
  answer.kind = TPromptAnswer::TKind::failed;
  {
    TEchoOff quiet(fd);
    if (!WriteAll(fd, prompt)) {
      answer.reason = std::string("cannot write to /dev/tty: ") + std::strerror(errno);
    } else {
      bool ended = false;
      char c = 0;
      for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          answer.reason = std::string("cannot read from /dev/tty: ") + std::strerror(errno);
          break;
        }
        if (n == 0) {
          answer.reason = "the input ended before a line was typed";
          break;
        }
        if (c == '\n') {
          ended = true;
          break;
        }
        if (answer.secret.size() < settings.maxLineBytes) answer.secret.Append(std::string_view(&c, 1));
      }
      c = 0;
      if (ended) {
        if (!answer.secret.empty() && answer.secret.View().back() == '\r')
          answer.secret.Truncate(answer.secret.size() - 1);
        answer.kind = TPromptAnswer::TKind::answered;
        RegisterSecret(answer.secret.View());
      } else {
        answer.secret.Wipe();
      }
    }
    WriteAll(fd, "\n");
  }
  ::close(fd);
  return answer;
}

}  // namespace trawlbox
