// Bytes made fit to print: the one place that decides which bytes of a
// server's or a mail's text are shown as escapes, in each form the tool
// prints them in. An escape is "\xNN" (AppendHexEscape: upper-case hex, one
// escape per byte), so a shown text reads back byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace trawlbox {

enum class TPrintable : std::uint8_t {
  // A header value on one line: every CR and LF becomes a space, every
  // other byte stays (what a file or pipe gets).
  one_line,
  // For a terminal: the C0 controls but tab and line end (0x00 to 0x08, 0x0B
  // to 0x1F), DEL (0x7F), the C1 controls both as UTF-8 (C2 80 to C2 9F,
  // each byte escaped) and as single bytes 0x80 to 0x9F outside any
  // well-formed UTF-8 sequence, and each backslash followed by "x" (so an
  // escape in the text cannot pass for one of ours). Any other byte stays,
  // other 8-bit bytes and well-formed UTF-8 included.
  terminal,
  // terminal, and the bidirectional embedding, override and isolate
  // controls U+202A to U+202E and U+2066 to U+2069 escaped too, byte by
  // byte: they would reorder what a header value shows (a subject, a sender).
  terminal_header,
  // For a reason line: every byte below 0x20 (tab and line end included),
  // DEL, the C1 controls in UTF-8 and every byte that is not part of a
  // well-formed UTF-8 sequence. Backslashes stay.
  reason,
};

inline constexpr std::size_t kNoByteLimit = std::numeric_limits<std::size_t>::max();

// `text` in `form`. With `maxBytes`, the form of the longest start of `text`
// whose form fits into `maxBytes` bytes: a character or an escape is never
// cut in two.
std::string Printable(std::string_view text, TPrintable form, std::size_t maxBytes = kNoByteLimit);

}  // namespace trawlbox
