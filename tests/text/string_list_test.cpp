/*
 * Checks how text is cut at CR, LF and CRLF into a list of lines, how TLineBlock keeps the same
 * lines in one LF-ended string, and how a byte stream's position moves through writes, reads and
 * resizing. SplitLines and JoinLines serve as the yardstick for the block: fed the same text, both
 * sides must agree on lines, count and joined bytes.
 */
#include "text/string_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "text/byte_stream.h"
#include "text/line_block.h"

namespace trawlbox {
namespace {

TEST(SplitLines, BreaksAtEveryLineEndForm) {
  struct Case {
    const char* text;
    TStringList want;
  };
  // CR before LF is one break, but LF before CR is two: "a\n\rb" ends "a" at the LF and an empty
  // line at the CR. A break at the end of the text opens no further line.
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\n\rb", {"a", "", "b"}},
      {"\n\n", {"", ""}},
      {"a\r\n\r\nb\n", {"a", "", "b"}},
      {"ab\rlongest\r\nlonger\nc", {"ab", "longest", "longer", "c"}},
      {"tie\ntie\n", {"tie", "tie"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitLines(c.text), c.want) << c.text;
    // A block of the text holds the same lines, each followed by LF.
    const TLineBlock block = TLineBlock::FromText(c.text);
    EXPECT_EQ(block, c.want) << c.text;
    EXPECT_EQ(block.size(), c.want.size()) << c.text;
    EXPECT_EQ(block.Block(), JoinLines(c.want)) << c.text;
    // ... and so does one built a line at a time, or from its own block.
    EXPECT_EQ(TLineBlock(c.want), block) << c.text;
    TLineBlock again;
    EXPECT_TRUE(again.AssignBlock(block.Block())) << c.text;
    EXPECT_EQ(again, c.want) << c.text;
  }
}

TEST(LineBlock, TextKeepsItsStorage) {
  for (const char* around : {"", "x\n", "\r\n", "a\rb\n"}) {
    // The long run is far too big for a string's inline buffer, so the move hands over the heap
    // pointer and an unchanged address shows that the lines were cut in place.
    std::string text = std::string(around) + std::string(100000, 'l') + "\r\n" + around + "tail\n";
    const char* storage = text.data();
    const TLineBlock block = TLineBlock::FromText(std::move(text));
    EXPECT_EQ(block.Block().data(), storage) << around;
    EXPECT_EQ(std::count(block.begin(), block.end(), std::string(100000, 'l')), 1) << around;
  }
}

TEST(LineBlock, LinesWithBreaksAreCutAsTheSplitterCutsThem) {
  struct Case {
    const char* line;
    TStringList want;
  };
  // Unlike SplitLines, which finds no line in empty text, pushing an empty line adds one.
  const Case cases[] = {
      {"", {""}},   {"plain", {"plain"}},   {"a\r\nb", {"a", "b"}}, {"a\rb\n", {"a", "b"}},
      {"\n", {""}}, {"\r\n\r\n", {"", ""}},
  };
  for (const auto& c : cases) {
    TLineBlock block = {"before"};
    block.push_back(c.line);
    block.push_back("after");
    TStringList want = {"before"};
    want.insert(want.end(), c.want.begin(), c.want.end());
    want.push_back("after");
    EXPECT_EQ(block, want) << c.line;
    EXPECT_EQ(block.size(), want.size()) << c.line;
    EXPECT_EQ(block.Block().find('\r'), std::string::npos) << c.line;
  }
}

TEST(LineBlock, OnlyABlockOfLinesIsTaken) {
  // The old line makes the first refusal prove that a failed AssignBlock also drops what the block
  // held.
  TLineBlock block = {"stale"};
  for (const char* bad : {"no end", "a\nno end", "a\r\n", "a\rb\n"}) {
    EXPECT_FALSE(block.AssignBlock(bad)) << bad;
    EXPECT_TRUE(block.empty()) << bad;
    EXPECT_EQ(block.Block(), "") << bad;
  }
  EXPECT_TRUE(block.AssignBlock(""));
  EXPECT_TRUE(block.empty());
}

TEST(LineBlock, EveryPlaceBelongsToItsLine) {
  const TLineBlock block = {"ab", "", "cde"};
  // The block is "ab\n\ncde\n", 8 bytes. An LF belongs to the line it ends, so place 2 gives "ab"
  // and place 3 the empty line.
  const char* const want[] = {"ab", "ab", "ab", "", "cde", "cde", "cde", "cde"};
  ASSERT_EQ(block.Block().size(), std::size(want));
  for (std::size_t pos = 0; pos < std::size(want); ++pos) EXPECT_EQ(block.LineAt(pos), want[pos]) << pos;
  EXPECT_EQ(block.LineAt(block.Block().size()), "");
}

TEST(SplitLines, JoinIsInverseForLfText) {
  const TStringList lines = {"x", "", "y z"};
  EXPECT_EQ(JoinLines(lines), "x\n\ny z\n");
  EXPECT_EQ(SplitLines(JoinLines(lines)), lines);
  EXPECT_EQ(JoinLines(lines, "\r\n"), "x\r\n\r\ny z\r\n");
}

TEST(ByteStream, WriteOverwritesThenGrows) {
  TByteStream s;
  s.Write("hello");
  s.Seek(3);
  // From position 3 this replaces "lo" and appends " me".
  s.Write("p me");
  EXPECT_EQ(s.Data(), "help me");
  s.Seek(0);
  EXPECT_EQ(s.Read(4), "help");
  EXPECT_EQ(s.ReadRest(), " me");
  // ReadRest left the position at 7, so shrinking to 2 bytes must pull it back to the new end.
  s.SetSize(2);
  EXPECT_EQ(s.Position(), 2u);
  EXPECT_EQ(s.Data(), "he");
}

}  // namespace
}  // namespace trawlbox
