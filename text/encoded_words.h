// RFC 2047 encoded words in header values ("=?charset?B|Q?text?=").
#pragma once

#include <string>
#include <string_view>

#include "text/charsets.h"

namespace trawlbox {

// `value` with every encoded word replaced by its decoded text converted to
// `target`. Blank text between (and before) encoded words is dropped.
// Other text outside the words is copied byte for byte, except that for
// `target` UTF_8 a run of it with bytes above 0x7F that is not UTF-8 (RFC
// 6532 allows UTF-8 there) is decoded from `rawCharset` (ConvertMailText:
// ISO_8859_1, the default, reads as windows-1252). Malformed words are
// copied literally; when the first "=?" has no closing "?=" the whole value
// is returned as is, with the same treatment of 8-bit text.
std::string DecodeHeaderWords(std::string_view value, TMimeChar target, TMimeChar rawCharset = TMimeChar::ISO_8859_1);

// The value of the RFC 2231 parameter `name` (ASCII case ignored) in a header
// value such as "attachment; filename*=UTF-8''Rechnung%20M%C3%A4rz.pdf":
// name*=charset'language'%XX-text, or its continuations name*0, name*1*...
// joined in order up to the first missing one (at most
// kMaxParameterSections). Percent escapes are decoded, then the bytes
// converted from the charset of the first section (UTF-8 when it names none)
// to `target`. Empty when the value has no such parameter.
inline constexpr int kMaxParameterSections = 64;
std::string ExtendedParameterValue(std::string_view value, std::string_view name, TMimeChar target);

}  // namespace trawlbox
