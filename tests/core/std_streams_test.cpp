#include "core/std_streams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trawlbox {
namespace {

TEST(TerminalVisible, ShowsControlBytesAndKeepsTheRest) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"plain text, tab\tand line end\n", "plain text, tab\tand line end\n"},
      {"\x1B]0;owned\x07\x1B[2J", "\\x1B]0;owned\\x07\\x1B[2J"},
      {std::string("\0\x01\x08\x0B\x0C\r\x1F\x7F", 8), "\\x00\\x01\\x08\\x0B\\x0C\\x0D\\x1F\\x7F"},
      {" ~", " ~"},
      // UTF-8 text stays; its C1 controls (CSI is C2 9B) are shown byte by byte.
      {"gr\xC3\xBC\xC3\x9F \xC2\xA0\xC2\xBF", "gr\xC3\xBC\xC3\x9F \xC2\xA0\xC2\xBF"},
      // clang-format off
      {"\xC2\x9B" "2J \xC2\x80", "\\xC2\\x9B2J \\xC2\\x80"},
      // clang-format on
      {"\xC2", "\xC2"},
      {"\x9B\xFF", "\x9B\xFF"},
      // A backslash is escaped only where it would read as an escape.
      {"C:\\Users\\x41 \\", "C:\\Users\\x5Cx41 \\"},
      {"\\\x1B", "\\\\x1B"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TerminalVisible(c.in), c.out) << c.in;
}

// Reading the visible form back gives the text again: no two texts look the
// same on the terminal.
TEST(TerminalVisible, ReadsBackUnambiguously) {
  auto readBack = [](const std::string& shown) {
    std::string text;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (shown.compare(i, 2, "\\x") == 0 && i + 3 < shown.size()) {
        text += static_cast<char>(std::stoi(shown.substr(i + 2, 2), nullptr, 16));
        i += 3;
      } else {
        text += shown[i];
      }
    }
    return text;
  };
  std::string every;
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  for (const std::string& text : {every, std::string("\\x\\\\x00\\x1\\xZZ\xC2\x9B\xC2"), std::string("\\")})
    EXPECT_EQ(readBack(TerminalVisible(text)), text);
}

}  // namespace
}  // namespace trawlbox
