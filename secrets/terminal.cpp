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

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void RestoreAndRaise(int sig) {
  const int fd = g_restoreFd;
  if (fd >= 0) ::tcsetattr(fd, TCSAFLUSH, &g_saved);
  g_restoreFd = -1;
  ::signal(sig, SIG_DFL);
  ::raise(sig);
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
    struct sigaction sa {};
    sa.sa_handler = RestoreAndRaise;
    ::sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &sa, &old_[i]);
    g_restoreFd = fd;
    struct termios quiet = g_saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    quiet.c_lflag |= ICANON;
    active_ = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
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
