// The text an HTML document shows, as the query's text terms see it: tags
// and comments dropped, the content of script and style elements dropped,
// block elements (br, p, div, li, tr, headings...) ending a line, and
// character references decoded ("caf&eacute;" and "caf&#233;" read
// "café"). Reading never fails: an unknown or unterminated reference stays as
// written, an unterminated tag or comment runs to the end.
#pragma once

#include <string_view>

#include "text/line_block.h"

namespace trawlbox {

// The shown text of the HTML `lines` (UTF-8), as lines; blank lines dropped.
TLineBlock HtmlShownLines(const TLineBlock& lines);

}  // namespace trawlbox
