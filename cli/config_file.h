// The configuration file: four lines, the ROT47 form of host, user and
// password, then the port in decimal. ROT47 only hides the values from a
// glance; the file's 0600 mode is what protects it.
#pragma once

#include <cstddef>

#include "text/limits.h"

namespace trawlbox {

// The reader's guard against a file that is not one of ours.
struct TConfigFileLimits {
  std::size_t maxBytes = limits::kMaxConfigFileBytes;
};

// Writes host, user, pass and port of RunSettings to writeFname. The file is
// written as a new 0600 file beside the target and renamed over it, so an
// existing file is either replaced whole or left untouched (code 19, with
// the system's text as reason).
void WriteConfigFile();

// Reads configFname and sets host, user, pass and port of RunSettings.
// Code 18 when it cannot be read or is not a regular file (it is never
// waited on, as a FIFO would be), 21 when it is not exactly four lines or
// larger than `bounds.maxBytes`; each with a reason line.
void ReadConfigFile(const TConfigFileLimits& bounds = {});

}  // namespace trawlbox
