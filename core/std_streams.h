// The standard streams of a run. Descriptors 0, 1 and 2 are made to exist
// before anything else is opened, and standard output is written only
// through here: every write is checked, and a failure ends the run with
// code 24 and the system's text as reason.
#pragma once

#include <string>
#include <string_view>

namespace trawlbox {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file or socket opened later can take one of those numbers (a socket on
// descriptor 1 would receive the output as commands). Called first thing in
// a run; ends the run with code 24 when /dev/null cannot be opened.
void OpenStandardDescriptors();

// `text` fit for a terminal: each control byte (0x00 to 0x08, 0x0B to 0x1F,
// 0x7F), each C1 control in UTF-8 (U+0080 to U+009F, the two bytes C2 80 to
// C2 9F) and each backslash that is followed by "x" is shown as "\xNN"
// (upper-case hex, one escape per byte). Tab and line end stay as they are,
// and so does any other byte. The form reads back unambiguously: "\x" and two
// hex digits is always an escape, any other backslash is itself.
std::string TerminalVisible(std::string_view text);

// Writes the tool's own text (help, version) to standard output, all of it
// or the run ends with code 24. A closed pipe ends the process by SIGPIPE
// unless the caller ignores that signal; then it is code 24 too.
void WriteOutput(std::string_view text);

// Writes what came from a server or a mail (UIDs, a shown message) to
// standard output as WriteOutput does; when standard output is a terminal,
// in its TerminalVisible form, so that a mail cannot drive the terminal.
void WriteResult(std::string_view text);

// `text` as it may go to standard error: its TerminalVisible form when
// standard error is a terminal, else unchanged. For what came from a server
// and is shown in a trace or an exit message.
std::string ForStandardError(std::string_view text);

// Writes one verbose trace line and a line end to standard error; when that
// is a terminal, in its TerminalVisible form (traces show header values).
// Not checked: a trace that cannot be written is lost, as a message of
// QuitProgram would be.
void WriteTrace(std::string_view line);

// At the normal end of a run: flushes and closes standard output, and ends
// the run with code 24 when that fails (a write error that a file system
// reports only on close).
void FinishOutput();

}  // namespace trawlbox
