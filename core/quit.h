// The single exit routine: every failure ends the process here with a
// numbered exit code and its fixed message on standard error.
#pragma once

#include <string_view>

namespace trawlbox {

// Flushes standard output, writes the message of `code` (with `arg` where the
// message takes one) framed by empty lines on standard error, adds the exit
// code line when verbose, and ends the process with `code`. Codes above the
// last known one end as code 3 with the code as argument.
[[noreturn]] void QuitProgram(unsigned code, std::string_view arg = {});

// The highest code with a message of its own (23: connection lost).
inline constexpr unsigned kLastExitCode = 23;

}  // namespace trawlbox
