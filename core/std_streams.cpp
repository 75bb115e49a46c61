#include "core/std_streams.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/progress.h"
#include "core/quit.h"
#include "text/secret_mask.h"

namespace trawlbox {

namespace {

[[noreturn]] void OutputFailed(int err, std::string_view when = {}) {
  std::string reason = std::strerror(err);
  if (!when.empty()) reason += " (" + std::string(when) + ")";
  QuitWithReason(TExitCode::output_failed, reason);
}

bool StdoutIsTerminal() {
  static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  return terminal;
}

bool StderrIsTerminal() {
  static const bool terminal = ::isatty(STDERR_FILENO) == 1;
  return terminal;
}

}  // namespace

void OpenStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken, and every lower one is open by now,
    // so this is `fd` itself.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened < 0) {
      const int err = errno;
      QuitWithReason(TExitCode::output_failed, "cannot open /dev/null for the closed descriptor " + std::to_string(fd) +
                                                   ": " + std::strerror(err));
    }
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

int WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) return err;
    // A non-blocking descriptor: wait as a blocking one would.
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, -1);
  }
  return 0;
}

namespace {

// Writes all of `text` to standard output; 0, or the errno of the failure.
int WriteStdout(std::string_view text) {
  // The progress line leaves the terminal line to the output.
  if (StdoutIsTerminal()) ProgressErase();
  // Straight to the descriptor: nothing waits in a buffer, so each result
  // is out (or its failure known) when this returns.
  return WriteAll(STDOUT_FILENO, text);
}

int WriteResultText(std::string_view text, TPrintable onTerminal) {
  return StdoutIsTerminal() ? WriteStdout(Printable(text, onTerminal)) : WriteStdout(text);
}

}  // namespace

void WriteOutput(std::string_view text) {
  if (const int err = WriteStdout(text); err != 0) OutputFailed(err);
}

void WriteResult(std::string_view text, TPrintable onTerminal) {
  if (const int err = WriteResultText(text, onTerminal); err != 0) OutputFailed(err);
}

std::string TryWriteResult(std::string_view text, TPrintable onTerminal) {
  const int err = WriteResultText(text, onTerminal);
  return err != 0 ? std::strerror(err) : std::string();
}

std::string THeldResults::Add(std::string_view text, TPrintable onTerminal) {
  if (StdoutIsTerminal()) return TryWriteResult(text, onTerminal);
  if (held_.empty()) since_ = std::chrono::steady_clock::now();
  held_ += text;
  return held_.size() >= kHeldResultBytes ? Flush() : std::string();
}

std::string THeldResults::Flush(bool all) {
  if (held_.empty() || (!all && std::chrono::steady_clock::now() - since_ < kHeldResultAge)) return {};
  const int err = WriteStdout(held_);
  held_.clear();
  return err != 0 ? std::strerror(err) : std::string();
}

std::string ForStandardError(std::string_view text, TPrintable onTerminal) {
  std::string masked = MaskSecrets(text);
  return StderrIsTerminal() ? Printable(masked, onTerminal) : masked;
}

void WriteTrace(std::string_view line, TPrintable onTerminal) {
  std::string text = ForStandardError(line, onTerminal);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void FinishOutput() {
  // Nothing is left in stdio's buffer by this module; a line written there
  // by other code is flushed and checked here all the same.
  if (std::fflush(stdout) != 0) OutputFailed(errno);
  if (std::ferror(stdout)) OutputFailed(EIO);
  if (::close(STDOUT_FILENO) != 0 && errno != EINTR) OutputFailed(errno, "reported on close");
}

}  // namespace trawlbox
