// Reading and replacing a file that holds secrets: it must be a regular
// file of the user that nobody else may read or write, and it is replaced
// whole or not at all.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "secrets/secret.h"

namespace trawlbox {

// What a file of `mode` that is not a regular one is, for a reason line:
// "not a regular file (a directory)".
std::string NotRegularFile(mode_t mode);

// Reads `name` into `out`. False, with `reason`, when it cannot be opened or
// read, is not a regular file (a link is followed), belongs to another user,
// has read or write permission for its group or others (the reason names
// the mode), or is larger than `maxBytes`. Never waits on a FIFO or device.
bool ReadPrivateFile(const std::string& name, std::size_t maxBytes, TSecret& out, std::string& reason);

// Replaces `name` with `content`: a new 0600 file in the same folder,
// written, synced and renamed over it, then the folder synced. False, with
// `reason`, when a step fails (the old file then stays as it was).
bool ReplacePrivateFile(const std::string& name, std::string_view content, std::string& reason);

}  // namespace trawlbox
