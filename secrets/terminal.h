// The password prompt on the controlling terminal (/dev/tty), whatever the
// standard streams are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "secrets/secret.h"
#include "text/limits.h"

namespace trawlbox {

struct TPromptSettings {
  // A longer line is cut here (the rest of it is read and dropped).
  std::size_t maxLineBytes = limits::kMaxPromptBytes;
};

struct TPromptAnswer {
  enum class TKind : unsigned char {
    answered,     // secret holds the line typed (possibly empty)
    no_terminal,  // /dev/tty cannot be opened or is not a terminal
    failed,       // reading failed or the input ended before a line: reason
  };
  TKind kind = TKind::no_terminal;
  TSecret secret;
  std::string reason;
};

// Writes `prompt` to /dev/tty, turns echo off, reads one line and restores
// the terminal as it was, on every road: a return, and also SIGINT, SIGTERM,
// SIGHUP and SIGQUIT while the line is read (the terminal is restored, then
// the signal takes its usual course). Ctrl-Z (SIGTSTP) restores it for the
// stop, and echo goes off again when the run continues. A line end is
// written after the line, since the one typed was not shown.
TPromptAnswer PromptOnTerminal(std::string_view prompt, const TPromptSettings& settings = {});

}  // namespace trawlbox
