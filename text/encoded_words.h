// RFC 2047 encoded words in header values ("=?charset?B|Q?text?=").
#pragma once

#include <string>
#include <string_view>

#include "text/charsets.h"

namespace trawlbox {

// `value` with every encoded word replaced by its decoded text converted to
// `target`. Blank text between (and before) encoded words is dropped; all
// other text is copied byte for byte. Malformed words are copied literally;
// when the first "=?" has no closing "?=" the whole value is returned as is.
std::string DecodeHeaderWords(std::string_view value, TMimeChar target);

}  // namespace trawlbox
