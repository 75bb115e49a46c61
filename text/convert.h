// Charset conversion: re-encodes a byte string from one TMimeChar to another
// through a UCS-2 big-endian intermediate. The C library's iconv is used for
// each half (decoding, encoding) whose label it accepts, except UCS-2, UCS-4
// and UTF-7, which it reads differently; the built-in code (single-byte
// tables, UCS-2/UCS-4, UTF-8, UTF-7 and modified UTF-7) does the rest. Never
// fails: a character a built-in single-byte target cannot hold becomes "_",
// charsets without a table of their own are taken as ISO 8859-1.
#pragma once

#include <string>
#include <string_view>

#include "text/charsets.h"
#include "text/utf8.h"

namespace trawlbox {

// `text` re-encoded from `source` to `target`. Equal charsets return the
// text unchanged.
std::string ConvertText(std::string_view text, TMimeChar source, TMimeChar target);

// Mail text decoded into UTF-8 the way mail programs read it, for `target`
// UTF_8 (any other target: ConvertText). A label is read as its superset,
// which agrees with it on what mail holds and differs where the label's own
// reading is what no mail program meant:
// - ISO_8859_1 (and with it US-ASCII, 850, 437 and unknown labels) as
//   windows-1252, ISO_8859_9 as windows-1254, TIS620 as windows-874, by the
//   built-in tables (a byte the superset leaves undefined keeps the label's
//   reading);
// - through iconv, GB2312 and GB2312_80 as GB18030, EUC_KR and ISO_IR_149
//   as CP949, SHIFT_JIS as CP932, each character the superset cannot read
//   by the label; and BIG5 as itself where it reads a character that is not
//   of private use, as BIG5-HKSCS elsewhere (the C library's BIG5-HKSCS reads
//   a dozen Big5 symbols otherwise than Big5 and Windows do).
// Characters beyond U+FFFF come through on the iconv path. Without iconv the
// multi-byte labels are converted as ConvertText converts them.
std::string ConvertMailText(std::string_view text, TMimeChar source, TMimeChar target);

// IsValidUtf8 (text/utf8.h) comes with this header.

// Test hook: with false, every conversion uses the built-in half only, as on
// a system without iconv. On by default. Not thread-safe; meant for tests.
void SetIconvEnabled(bool enabled);
bool IconvEnabled();

}  // namespace trawlbox
