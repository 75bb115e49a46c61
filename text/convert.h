// Charset conversion: re-encodes a byte string from one TMimeChar to another
// through a UCS-2 big-endian intermediate. The C library's iconv is used for
// each half (decoding, encoding) whose label it accepts, except UCS-2, UCS-4
// and UTF-7, which it reads differently; the built-in code (single-byte
// tables, UCS-2/UCS-4, UTF-8, UTF-7 and modified UTF-7) does the rest. Never fails: a character a built-in single-byte target cannot hold
// becomes "_", charsets without a table of their own are taken as ISO 8859-1.
#pragma once

#include <string>
#include <string_view>

#include "text/charsets.h"

namespace trawlbox {

// `text` re-encoded from `source` to `target`. Equal charsets return the
// text unchanged.
std::string ConvertText(std::string_view text, TMimeChar source, TMimeChar target);

// Test hook: with false, every conversion uses the built-in half only, as on
// a system without iconv. On by default. Not thread-safe; meant for tests.
void SetIconvEnabled(bool enabled);
bool IconvEnabled();

}  // namespace trawlbox
