// A password or token printed by a command of the user (--eval): the
// command runs with /bin/sh -c, standard input from /dev/null and its
// standard error passed through; the first line of its standard output,
// without the line end, is the secret.
#pragma once

#include <cstddef>
#include <string>

#include "secrets/secret.h"
#include "text/limits.h"

namespace trawlbox {

struct TCommandSettings {
  // The command is killed, and the run fails, when it has not ended by then.
  long timeoutMs = limits::kEvalTimeoutMs;
  // More output than this fails.
  std::size_t maxOutputBytes = limits::kMaxEvalOutputBytes;
};

struct TCommandSecret {
  bool ok = false;
  TSecret secret;
  // Why there is no secret: the exit status or signal, or what was wrong
  // with the output. Never holds the command line or its output.
  std::string reason;
};

// Runs `command` and takes its first output line. It fails when the command
// cannot be started, ends with a non-zero status or by a signal, prints no
// line, prints an empty first line or one holding a CR or NUL, prints more than
// the setting allows, or has not ended within the time-out.
TCommandSecret RunSecretCommand(const std::string& command, const TCommandSettings& settings = {});

}  // namespace trawlbox
