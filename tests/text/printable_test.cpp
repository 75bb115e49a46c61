#include "text/printable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trawlbox {
namespace {

// One text, as each form shows it.
struct TFormCase {
  std::string in;
  std::string terminal;
  std::string header;  // terminal_header; empty: as terminal
};

TEST(Printable, TerminalForms) {
  const std::vector<TFormCase> cases = {
      {"plain text, tab\tand line end\n", "plain text, tab\tand line end\n", ""},
      {"\x1B]0;owned\x07\x1B[2J", "\\x1B]0;owned\\x07\\x1B[2J", ""},
      {std::string("\0\x01\x08\x0B\x0C\r\x1F\x7F", 8), "\\x00\\x01\\x08\\x0B\\x0C\\x0D\\x1F\\x7F", ""},
      // UTF-8 text stays, U+0080 to U+009F in it are shown byte by byte.
      {"gr\xC3\xBC\xC3\x9F \xC2\xA0\xC2\xBF \xE2\x82\xAC", "gr\xC3\xBC\xC3\x9F \xC2\xA0\xC2\xBF \xE2\x82\xAC", ""},
      // clang-format off
      {"\xC2\x9B" "2J \xC2\x80", "\\xC2\\x9B2J \\xC2\\x80", ""},
      // A single byte 0x80 to 0x9F outside UTF-8 is CSI (and the rest of C1)
      // to a terminal in an 8-bit mode; other stray bytes are harmless.
      {"\x9B" "2J \x80\x9F\xA0\xFF\xE9", "\\x9B2J \\x80\\x9F\xA0\xFF\xE9", ""},
      {"\xE2\x9B" "1m \xC3\x9B", "\xE2\\x9B1m \xC3\x9B", ""},
      {"\xF0\x9F\x98\x80 \xF0\x9F\x98", "\xF0\x9F\x98\x80 \xF0\\x9F\\x98", ""},
      // Bidirectional controls reorder a header value; in a body they are
      // the mail's own text.
      {"a\xE2\x80\xAE" "gpj.exe \xE2\x81\xA6x\xE2\x81\xA9", "a\xE2\x80\xAE" "gpj.exe \xE2\x81\xA6x\xE2\x81\xA9",
       "a\\xE2\\x80\\xAEgpj.exe \\xE2\\x81\\xA6x\\xE2\\x81\\xA9"},
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD \xE2\x81\xA7\xE2\x81\xA8",
       "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD \xE2\x81\xA7\xE2\x81\xA8",
       "\\xE2\\x80\\xAA\\xE2\\x80\\xAB\\xE2\\x80\\xAC\\xE2\\x80\\xAD \\xE2\\x81\\xA7\\xE2\\x81\\xA8"},
      // Next to them, but no bidirectional control: U+2029, U+202F, U+2065, U+206A.
      {"\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA", "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA", ""},
      // clang-format on
      {"\xC2", "\xC2", ""},
      // A backslash is escaped only where it would read as an escape.
      {"C:\\Users\\x41 \\", "C:\\Users\\x5Cx41 \\", ""},
      {"\\\x1B", "\\\\x1B", ""},
      {"", "", ""},
  };
  for (const TFormCase& c : cases) {
    EXPECT_EQ(Printable(c.in, TPrintable::terminal), c.terminal) << testing::PrintToString(c.in);
    EXPECT_EQ(Printable(c.in, TPrintable::terminal_header), c.header.empty() ? c.terminal : c.header)
        << testing::PrintToString(c.in);
  }
}

// Reading a terminal form back gives the text again: no two texts look the
// same on the terminal.
TEST(Printable, TerminalFormsReadBackUnambiguously) {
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
  for (int b = 0x80; b < 0xC0; ++b)
    every += std::string("\xE2\x80") + static_cast<char>(b) + "\xE2\x81" + static_cast<char>(b);
  for (const std::string& text : {every, std::string("\\x\\\\x00\\x1\\xZZ\xC2\x9B\xC2"), std::string("\\")}) {
    EXPECT_EQ(readBack(Printable(text, TPrintable::terminal)), text);
    EXPECT_EQ(readBack(Printable(text, TPrintable::terminal_header)), text);
  }
}

TEST(Printable, OneLineTurnsLineBreaksIntoSpaces) {
  EXPECT_EQ(Printable("Line one\r\nFrom: forged", TPrintable::one_line), "Line one  From: forged");
  EXPECT_EQ(Printable("\r\n\n\r", TPrintable::one_line), "    ");
  EXPECT_EQ(Printable(std::string("a\0b\tc\x9B", 6), TPrintable::one_line), std::string("a\0b\tc\x9B", 6));
}

// The byte limit cuts between units, never inside an escape or a character.
TEST(Printable, ByteLimitKeepsWholeUnits) {
  const struct {
    std::string in;
    TPrintable form;
    std::size_t max;
    std::string out;
  } cases[] = {
      {"abc", TPrintable::reason, 3, "abc"},
      {"abcd", TPrintable::reason, 3, "abc"},
      {"ab\x01", TPrintable::reason, 5, "ab"},
      {"ab\x01", TPrintable::reason, 6, "ab\\x01"},
      {"a\xE2\x82\xAC", TPrintable::terminal, 3, "a"},
      {"a\xC2\x9B", TPrintable::terminal, 8, "a"},
      {"a\r\nb", TPrintable::one_line, 3, "a  "},
      {"a\xE2\x82\xAC", TPrintable::one_line, 3, "a"},
      {"a\xE2\x82\xAC!", TPrintable::one_line, 4, "a\xE2\x82\xAC"},
      {"a\xE2\x82\xFF", TPrintable::one_line, 3, "a\xE2\x82"},
  };
  for (const auto& c : cases) EXPECT_EQ(Printable(c.in, c.form, c.max), c.out) << testing::PrintToString(c.in);
}

}  // namespace
}  // namespace trawlbox
