// The seed messages of the fuzz target, read whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "mime/mime_mess.h"

namespace trawlbox {
namespace {

// The path starts at TRAWLBOX_SOURCE_DIR, a macro the build has to define, not at the current
// directory.
std::filesystem::path CorpusDir() {
  return std::filesystem::path(TRAWLBOX_SOURCE_DIR) / "fuzz/corpus/mime_read_message";
}

// Binary mode keeps CR and LF bytes as stored, which the line end test relies on. A file that
// cannot be opened gives an empty string, not an error.
std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Everything a reader of the tree sees, one part per line, pre-order.
std::string Describe(TMimeMess& mess) {
  std::string out = mess.Header().From + "|" + mess.Header().Subject + "\n";
  // The callback refers to the local out, so mess must not be walked again after Describe returns
  // unless OnWalkPart is set anew.
  mess.MessagePart().OnWalkPart = [&out](TMimePart& p) {
    // Decoding comes first because the line built below ends with the decoded bytes.
    p.DecodeBody();
    out += std::to_string(p.SubLevel) + " " + p.Primary() + "/" + p.Secondary + " " + p.Charset() + " " + p.Encoding() +
           " [" + p.FileName + "] " + std::to_string(p.PartBody().size()) + " " + (p.AttachInside() ? "uu " : "") +
           p.DecodedLines().Data() + "\n";
  };
  mess.MessagePart().VisitParts();
  return out;
}

std::string ReadAndDescribe(const std::string& text) {
  TMimeMess mess;
  mess.Lines() = SplitLines(text);
  mess.ReadMessage();
  return Describe(mess);
}

TEST(MimeCorpus, LineEndsDoNotChangeTheTree) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(CorpusDir())) {
    const std::string text = Slurp(entry.path());
    std::string crlf;
    for (char c : text) {
      // Each LF gains a CR before it: "a\nb\n" becomes "a\r\nb\r\n". Equal descriptions then mean
      // that no CR reached a field, a body size or decoded bytes.
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    EXPECT_EQ(ReadAndDescribe(text), ReadAndDescribe(crlf)) << entry.path();
    ++files;
  }
  // Without this count, a directory with no files would pass with nothing compared.
  EXPECT_GE(files, 5);
}

TEST(MimeCorpus, NestedMessage) {
  TMimeMess mess;
  mess.Lines() = SplitLines(Slurp(CorpusDir() / "nested.eml"));
  mess.ReadMessage();
  const TMimePart& root = mess.MessagePart();
  ASSERT_EQ(root.SubPartCount(), 3);
  TMimePart* embedded = root.SubPartAt(1);
  ASSERT_EQ(embedded->SubPartCount(), 1);
  TMimePart* inner = embedded->SubPartAt(0);
  EXPECT_EQ(inner->Secondary, "ALTERNATIVE");
  ASSERT_EQ(inner->SubPartCount(), 2);
  TMimePart* czech = inner->SubPartAt(0);
  // Three steps down from the root: embedded, inner, czech.
  EXPECT_EQ(czech->SubLevel, 3);
  czech->DecodeBody();
  EXPECT_EQ(czech->DecodedLines().Data(),
            "P\xC5\x99\xC3\xAD\x6C\x69\xC5\xA1 \xC5\xBE\x6C\x75\xC5\xA5\x6F\x75\xC4\x8D\x6B\xC3\xBD "
            "\x6B\xC5\xAF\xC5\x88\n");
  EXPECT_EQ(root.SubPartAt(2)->SubPartCount(), 1);  // delivery-status reads as a message
}

TEST(MimeCorpus, UuencodedContent) {
  TMimeMess mess;
  mess.Lines() = SplitLines(Slurp(CorpusDir() / "uuencode.eml"));
  mess.ReadMessage();
  const TMimePart& root = mess.MessagePart();
  ASSERT_EQ(root.SubPartCount(), 3);
  // The flag sits on the part the content was found in; the two parts after it carry the content
  // itself.
  EXPECT_TRUE(root.SubPartAt(0)->AttachInside());
  for (int k : {1, 2}) {
    TMimePart* part = root.SubPartAt(k);
    part->DecodeBody();
    EXPECT_EQ(part->DecodedLines().Data(), "Cat") << k;
  }
}

}  // namespace
}  // namespace trawlbox
