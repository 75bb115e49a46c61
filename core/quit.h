// The single exit routine: every failure ends the process here with a
// numbered exit code and its fixed message on standard error, optionally
// preceded by one "Reason: " line that says what outside the tool failed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace trawlbox {

// Flushes standard output, writes the message of `code` (with `arg` where the
// message takes one) framed by empty lines on standard error, adds the exit
// code line when verbose, and ends the process with `code`. Codes above the
// last known one end as code 3 with the code as argument.
[[noreturn]] void QuitProgram(unsigned code, std::string_view arg = {});

// As QuitProgram, and first writes ReasonLine(reason) on standard error, so
// that the output reads
//   "Reason: <reason>\n" "\n" <message> "\n" "\n" [verbose exit code line]
// and everything from the first empty line on is what QuitProgram alone
// writes. An empty `reason` writes no reason line. The reason is for causes
// outside the tool (network, server, files, output); the option parser's own
// errors carry none.
[[noreturn]] void QuitWithReason(unsigned code, std::string_view reason, std::string_view arg = {});

// The longest reason line, "Reason: " and a cut-off "..." included, without
// its line end.
inline constexpr std::size_t kMaxReasonLine = 300;

// The reason line without its line end: "Reason: " followed by `reason` with
// every byte below 0x20, 0x7F, every C1 control (U+0080 to U+009F) and every
// byte that is not part of a valid UTF-8 sequence shown as "\xNN" (upper-case
// hex), cut at a character boundary with "..." when the line would be longer
// than kMaxReasonLine bytes. Empty for an empty reason.
std::string ReasonLine(std::string_view reason);

// The highest code with a message of its own (24: output write failed).
inline constexpr unsigned kLastExitCode = 24;

}  // namespace trawlbox
