// Byte-string helpers with 1-based positions (position 1 is the first byte).
// They know nothing of charsets and fold ASCII letters only.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/string_list.h"

namespace trawlbox {

using TCharSet = std::bitset<256>;

std::int32_t str_len(std::string_view s);
std::string str_sub(std::string_view s, std::int32_t from, std::int32_t count);
std::string str_mid(std::string_view s, std::int32_t from, std::int32_t to);
std::string str_triml(std::string_view s);
std::string str_trimr(std::string_view s);
std::string str_trim(std::string_view s);
std::string str_lower(std::string_view s);
std::int32_t str_pos(std::string_view s, std::string_view sub);
std::string str_from_int(std::int32_t n);
std::int32_t str_to_int(std::string_view s);
bool str_is_int(std::string_view s);
std::string str_rot47(std::string_view s);
std::string str_delete(std::string_view s, std::int32_t index, std::int32_t count);
void str_unquote(std::string& s, char quote);
void str_delimit_TSL(std::string_view s, char separator, char quote, TStringList& list);
std::int32_t str_skip(std::string_view s, std::int32_t from, bool skipMembers, const TCharSet& set);
// Reads a quoted string starting at `pos`; advances `pos`, sets `error`.
void str_get_quoted(std::string_view s, std::int32_t& pos, std::string& result, bool& error);

}  // namespace trawlbox
