// The standard streams of a run. Descriptors 0, 1 and 2 are made to exist
// before anything else is opened, and standard output is written only
// through here: every write is checked, and a failure ends the run with
// code 24 and the system's text as reason.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "text/printable.h"

namespace trawlbox {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file or socket opened later can take one of those numbers (a socket on
// descriptor 1 would receive the output as commands). Called first thing in
// a run; ends the run with code 24 when /dev/null cannot be opened.
void OpenStandardDescriptors();

// Writes all of `bytes` to descriptor `fd`: goes on after a short write and
// after EINTR, and waits for a non-blocking descriptor to take more. 0 when
// everything was written, else the errno of the failed write. Calls only
// write and poll, so a signal handler may use it.
int WriteAll(int fd, std::string_view bytes);

// Writes the tool's own text (help, version) to standard output, all of it
// or the run ends with code 24. A closed pipe ends the process by SIGPIPE
// unless the caller ignores that signal; then it is code 24 too.
void WriteOutput(std::string_view text);

// Writes what came from a server or a mail (UIDs, a shown message) to
// standard output as WriteOutput does; when standard output is a terminal,
// in the printable form `onTerminal` (text/printable.h), so that a mail
// cannot drive the terminal. Files and pipes get the exact bytes.
void WriteResult(std::string_view text, TPrintable onTerminal = TPrintable::terminal);

// As WriteResult, but a failure is returned rather than ending the run: the
// reason (the system's text) that code 24 would show, empty when all of
// `text` was written.
std::string TryWriteResult(std::string_view text, TPrintable onTerminal = TPrintable::terminal);

// Results written in batches. What Add takes is held back while standard
// output is a file or a pipe, and written in one write by Flush(true), when
// the held bytes pass kHeldResultBytes, or by Flush(false) once the oldest
// has waited kHeldResultAge: a search that finds many matches without
// waiting on the server (from a warm cache) writes a batch, not each UID.
// A terminal gets each result at once. The returns are those of
// TryWriteResult.
class THeldResults {
 public:
  static constexpr std::size_t kHeldResultBytes = 16 * 1024;
  static constexpr std::chrono::milliseconds kHeldResultAge{20};

  std::string Add(std::string_view text, TPrintable onTerminal = TPrintable::terminal);
  // All that is held with `all`, else only once the oldest has waited long.
  std::string Flush(bool all = true);

 private:
  std::string held_;
  std::chrono::steady_clock::time_point since_;
};

// `text` as it may go to standard error: its secrets masked
// (text/secret_mask.h), and in the form `onTerminal` when standard error is
// a terminal. For what came from a server
// and is shown in a trace or an exit message.
std::string ForStandardError(std::string_view text, TPrintable onTerminal = TPrintable::terminal);

// Writes one verbose trace line and a line end to standard error, as
// ForStandardError gives it (traces of header values pass
// TPrintable::terminal_header). Not checked: a trace that cannot be written
// is lost, as a message of QuitProgram would be.
void WriteTrace(std::string_view line, TPrintable onTerminal = TPrintable::terminal);

// At the normal end of a run: flushes and closes standard output, and ends
// the run with code 24 when that fails (a write error that a file system
// reports only on close).
void FinishOutput();

}  // namespace trawlbox
