// The string list and the line splitter shared by every layer.
//
// A string list is an ordered list of byte strings (unsorted, duplicates
// allowed). Its joined text puts one LF after every line. Splitting a text
// breaks at CR LF, LF or a lone CR; a final line without a break counts as a
// line and a final break adds no empty line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace trawlbox {

using TStringList = std::vector<std::string>;

// Appends the lines of `text` to `out` (the list is filled in place).
void SplitLines(std::string_view text, TStringList& out);

// Convenience form returning a new list.
TStringList SplitLines(std::string_view text);

// Every line followed by one LF.
std::string JoinLines(const TStringList& lines);

// Every line followed by `separator` (for instance "\r\n").
std::string JoinLines(const TStringList& lines, std::string_view separator);

}  // namespace trawlbox
