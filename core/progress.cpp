#include "core/progress.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/std_streams.h"

namespace trawlbox {

namespace {

using Clock = std::chrono::steady_clock;

// Redraws are at least this far apart.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// The width taken when the terminal does not tell its own.
constexpr std::size_t kDefaultColumns = 80;

constexpr std::string_view kErase = "\r\x1b[K";

struct TProgress {
  bool active = false;
  std::size_t total = 0;
  std::size_t columns = kDefaultColumns;
  Clock::time_point last{};
};
TProgress progress;

// Shared with the signal handlers.
volatile std::sig_atomic_t shown = 0;
volatile std::sig_atomic_t resized = 0;

// The signals that end or stop the run, whose handlers erase the line
// first, and the dispositions they had before.
constexpr int kLeavingSignals[] = {SIGINT, SIGTERM, SIGTSTP};
struct sigaction savedLeaving[std::size(kLeavingSignals)];
bool installedLeaving[std::size(kLeavingSignals)] = {};
struct sigaction savedResize;
bool installedResize = false;

void EraseNow() {
  if (shown == 0) return;
  WriteAll(STDERR_FILENO, kErase);
  shown = 0;
}

void OnResize(int) { resized = 1; }

// Holds the leaving signals back while the line is written and `shown` set,
// so that a handler never erases half a frame whose rest is written after it
// (a write to a terminal that a signal interrupts returns short), nor runs
// between a frame's write and `shown`.
class TLeavingSignalsHeld {
 public:
  TLeavingSignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kLeavingSignals) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~TLeavingSignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  TLeavingSignalsHeld(const TLeavingSignalsHeld&) = delete;
  TLeavingSignalsHeld& operator=(const TLeavingSignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

// Erases the line, then lets the signal take its usual effect: the default
// action, with the signal unblocked so that it acts at once. A stop returns
// here when the run goes on; the handler is then put back, and the line is
// drawn again at the next update.
void OnLeave(int sig) {
  const int savedErrno = errno;
  EraseNow();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  struct sigaction ours {};
  sigaction(sig, &dfl, &ours);
  raise(sig);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  // Only a stop comes back.
  sigaction(sig, &ours, nullptr);
  errno = savedErrno;
}

void InstallHandlers() {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = OnLeave;
  for (std::size_t i = 0; i < std::size(kLeavingSignals); ++i) {
    struct sigaction old {};
    sigaction(kLeavingSignals[i], nullptr, &old);
    // A signal the caller ignores stays ignored (a job started in the
    // background by a shell without job control ignores SIGINT).
    installedLeaving[i] = old.sa_handler != SIG_IGN && sigaction(kLeavingSignals[i], &sa, &savedLeaving[i]) == 0;
  }
  sa.sa_handler = OnResize;
  installedResize = sigaction(SIGWINCH, &sa, &savedResize) == 0;
}

void RestoreHandlers() {
  for (std::size_t i = 0; i < std::size(kLeavingSignals); ++i) {
    if (installedLeaving[i]) sigaction(kLeavingSignals[i], &savedLeaving[i], nullptr);
    installedLeaving[i] = false;
  }
  if (installedResize) sigaction(SIGWINCH, &savedResize, nullptr);
  installedResize = false;
}

std::size_t TerminalColumns() {
  winsize ws{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return kDefaultColumns;
  return ws.ws_col;
}

// Whether this process may draw on the terminal now: a job in the
// background must leave it to the shell and the job in front.
bool InForeground() {
  const pid_t front = tcgetpgrp(STDERR_FILENO);
  return front != -1 && front == getpgrp();
}

// Whether the terminal is one that takes the escape that erases a line.
bool TerminalTakesEscapes() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

// Standard output into a pipe may lead to the same terminal (`| cat`,
// `| tee`), where the line would be glued to the output.
bool OutputIsPipe() {
  struct stat st {};
  return fstat(STDOUT_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

std::string Grouped(std::size_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

void Draw(std::size_t searched, std::size_t found) {
  progress.last = Clock::now();
  if (!InForeground()) return;
  if (resized != 0) {
    resized = 0;
    progress.columns = TerminalColumns();
  }
  // One column is left free: a line that fills the last column moves the
  // cursor on to the next row on many terminals, and the carriage return
  // would no longer reach the line's start.
  std::string text = ProgressText(searched, progress.total, found);
  if (progress.columns < 2) return;
  if (text.size() > progress.columns - 1) text.resize(progress.columns - 1);
  // Carriage return, the text, and erase-to-end-of-line: a shorter text
  // leaves nothing of a longer one behind.
  std::fflush(stderr);
  const std::string frame = std::string(kErase.substr(0, 1)) + text + std::string(kErase.substr(1));
  const TLeavingSignalsHeld held;
  WriteAll(STDERR_FILENO, frame);
  shown = 1;
}

}  // namespace

std::string ProgressText(std::size_t searched, std::size_t total, std::size_t found) {
  return "searched " + Grouped(searched) + " of " + Grouped(total) + " messages, " + Grouped(found) + " found";
}

void ProgressStart(std::size_t total, bool verbose) {
  ProgressStop();
  progress = {};
  if (verbose || isatty(STDERR_FILENO) != 1 || !TerminalTakesEscapes() || OutputIsPipe()) return;
  progress.active = true;
  progress.total = total;
  progress.columns = TerminalColumns();
  resized = 0;
  InstallHandlers();
  Draw(0, 0);
}

void ProgressUpdate(std::size_t searched, std::size_t found) {
  if (!progress.active) return;
  // Erased lines count too: a search that prints many UIDs to the terminal
  // still redraws at most ten times a second.
  if (Clock::now() - progress.last < kRedrawInterval) return;
  Draw(searched, found);
}

void ProgressErase() {
  if (shown == 0) return;
  std::fflush(stderr);
  const TLeavingSignalsHeld held;
  EraseNow();
}

void ProgressStop() {
  ProgressErase();
  if (progress.active) RestoreHandlers();
  progress.active = false;
}

bool ProgressShown() { return shown != 0; }

}  // namespace trawlbox
