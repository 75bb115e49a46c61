/*
 * Checks how a TMimePart turns a list of lines into headers, a body and a tree of sub-parts, and
 * how that tree is limited, walked and kept in memory. Text goes in through SetLines and
 * SplitSubParts on a lone part, or through Lines and ReadMessage on a TMimeMess, and the checks
 * then read the fields and line spans left behind. Settings such as DefaultCharset and MaxSubLevel
 * are set before the split and survive its reset, while TargetCharset goes back to UTF-8. Several
 * expected sizes and indexes are counted from the literal messages, so adding a line to one of
 * those shifts them.
 */
#include "mime/mime_part.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mime/mime_mess.h"
#include "text/limits.h"

namespace trawlbox {
namespace {

using P = TMimePrimary;
using E = TMimeEncoding;

// A part given the lines of `text` (broken at LF) and split.
void Split(TMimePart& part, const std::string& text) {
  // The lines must be in place before the split, which reads them. Calling this again on the same
  // part replaces the earlier lines and sub-parts, which several tests rely on.
  part.SetLines(SplitLines(text));
  part.SplitSubParts();
}

TEST(MimePart, ConstructionAndResetDefaults) {
  TMimePart part;
  EXPECT_EQ(part.PrimaryCode, P::MP_TEXT);
  EXPECT_EQ(part.EncodingCode, E::ME_7BIT);
  EXPECT_EQ(part.DefaultCharset, "UTF-8");
  EXPECT_EQ(part.CharsetCode, TMimeChar::ISO_8859_1);
  EXPECT_EQ(part.TargetCharset, TMimeChar::UTF_8);
  EXPECT_EQ(part.MaxLineLength, 78);
  EXPECT_EQ(part.SubLevel, 0);
  EXPECT_EQ(part.MaxSubLevel, -1);
  EXPECT_TRUE(part.ConvertCharset);
  EXPECT_FALSE(part.ForcedHTMLConvert);

  // Splits into seven lines: the LF after "epi" ends that line and does not add an empty one. The
  // reset below has to leave this count as it is.
  Split(part, "Content-Type: multipart/mixed; boundary=x\n\n--x\n\nhi\n--x--\nepi\n");
  part.DefaultCharset = "ISO-8859-2";
  part.TargetCharset = TMimeChar::CP1250;
  part.ConvertCharset = false;
  part.ForcedHTMLConvert = true;
  part.MaxSubLevel = 5;
  part.SubLevel = 1;
  // A split performs this reset too. DefaultCharset, SubLevel and MaxSubLevel are what
  // AppendSubPart hands to a new part, so they have to come through it; otherwise a nested split
  // would lose its place in the tree and its limit.
  part.ResetPart();
  EXPECT_EQ(part.Primary(), "");
  EXPECT_EQ(part.Boundary, "");
  EXPECT_EQ(part.SubPartCount(), 0);
  EXPECT_TRUE(part.Headers().empty() && part.PartBody().empty() && part.PostPart().empty());
  EXPECT_EQ(part.TargetCharset, TMimeChar::UTF_8);
  EXPECT_TRUE(part.ConvertCharset);
  EXPECT_FALSE(part.ForcedHTMLConvert);
  // Kept by a reset.
  EXPECT_EQ(part.Lines().size(), 7u);
  EXPECT_EQ(part.DefaultCharset, "ISO-8859-2");
  EXPECT_EQ(part.MaxSubLevel, 5);
  EXPECT_EQ(part.SubLevel, 1);
}

TEST(MimePart, SettersClassifyByPrefix) {
  TMimePart part;
  // The code depends on how the value begins, in any letter case, so "TEXTUAL" counts as text.
  // Blanks are not skipped here: " text" matches no prefix and falls to binary, as does an empty
  // value.
  const std::pair<const char*, P> primaries[] = {
      {"text", P::MP_TEXT},    {"TEXTUAL", P::MP_TEXT}, {"multipart", P::MP_MULTIPART}, {"Message", P::MP_MESSAGE},
      {"image", P::MP_BINARY}, {"", P::MP_BINARY},      {" text", P::MP_BINARY},
  };
  for (const auto& [value, code] : primaries) {
    part.SetPrimary(value);
    EXPECT_EQ(part.Primary(), value);
    EXPECT_EQ(part.PrimaryCode, code) << value;
  }
  // A value that matches none of the known encodings falls back to 7bit. "quoted" is such a value:
  // it is only the beginning of "quoted-printable", and the given text has to contain the name,
  // not the other way round.
  const std::pair<const char*, E> encodings[] = {
      {"8bit", E::ME_8BIT},     {"QUOTED-PRINTABLE", E::ME_QUOTED_PRINTABLE},
      {"base64", E::ME_BASE64}, {"x-uuencode", E::ME_UU},
      {"X-XXENCODE", E::ME_XX}, {"binary", E::ME_7BIT},
      {"7bit", E::ME_7BIT},     {"quoted", E::ME_7BIT},
  };
  for (const auto& [value, code] : encodings) {
    part.SetEncoding(value);
    EXPECT_EQ(part.Encoding(), value);
    EXPECT_EQ(part.EncodingCode, code) << value;
  }
  part.SetCharset("iso-8859-2");
  EXPECT_EQ(part.CharsetCode, TMimeChar::ISO_8859_2);
  part.SetCharset("");  // ignored
  EXPECT_EQ(part.Charset(), "iso-8859-2");
  EXPECT_EQ(part.CharsetCode, TMimeChar::ISO_8859_2);
  // Unlike an empty name, an unknown one does change the code: it drops to ISO_8859_1 instead of
  // keeping the ISO_8859_2 set before.
  part.SetCharset("no-such");
  EXPECT_EQ(part.CharsetCode, TMimeChar::ISO_8859_1);
}

TEST(MimePart, WithoutContentTypeIsPlainTextInDefaultCharset) {
  TMimeMess mess;
  // The first empty line ends the headers. The second one belongs to the body and must stay there.
  mess.Lines() = {"Subject: s", "", "line 1", "", "line 3"};
  mess.ReadMessage();
  const TMimePart& root = mess.MessagePart();
  EXPECT_EQ(root.PrimaryCode, P::MP_TEXT);
  // The defaults are lower case, while values read from a Content-Type header are stored in upper
  // case, as ContentHeaders shows. A comparison with Primary or Secondary has to allow for both.
  EXPECT_EQ(root.Primary(), "text");
  EXPECT_EQ(root.Secondary, "plain");
  // A new part starts at 7bit, but a message read without a transfer encoding ends up as 8BIT, so
  // bytes above 127 are allowed for.
  EXPECT_EQ(root.Encoding(), "8BIT");
  EXPECT_EQ(root.EncodingCode, E::ME_8BIT);
  EXPECT_EQ(root.Charset(), "UTF-8");
  EXPECT_EQ(root.CharsetCode, TMimeChar::UTF_8);
  EXPECT_EQ(root.Headers(), TStringList{"Subject: s"});
  EXPECT_EQ(root.PartBody(), (TStringList{"line 1", "", "line 3"}));
  EXPECT_EQ(root.SubPartCount(), 0);
}

TEST(MimePart, ContentHeaders) {
  struct Case {
    const char* header;
    P code;
    const char* primary;
    const char* secondary;
    const char* charset;
    const char* fileName;
  };
  // Types and charsets come out in upper case with quotes and outer blanks removed, while file
  // names keep their case. A missing subtype leaves Secondary empty instead of "plain". An empty
  // "Content-Type:" is not the same as no header: the empty type matches no prefix, so the part is
  // binary and not text.
  const Case cases[] = {
      {"Content-Type: text/html; charset=iso-8859-2", P::MP_TEXT, "TEXT", "HTML", "ISO-8859-2", ""},
      {"content-type: Text/Plain; CHARSET=\"koi8-r\"; name=a.txt", P::MP_TEXT, "TEXT", "PLAIN", "KOI8-R", "a.txt"},
      {"Content-Type: text", P::MP_TEXT, "TEXT", "", "UTF-8", ""},
      {"Content-Type: text/", P::MP_TEXT, "TEXT", "", "UTF-8", ""},
      {"Content-Type:", P::MP_BINARY, "", "", "UTF-8", ""},
      {"Content-Type: image / png ; name=\"x.png\"", P::MP_BINARY, "IMAGE", "PNG", "UTF-8", "x.png"},
      {"Content-Type: message/delivery-status", P::MP_MESSAGE, "MESSAGE", "DELIVERY-STATUS", "UTF-8", ""},
  };
  for (const Case& c : cases) {
    TMimePart part;
    // The header is followed by an empty line and a body, so that it is read as a header block
    // with an end.
    Split(part, std::string(c.header) + "\n\nbody\n");
    EXPECT_EQ(part.PrimaryCode, c.code) << c.header;
    EXPECT_EQ(part.Primary(), c.primary) << c.header;
    EXPECT_EQ(part.Secondary, c.secondary) << c.header;
    EXPECT_EQ(part.Charset(), c.charset) << c.header;
    EXPECT_EQ(part.FileName, c.fileName) << c.header;
  }

  TMimePart part;
  Split(part,
        "Content-Type: application/octet-stream; name=\"from-type.bin\"\n"
        "Content-Transfer-Encoding:  Base64 \n"
        "Content-Description:  A File \n"
        "Content-Disposition: Attachment ; FILENAME=\"C:\\dir\\sub/real.bin\"\n"
        "Content-ID: <id@x>\n"
        "\n"
        "QUJD\n");
  EXPECT_EQ(part.Encoding(), "BASE64");
  EXPECT_EQ(part.EncodingCode, E::ME_BASE64);
  EXPECT_EQ(part.Description, "A File");
  EXPECT_EQ(part.Disposition, "ATTACHMENT");
  EXPECT_EQ(part.ContentID, "<id@x>");
  EXPECT_EQ(part.FileName, "real.bin");  // disposition wins, directory dropped

  // The directory goes and the encoded word is decoded: "/tmp/=?utf-8?q?caf=C3=A9?=.png" gives
  // "café.png", with the é as the two UTF-8 bytes C3 A9.
  Split(part, "Content-Type: image/png; name=\"/tmp/=?utf-8?q?caf=C3=A9?=.png\"\n\n");
  EXPECT_EQ(part.FileName, "caf\xC3\xA9.png");
  part.TargetCharset = TMimeChar::ISO_8859_1;  // the split resets it first
  Split(part, "Content-Type: image/png; name=\"=?utf-8?q?caf=C3=A9?=.png\"\n\n");
  // In ISO-8859-1 the é would be the single byte E9. The two bytes show that the name was
  // converted to the UTF-8 target put back by the reset.
  EXPECT_EQ(part.FileName, "caf\xC3\xA9.png");
}

TEST(MimePart, MultipartSplit) {
  TMimePart part;
  Split(part,
        "Content-Type: multipart/mixed; BOUNDARY=\"Ab\"\n"
        "\n"
        "preamble 1  \n"
        "--ab\n"
        "--Ab   \n"
        "Content-Type: text/html\n"
        "\n"
        "<p>one</p>\n"
        "--ab not a delimiter\n"
        "--Abxyz goes on: content\n"
        "--Ab \t\n"
        "\n"
        "two\n"
        "--Ab\n"
        "--Ab--\n"
        "epilogue   \n"
        "last\n");
  EXPECT_EQ(part.Boundary, "Ab");
  // "--ab" differs from the boundary "Ab" in case, so it is preamble text. Preamble lines keep
  // their trailing blanks.
  EXPECT_EQ(part.PrePart(), (TStringList{"preamble 1  ", "--ab"}));
  ASSERT_EQ(part.SubPartCount(), 3);
  const TMimePart* one = part.SubPartAt(0);
  EXPECT_EQ(one->Secondary, "HTML");
  // Both lines that only resemble a delimiter stay in the body: one has the wrong case, the other
  // goes on with text after the boundary.
  EXPECT_EQ(one->PartBody(), (TStringList{"<p>one</p>", "--ab not a delimiter", "--Abxyz goes on: content"}));
  EXPECT_EQ(part.SubPartAt(1)->PartBody(), TStringList{"two"});
  // Two delimiters in a row: an empty part, which reads as text/plain.
  EXPECT_TRUE(part.SubPartAt(2)->Lines().empty());
  EXPECT_EQ(part.SubPartAt(2)->Secondary, "plain");
  EXPECT_EQ(part.SubPartAt(2)->SubLevel, 1);
  EXPECT_EQ(part.SubPartAt(3), nullptr);
  EXPECT_EQ(part.SubPartAt(-1), nullptr);
  // After a complete split the epilogue can be read in two forms: PartBody holds the lines as
  // received, PostPart holds them without trailing blanks.
  EXPECT_EQ(part.PartBody(), (TStringList{"epilogue   ", "last"}));
  EXPECT_EQ(part.PostPart(), (TStringList{"epilogue", "last"}));
}

TEST(MimePart, DelimiterLinesAreTheBoundaryThenOnlyBlanks) {
  struct TCase {
    const char* line;
    int parts;             // sub-parts of "--b", "one", line, "two", "--b--", "after"
    std::size_t epilogue;  // lines after the one that ended the list
  };
  const TCase cases[] = {
      {"--b", 2, 1},                                           // a delimiter: "two" is a part of its own
      {"--b \t ", 2, 1},                                       // with transport padding
      {"--b--", 1, 3},                                         // closing: "two" and the rest are the epilogue
      {"--b-- \t", 1, 3}, {"--bx", 1, 1},                      // goes on with other text: content of part one
      {"--b.1", 1, 1},    {"--b--x", 1, 1}, {"--b \f", 1, 1},  // only spaces and tabs count as padding
      {"--B", 1, 1},                                           // the boundary's case matters
  };
  for (const TCase& c : cases) {
    TMimePart part;
    Split(part,
          std::string("Content-Type: multipart/mixed; boundary=b\n\n--b\n\none\n") + c.line + "\ntwo\n--b--\nafter\n");
    // For "--bx" the only part holds "one", "--bx" and "two", the fixed "--b--" closes the list,
    // and "after" is the one epilogue line. For "--b--" the list closes early, which leaves "two",
    // "--b--" and "after", three lines.
    EXPECT_EQ(part.SubPartCount(), c.parts) << c.line;
    EXPECT_EQ(part.PostPart().size(), c.epilogue) << c.line;
  }
  // A closing delimiter with padding ends the list: the rest is epilogue.
  TMimePart part;
  Split(part, "Content-Type: multipart/mixed; boundary=b\n\n--b\n\none\n--b-- \nafter\n");
  ASSERT_EQ(part.SubPartCount(), 1);
  EXPECT_EQ(part.PostPart(), TStringList{"after"});
}

// A nested multipart whose boundary begins with its parent's keeps its
// parts: the inner delimiter lines are content to the outer multipart.
TEST(MimePart, NestedBoundaryExtendingItsParents) {
  // After the outer boundary the inner delimiters go on with ".REL" or "-1". The second pair is
  // the harder one: its rest starts with a dash, as a closing delimiter does, and the inner
  // closing line "--b.1-1--" also ends in two dashes.
  const char* const shapes[][2] = {{"==_", "==_.REL"}, {"b.1", "b.1-1"}};
  for (const auto& shape : shapes) {
    const std::string outer = shape[0];
    const std::string inner = shape[1];
    TMimePart part;
    Split(part, "Content-Type: multipart/mixed; boundary=\"" + outer +
                    "\"\n\n"
                    "--" +
                    outer +
                    "\n"
                    "Content-Type: multipart/related; boundary=\"" +
                    inner +
                    "\"\n\n"
                    "--" +
                    inner +
                    "\n"
                    "Content-Type: text/plain\n\n"
                    "the text\n"
                    "--" +
                    inner +
                    "\n"
                    "Content-Type: image/gif\n\n"
                    "R0lG\n"
                    "--" +
                    inner +
                    "--\n"
                    "--" +
                    outer +
                    "\n"
                    "Content-Type: application/pdf\n\n"
                    "JVBE\n"
                    "--" +
                    outer + "--\n");
    ASSERT_EQ(part.SubPartCount(), 2) << outer;
    const TMimePart* related = part.SubPartAt(0);
    // Had an inner delimiter been taken for an outer one, the related part would have been cut
    // short and the outer count above would be wrong as well.
    ASSERT_EQ(related->SubPartCount(), 2) << inner;
    EXPECT_EQ(related->SubPartAt(0)->PartBody(), TStringList{"the text"});
    EXPECT_EQ(related->SubPartAt(1)->Secondary, "GIF");
    EXPECT_EQ(part.SubPartAt(1)->Secondary, "PDF");
  }
}

TEST(MimePart, MultipartWithoutDelimiters) {
  TMimePart part;
  Split(part, "Content-Type: multipart/mixed; boundary=b\n\nno\ndelimiter\n");
  EXPECT_EQ(part.PrePart(), (TStringList{"no", "delimiter"}));
  // With no delimiter found, the lines all count as preamble, and one empty sub-part is still
  // made. Callers that go down to the first leaf therefore find a text part here.
  ASSERT_EQ(part.SubPartCount(), 1);
  EXPECT_EQ(part.SubPartAt(0)->PrimaryCode, P::MP_TEXT);
  EXPECT_TRUE(part.SubPartAt(0)->Lines().empty());

  // A missing closing delimiter ends the last part with the lines.
  Split(part, "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nlast\nlines\n");
  ASSERT_EQ(part.SubPartCount(), 1);
  EXPECT_EQ(part.SubPartAt(0)->PartBody(), (TStringList{"last", "lines"}));
}

TEST(MimePart, EmbeddedMessage) {
  for (const char* type : {"message/rfc822", "message/delivery-status"}) {
    TMimePart part;
    Split(part, std::string("Content-Type: ") + type +
                    "\n\n   \n\nSubject: inner  \nContent-Type: text/plain\n\ninner body \t\n");
    ASSERT_EQ(part.SubPartCount(), 1) << type;
    const TMimePart* inner = part.SubPartAt(0);
    // The lines before the first header are dropped, including the one made of blanks; otherwise
    // an empty line would end the inner header block before "Subject". Trailing blanks are
    // trimmed, so these lines can differ from the ones in the outer message.
    EXPECT_EQ(inner->Lines(), (TStringList{"Subject: inner", "Content-Type: text/plain", "", "inner body"}));
    EXPECT_EQ(inner->PartBody(), TStringList{"inner body"});
    EXPECT_TRUE(part.PartBody().empty());
  }
}

TEST(MimePart, MaxSubLevelLimitsTheTree) {
  const std::string text =
      "Content-Type: multipart/mixed; boundary=outer\n\n"
      "--outer\n"
      "Content-Type: multipart/alternative; boundary=inner\n\n"
      "pre\n"
      "--inner\n\nA\n--inner--\nepi\n"
      "--outer--\n";
  TMimePart part;
  // Sub-parts of the root are at level 1, so a limit of 1 allows them but no split inside them.
  part.MaxSubLevel = 1;
  Split(part, text);
  ASSERT_EQ(part.SubPartCount(), 1);
  const TMimePart* nested = part.SubPartAt(0);
  EXPECT_EQ(nested->MaxSubLevel, 1);
  EXPECT_EQ(nested->SubPartCount(), 0);
  EXPECT_EQ(nested->PrePart(), TStringList{"pre"});
  // At the limit the preamble is still taken off and the first delimiter is used up. What follows
  // stays unsplit in PartBody, closing delimiter included, and PostPart still finds the epilogue
  // after it.
  EXPECT_EQ(nested->PartBody(), (TStringList{"", "A", "--inner--", "epi"}));
  EXPECT_EQ(nested->PostPart(), TStringList{"epi"});

  part.MaxSubLevel = 0;
  Split(part, text);
  EXPECT_EQ(part.SubPartCount(), 0);
  // Ten lines follow the header block; the first "--outer" is used up as the end of the empty
  // preamble, which leaves nine.
  EXPECT_EQ(part.PartBody().size(), 9u);
  EXPECT_EQ(part.PartBody().back(), "--outer--");

  TMimePart message;
  message.MaxSubLevel = 0;
  Split(message, "Content-Type: message/rfc822\n\nSubject: x\n\nbody\n");
  EXPECT_EQ(message.SubPartCount(), 0);
  // A message at its limit keeps the whole embedded message, headers included, as its body.
  EXPECT_EQ(message.PartBody(), (TStringList{"Subject: x", "", "body"}));
}

TEST(MimePart, MaySplitDeeper) {
  struct Case {
    std::int32_t sub, max;
    bool want;
  };
  // A part may split while SubLevel is below MaxSubLevel, so {1, 1} is refused. Only -1 means no
  // limit: -2 refuses even the root. The default ceiling of 32 applies on top, and neither -1 nor
  // a limit of 1000 lifts it.
  const Case cases[] = {
      {0, -1, true}, {5, -1, true},  {0, 0, false},  {0, 1, true},    {1, 1, false},
      {3, 2, false}, {0, -2, false}, {31, -1, true}, {32, -1, false}, {32, 1000, false},
  };
  for (const Case& c : cases) {
    TMimePart part;
    part.SubLevel = c.sub;
    part.MaxSubLevel = c.max;
    EXPECT_EQ(part.MaySplitDeeper(), c.want) << c.sub << " " << c.max;
  }
}

TEST(MimePart, UuencodeStart) {
  // The line has to start with "begin" in any letter case, followed by a blank and then something
  // that is not blank. A mode number is not required, as "BEGIN x" shows.
  const std::pair<const char*, bool> cases[] = {
      {"begin 644 file.bin", true},
      {"BEGIN x", true},
      {"Begin   x  ", true},
      {"begin", false},
      {"begin ", false},
      {"begin   \t ", false},
      {"beginx 644 a", false},
      {" begin 644 a", false},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(TMimePart::IsUuencodeStart(line), want) << line;

  TMimePart part;
  Split(part, "Subject: x\n\ntext\nbegin 644 file.bin\nM86)C\nend\n");
  EXPECT_TRUE(part.AttachInside());
  // Two lines with nothing after "begin" do not count, so ordinary prose with that word alone on a
  // line is not taken for an attachment.
  Split(part, "Subject: x\n\nbegin\nbegin  \n");
  EXPECT_FALSE(part.AttachInside());
  // In a preamble and an epilogue as well.
  Split(part, "Content-Type: multipart/mixed; boundary=b\n\nbegin 1 a\n--b\n\nx\n--b--\n");
  EXPECT_TRUE(part.AttachInside());
  Split(part, "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nx\n--b--\nbegin 1 a\n");
  EXPECT_TRUE(part.AttachInside());
  // The line after the closing delimiter belongs to the parent's epilogue, so the sub-part must
  // not report it.
  EXPECT_FALSE(part.SubPartAt(0)->AttachInside());
}

TEST(MimePart, VisitPartsPreOrder) {
  TMimePart root;
  Split(root,
        "Content-Type: multipart/mixed; boundary=a\n\n"
        "--a\nContent-Type: multipart/alternative; boundary=b\n\n"
        "--b\nContent-Description: 3\n\nx\n--b\nContent-Description: 4\n\ny\n--b--\n"
        "--a\nContent-Description: 5\n\nz\n--a--\n");
  // The root and the nested multipart have no Content-Description of their own, so they are
  // numbered by hand. The numbers 3 to 5 come from the headers of the leaves.
  root.Description = "1";
  root.SubPartAt(0)->Description = "2";

  std::vector<std::string> seen;
  root.VisitParts();  // no hook: nothing happens
  root.OnWalkPart = [&seen](TMimePart& p) { seen.push_back(p.Description); };
  root.VisitParts();
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  // The walk hands the root's hook down to the parts it visits, and they keep it afterwards.
  EXPECT_TRUE(static_cast<bool>(root.SubPartAt(0)->SubPartAt(1)->OnWalkPart));

  // Visiting a sub-tree without a hook of its own visits nothing.
  seen.clear();
  TMimePart* sub = root.SubPartAt(0);
  // The walk above left a hook here, so it has to be cleared first. VisitParts looks only at the
  // part it is called on and does not fetch the hook of the parent.
  sub->OnWalkPart = nullptr;
  sub->VisitParts();
  EXPECT_TRUE(seen.empty());
}

TEST(MimePart, AppendSubPartInheritsOnlyLevelAndCharset) {
  TMimePart root;
  root.DefaultCharset = "KOI8-R";
  root.MaxSubLevel = 7;
  root.SubLevel = 2;
  root.TargetCharset = TMimeChar::CP1251;
  root.ConvertCharset = false;
  root.OnWalkPart = [](TMimePart&) {};
  TMimePart& sub = root.AppendSubPart();
  EXPECT_EQ(root.SubPartCount(), 1);
  EXPECT_EQ(sub.DefaultCharset, "KOI8-R");
  // One more than the parent's level of 2. MaySplitDeeper compares this number with the limit, so
  // the depth check relies on it being raised here.
  EXPECT_EQ(sub.SubLevel, 3);
  EXPECT_EQ(sub.MaxSubLevel, 7);
  // The conversion settings and the hook are not inherited: the new part has the defaults of a
  // fresh one, not CP1251 and false.
  EXPECT_EQ(sub.TargetCharset, TMimeChar::UTF_8);
  EXPECT_TRUE(sub.ConvertCharset);
  EXPECT_FALSE(static_cast<bool>(sub.OnWalkPart));
  root.FreeSubParts();
  EXPECT_EQ(root.SubPartCount(), 0);
}

TEST(MimePart, SubPartsShareTheLinesOfTheRoot) {
  TMimeMess mess;
  mess.Lines() = SplitLines(
      "Content-Type: multipart/mixed; boundary=a\n\n"
      "--a\nContent-Type: multipart/mixed; boundary=b\n\n"
      "--b\n\nleaf\n--b--\n--a--\n");
  mess.ReadMessage();
  const TMimePart& root = mess.MessagePart();
  const TMimePart& leaf = *root.SubPartAt(0)->SubPartAt(0);
  ASSERT_EQ(leaf.PartBody(), TStringList{"leaf"});
  // The same bytes at every level, not a copy per level.
  EXPECT_EQ(leaf.PartBody()[0].data(), root.Lines()[7].data());
  EXPECT_EQ(root.SubPartAt(0)->Lines()[0].data(), root.Lines()[3].data());
}

// The storage of one read is reused by the next only when nothing else holds
// it: a span kept by a caller keeps its bytes, and new lines given to one part
// leave the parts around it as they were.
TEST(MimePart, KeptLinesSurviveLaterReads) {
  TMimeMess mess;
  mess.Lines() = SplitLines("Content-Type: multipart/mixed; boundary=b\n\n--b\n\none\n--b\n\ntwo\n--b--\nepilogue  \n");
  mess.ReadMessage();
  // The spans are taken before the message is reset and are held by value, so they are what has to
  // keep the storage of the first read in use.
  const TLineSpan body = mess.MessagePart().SubPartAt(0)->PartBody();
  const TLineSpan post = mess.MessagePart().PostPart();
  const TLineSpan all = mess.MessagePart().Lines();

  TMimePart& first = *mess.MessagePart().SubPartAt(0);
  // The leading empty line stands for an empty header block; without it "replaced" would not be
  // read as body text.
  first.SetLines(TStringList{"", "replaced"});
  first.SplitSubParts();
  EXPECT_EQ(first.PartBody(), TStringList{"replaced"});
  EXPECT_EQ(mess.MessagePart().SubPartAt(1)->PartBody(), TStringList{"two"});

  // The first of these reads happens while the spans still hold the earlier storage. The second
  // follows a read that no span here holds, so storage may be reused. Bytes written over the kept
  // text would show up as X or Y in the checks below.
  for (const char* next : {"Subject: a longer message than the first one\n\nXXXXXXXXXXXXXXXXXXXX\n",
                           "Subject: b\n\nYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY\n"}) {
    mess.ResetMessage();
    mess.Lines() = SplitLines(next);
    mess.ReadMessage();
  }
  EXPECT_EQ(mess.MessagePart().PartBody().size(), 1u);
  EXPECT_EQ(body, TStringList{"one"});
  // The trailing blanks are gone, so this is the trimmed text and not the line as received. It has
  // to outlive the message just as the other spans do.
  EXPECT_EQ(post, TStringList{"epilogue"});
  EXPECT_EQ(all.size(), 10u);
  EXPECT_EQ(all[0], "Content-Type: multipart/mixed; boundary=b");
}

// A message nested `depth` levels deep, multipart in multipart or message in
// message, with one text line at the bottom.
TStringList NestedMessage(int depth, bool multipart) {
  TStringList lines;
  for (int k = 0; k < depth; ++k) {
    if (multipart) {
      // The final x keeps "b1x" from being the beginning of "b10x", as "b1" would be of "b10". No
      // closing delimiter is written, so each level runs to the end of the lines.
      lines.push_back("Content-Type: multipart/mixed; boundary=\"b" + std::to_string(k) + "x\"");
      lines.push_back("");
      lines.push_back("--b" + std::to_string(k) + "x");
    } else {
      lines.push_back("Content-Type: message/rfc822 ");  // trailing blank: trimmed copies
      lines.push_back("");
    }
  }
  lines.push_back("Content-Type: text/plain");
  lines.push_back("");
  lines.push_back("deep");
  return lines;
}

TEST(MimePart, DeepNestingStopsAtTheCeiling) {
  // The default ceiling, and a smaller one set on the root part.
  for (const auto& [multipart, ceiling] :
       {std::pair{true, limits::kMaxPartDepth}, std::pair{false, limits::kMaxPartDepth}, std::pair{true, 3},
        std::pair{false, 3}}) {
    TMimeMess mess;
    mess.Lines() = NestedMessage(100000, multipart);
    // Set on the root before reading. The loop below finds the same ceiling at the bottom, so it
    // has to reach the parts made on the way down.
    mess.MessagePart().MaxPartDepth = ceiling;
    mess.ReadMessage();
    TMimePart* part = &mess.MessagePart();
    int depth = 0;
    while (part->SubPartCount() > 0) {
      ASSERT_EQ(part->SubPartCount(), 1);
      part = part->SubPartAt(0);
      ++depth;
    }
    // With a ceiling of 3 the root is level 0 and the chain goes through levels 1, 2 and 3. The
    // part at level 3 is still a multipart or message by type, but it is not split, and the
    // remaining levels stay in its body down to "deep".
    EXPECT_EQ(depth, ceiling) << multipart;
    EXPECT_EQ(part->SubLevel, ceiling);
    EXPECT_EQ(part->PrimaryCode, multipart ? P::MP_MULTIPART : P::MP_MESSAGE);
    ASSERT_FALSE(part->PartBody().empty());
    EXPECT_EQ(part->PartBody().back(), "deep");
    part->DecodeBody();  // and the whole tree goes away without recursion
  }
}

TEST(MimePart, ManyEmptyPartsAreBoundedByTheMessageSize) {
  const auto message = [](int parts) {
    TStringList lines = {"Content-Type: multipart/mixed; boundary=b", ""};
    // One delimiter more than parts: each part is the empty gap between two delimiters, and the
    // last delimiter, with no line after it, opens no further part.
    lines.insert(lines.end(), static_cast<std::size_t>(parts) + 1, "--b");
    return lines;
  };
  // A small budget in place of the defaults of limits.h: the same code path.
  constexpr std::size_t kFloor = 100, kBytesPerPart = 64;
  // Below the floor of the budget every part is made.
  TMimePart small;
  small.MinPartBudget = kFloor;
  small.BytesPerPart = kBytesPerPart;
  small.SetLines(message(50));
  small.SplitSubParts();
  EXPECT_EQ(small.SubPartCount(), 50);
  EXPECT_TRUE(small.PartBody().empty());

  // 20,000 empty parts: about 80 KB of lines. The parts stop at the budget
  // and the remaining lines stay in PartBody, as received.
  TMimePart big;
  big.MinPartBudget = kFloor;
  big.BytesPerPart = kBytesPerPart;
  big.SetLines(message(20000));
  big.SplitSubParts();
  // Each line counts with one byte for its line end. Here that makes 42 + 1 + 20,001 * 4 = 80,047
  // bytes, so the budget is 100 + 80,047 / 64 = 1,350 parts, rounded down.
  std::size_t bytes = 0;
  for (std::string_view line : big.Lines()) bytes += line.size() + 1;
  const auto budget = static_cast<std::int32_t>(kFloor + bytes / kBytesPerPart);
  // More parts than the floor shows that the size of the message adds to the budget and does not
  // merely replace it when larger.
  EXPECT_GT(big.SubPartCount(), static_cast<std::int32_t>(kFloor));
  EXPECT_LE(big.SubPartCount(), budget);
  // No line may get lost when the budget runs out. Of the 20,001 delimiters, one opens the list
  // and one is used up per part; with 1,350 parts, 18,650 would be left in PartBody. The 2 stands
  // for the header and the empty line.
  EXPECT_EQ(big.PartBody().size() + static_cast<std::size_t>(big.SubPartCount()) + 1, big.Lines().size() - 2);
  EXPECT_EQ(big.PartBody().back(), "--b");
}

TEST(MimePart, TruncatedMessagesAtEveryLine) {
  // TOP cuts messages anywhere; every prefix must read and decode.
  const TStringList full = SplitLines(
      "Subject: s\nContent-Type: multipart/mixed; boundary=a\n\npre\n"
      "--a\nContent-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: "
      "quoted-printable\n\ncaf=E9 =\nsoft\n"
      "--a\nContent-Type: message/rfc822\n\nSubject: in\nContent-Type: application/x; name=f\n"
      "Content-Transfer-Encoding: base64\n\nQUJD\nREVG\n"
      "--a\nContent-Transfer-Encoding: x-uuencode\n\nbegin 644 f\n#0V%T\n`\nend\n--a--\nepi\n");
  // Each prefix is read and every part decoded; what the search would take
  // from it, the decoded first text leaf, is a beginning of what it takes
  // from the whole message, and a longer prefix never has fewer parts.
  struct Reading {
    std::size_t parts = 0;
    bool hasText = false;
    std::string text;
  };
  // Takes the first n lines into a new TMimeMess, so nothing carries over from one prefix to the
  // next.
  const auto read = [&full](std::size_t n) {
    TMimeMess mess;
    mess.Lines().assign(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    mess.ReadMessage();
    Reading r;
    mess.MessagePart().OnWalkPart = [&r](TMimePart& p) {
      ++r.parts;
      p.DecodeBody();
      // The walk is in pre-order, so the first match is the first text leaf in message order. The
      // flag, and not an empty text, marks it as found, because a cut message can have a text leaf
      // with nothing in it yet.
      if (!r.hasText && p.SubPartCount() == 0 && p.PrimaryCode == TMimePrimary::MP_TEXT) {
        r.hasText = true;
        r.text = p.DecodedLines().Data();
      }
    };
    mess.MessagePart().VisitParts();
    return r;
  };
  const Reading whole = read(full.size());
  ASSERT_TRUE(whole.hasText);
  // The byte E9 is é in ISO-8859-1 and becomes C3 A9 in UTF-8, so "café " takes six bytes.
  ASSERT_EQ(whole.text.substr(0, 6), "caf\xc3\xa9 ");
  std::size_t partsBefore = 0;
  // Both ends are included: 0 reads a message without lines, and the last round repeats the whole
  // message.
  for (std::size_t n = 0; n <= full.size(); ++n) {
    const Reading r = read(n);
    if (r.hasText) {
      // Compares the shorter text with as many bytes of the whole one. A text longer than the
      // whole fails too, since fewer bytes are then left to compare with.
      EXPECT_EQ(whole.text.compare(0, r.text.size(), r.text), 0) << n << " lines: " << r.text;
    }
    EXPECT_GE(r.parts, partsBefore) << n << " lines";
    EXPECT_LE(r.parts, whole.parts) << n << " lines";
    partsBefore = r.parts;
  }
}

}  // namespace
}  // namespace trawlbox
