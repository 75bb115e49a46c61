// The two steps of body decoding apart: the transfer decoder fed in pieces
// gives what decoding the whole text gives, wherever its pieces are cut; the
// charset rule chooses the reading charset of a decoded text.
#include "mime/body_decoder.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "text/codecs.h"
#include "text/string_list.h"

namespace trawlbox {
namespace {

std::string Decode(TMimeEncoding e, const std::vector<std::string>& lines, std::size_t pieceBytes) {
  TTransferDecoder decoder(e, pieceBytes);
  std::string out;
  for (const std::string& line : lines) decoder.Add(line, out);
  decoder.Finish(out);
  return out;
}

TEST(TransferDecoder, PiecesDecodeAsTheWholeText) {
  const struct {
    TMimeEncoding encoding;
    std::vector<std::string> lines;
  } cases[] = {
      // Soft line breaks and escapes across line ends, a "=" at the very end.
      {TMimeEncoding::ME_QUOTED_PRINTABLE, {"caf=E9 au lait=", "=C3=A9t=", "", "=", "plain", "end=3D", "x="}},
      {TMimeEncoding::ME_QUOTED_PRINTABLE, {"=4", "1 broken escape", "=\r", "tab\t="}},
      // Long lines cut into slices: runs of "=", escapes back to back.
      {TMimeEncoding::ME_QUOTED_PRINTABLE, {"==4=41===3D=3d=C3=A9x=\ry=", "a=\r=\nb", "=4"}},
      // Groups split over lines, stray bytes and padding in between.
      {TMimeEncoding::ME_BASE64, {"SGVsbG8s", "IHdv", "cmxk", "IQ==", "  *junk* ", "QUJD", "RA"}},
      {TMimeEncoding::ME_BASE64, {"S", "G", "V", "s", "b", "G", "8"}},
      {TMimeEncoding::ME_BASE64, {"SGVs*bG8s IHdv==cmxk=IQ==QUJ", "D"}},
      {TMimeEncoding::ME_8BIT, {"caf\xe9", "", "line"}},
  };
  for (const auto& c : cases) {
    std::string whole;
    for (const std::string& line : c.lines) whole += line + "\n";
    const std::string want = c.encoding == TMimeEncoding::ME_QUOTED_PRINTABLE ? QuotedPrintableDecode(whole)
                             : c.encoding == TMimeEncoding::ME_BASE64         ? Base64Decode(whole)
                                                                              : whole;
    for (std::size_t piece = 1; piece <= whole.size() + 1; ++piece)
      EXPECT_EQ(Decode(c.encoding, c.lines, piece), want) << c.lines.front() << " in pieces of " << piece;
  }
}

TEST(TransferDecoder, UuencodeLineByLineAndReuseAfterFinish) {
  const std::vector<std::string> uu = {"begin 644 a.txt", "#86)C", "`", "end"};
  EXPECT_EQ(Decode(TMimeEncoding::ME_UU, uu, 1), "abc");
  // Finish leaves nothing behind for the next body.
  TTransferDecoder decoder(TMimeEncoding::ME_BASE64, 4);
  std::string out;
  decoder.Add("QUJ", out);
  decoder.Finish(out);
  decoder.Add("REVG", out);
  decoder.Finish(out);
  EXPECT_EQ(out, "ABDEF");
}

TEST(ReadingCharset, Rule) {
  const TMimeChar kNone = TMimeChar::UTF_7;  // stands for "stays as it is" below
  const TMimeChar ascii = CharsetFromName("us-ascii");
  const std::string metaHtml = "<html><head><meta charset=\"utf-16\"></head>caf\xc3\xa9</html>";
  const std::string declaring =
      "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\"></head>\xc1";
  const struct {
    const char* name;
    std::string bytes;
    TCharsetClaim claim;
    THtmlCharset html;
    TMimeChar want;
  } cases[] = {
      {"the claim", "caf\xe9", {TMimeChar::ISO_8859_2, "iso-8859-2", true}, {}, TMimeChar::ISO_8859_2},
      {"US-ASCII label on UTF-8", "caf\xc3\xa9", {ascii, "us-ascii", true}, {}, TMimeChar::UTF_8},
      {"US-ASCII label on Latin-1", "caf\xe9 noir", {ascii, "us-ascii", true}, {}, ascii},
      {"undeclared, not UTF-8", "caf\xe9 noir", {TMimeChar::UTF_8, "", false}, {}, TMimeChar::ISO_8859_1},
      {"undeclared UTF-8", "caf\xc3\xa9", {TMimeChar::UTF_8, "", false}, {}, TMimeChar::UTF_8},
      {"declared UTF-8 stays", "caf\xe9", {TMimeChar::UTF_8, "utf-8", true}, {}, TMimeChar::UTF_8},
      {"HTML declaring itself", declaring, {TMimeChar::UTF_8, "", false}, {true, false, false}, kNone},
      {"... unless forced", declaring, {TMimeChar::UTF_8, "", false}, {true, false, true}, TMimeChar::ISO_8859_1},
      {"... or read by its meta", declaring, {TMimeChar::UTF_8, "", false}, {true, true, false}, TMimeChar::KOI8_R},
      {"meta naming a wide form", metaHtml, {TMimeChar::ISO_8859_1, "", false}, {true, true, false}, TMimeChar::UTF_8},
      {"meta ignored without fromMeta",
       metaHtml,
       {TMimeChar::ISO_8859_1, "latin1", true},
       {true, false, false},
       TMimeChar::ISO_8859_1},
  };
  for (const auto& c : cases) {
    const std::optional<TMimeChar> got = ReadingCharset(c.bytes, c.claim, c.html);
    EXPECT_EQ(got.value_or(kNone), c.want) << c.name;
  }
}

}  // namespace
}  // namespace trawlbox
