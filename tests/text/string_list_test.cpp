#include "text/string_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "text/byte_stream.h"

namespace trawlbox {
namespace {

TEST(SplitLines, BreaksAtEveryLineEndForm) {
  struct Case {
    const char* text;
    TStringList want;
  };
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
    // The form that takes the text cuts the same lines, appended to a list.
    TStringList owned = {"kept"};
    SplitOwnedLines(c.text, owned);
    TStringList want = {"kept"};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(owned, want) << c.text;
  }
}

TEST(SplitLines, LongestOwnedLineKeepsTheTextsStorage) {
  for (const char* around : {"", "x\n", "\r\n"}) {
    std::string text = std::string(around) + std::string(100000, 'l') + "\r\n" + around + "tail";
    const char* storage = text.data();
    TStringList lines;
    SplitOwnedLines(std::move(text), lines);
    const auto longest = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.size() > 4; });
    ASSERT_NE(longest, lines.end()) << around;
    EXPECT_EQ(longest->data(), storage) << around;
    EXPECT_EQ(*longest, std::string(100000, 'l')) << around;
  }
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
  s.Write("p me");
  EXPECT_EQ(s.Data(), "help me");
  s.Seek(0);
  EXPECT_EQ(s.Read(4), "help");
  EXPECT_EQ(s.ReadRest(), " me");
  s.SetSize(2);
  EXPECT_EQ(s.Position(), 2u);
  EXPECT_EQ(s.Data(), "he");
}

}  // namespace
}  // namespace trawlbox
