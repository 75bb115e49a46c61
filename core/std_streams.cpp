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
#include "text/ascii.h"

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

std::string TerminalVisible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool control = (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F;
    const bool literalEscape = c == '\\' && i + 1 < text.size() && text[i + 1] == 'x';
    const bool c1 = c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
    if (c1) {
      AppendHexEscape(out, c);
      AppendHexEscape(out, static_cast<unsigned char>(text[++i]));
    } else if (control || literalEscape) {
      AppendHexEscape(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void WriteOutput(std::string_view text) {
  // The progress line leaves the terminal line to the output.
  if (StdoutIsTerminal()) ProgressErase();
  // Straight to the descriptor: nothing waits in a buffer, so each result
  // is out (or its failure known) when this returns.
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      // The caller handed us a non-blocking descriptor: wait as a blocking
      // one would.
      pollfd p{STDOUT_FILENO, POLLOUT, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    OutputFailed(err);
  }
}

void WriteResult(std::string_view text) {
  if (StdoutIsTerminal()) WriteOutput(TerminalVisible(text));
  else WriteOutput(text);
}

std::string ForStandardError(std::string_view text) {
  return StderrIsTerminal() ? TerminalVisible(text) : std::string(text);
}

void WriteTrace(std::string_view line) {
  std::string text = ForStandardError(line);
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
