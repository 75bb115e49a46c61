// Byte-string helpers with 1-based positions (position 1 is the first byte).
// They know nothing of charsets and fold ASCII letters only. Only the space
// character (32) counts as blank for the trimming routines.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/string_list.h"

namespace trawlbox {

// A set of byte values, indexed by the unsigned byte.
using TCharSet = std::bitset<256>;

std::int32_t str_len(std::string_view s);
// Up to `count` bytes from position `from` (a `from` below 1 counts as 1).
std::string str_sub(std::string_view s, std::int32_t from, std::int32_t count);
// Positions `from` to `to`, both included (`to` is lowered to the length).
std::string str_mid(std::string_view s, std::int32_t from, std::int32_t to);
std::string str_triml(std::string_view s);
std::string str_trimr(std::string_view s);
std::string str_trim(std::string_view s);
std::string str_lower(std::string_view s);
// Position of the first occurrence of `sub`; 0 when absent or `sub` empty.
std::int32_t str_pos(std::string_view s, std::string_view sub);
std::string str_from_int(std::int32_t n);
// The 32-bit value of `s` (leading spaces/tabs, one sign, digits to the
// end); 0 for anything else, including values outside the 32-bit range.
std::int32_t str_to_int(std::string_view s);
// Optionally negative decimal integer after space trimming ("-" passes).
bool str_is_int(std::string_view s);
std::string str_rot47(std::string_view s);
// `s` without `count` bytes from `index`; out-of-bounds use reports on
// standard output and ends the process with status 1.
std::string str_delete(std::string_view s, std::int32_t index, std::int32_t count);
// Removes one `quote` byte at each end of `s` (nothing when `quote` is empty).
void str_unquote(std::string& s, std::string_view quote);
// Fills `list` with the trimmed, unquoted fields of `s`. `separator` and
// `quote` hold at most one byte each; either may be empty.
void str_delimit_TSL(std::string_view s, std::string_view separator, std::string_view quote, TStringList& list);
// First position from `from` on whose byte is not (skipMembers) or is
// (!skipMembers) in `set`; length + 1 at the end.
std::int32_t str_skip(std::string_view s, std::int32_t from, bool skipMembers, const TCharSet& set);
// Reads a quoted string starting at `pos` (after spaces). `error` is 0 on
// success, 1 when no quote starts there, 2 when the quote is unterminated or
// nested too deeply; `result` is the text inside the outer quotes (empty on
// error) and `pos` ends just after the last byte read.
void str_get_quoted(std::string_view s, std::int32_t& pos, std::string& result, std::int32_t& error);

}  // namespace trawlbox
