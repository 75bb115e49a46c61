// UTF-8 well-formedness (RFC 3629): the one rule the tree reads UTF-8 by.
// No overlong forms, no surrogates (U+D800 to U+DFFF), nothing above
// U+10FFFF.
#pragma once

#include <cstddef>
#include <string_view>

namespace trawlbox {

// The length (1 to 4) of the well-formed UTF-8 sequence at the start of `s`;
// 0 when `s` is empty or does not start with one. When `cutShort` is given,
// it is set to whether `s` ends inside a sequence that is well-formed as far
// as it goes (the length is 0 then).
std::size_t Utf8SequenceLength(std::string_view s, bool* cutShort = nullptr);

// Whether `text` is well-formed UTF-8. With `cutEnd`, a sequence cut short by
// the end of the text counts as well-formed (a body cut by TOP or a base64
// piece may end inside a character).
bool IsValidUtf8(std::string_view text, bool cutEnd = false);

}  // namespace trawlbox
