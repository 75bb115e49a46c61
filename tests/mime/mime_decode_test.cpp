#include <gtest/gtest.h>

#include <string>

#include "mime/mime_part.h"
#include "text/codecs.h"

namespace trawlbox {
namespace {

// The decoded bytes of a single part made of `header` lines and `body`.
std::string Decode(const std::string& header, const std::string& body, void (*adjust)(TMimePart&) = nullptr) {
  TMimePart part;
  part.SetLines(SplitLines(header + "\n" + body));
  part.SplitSubParts();
  if (adjust != nullptr) adjust(part);
  part.DecodeBody();
  EXPECT_EQ(part.DecodedLines().Position(), 0u);
  return part.DecodedLines().Data();
}

TEST(DecodeBody, TransferEncodings) {
  struct Case {
    const char* header;
    const char* body;
    std::string want;
  };
  const Case cases[] = {
      {"Content-Type: text/plain; charset=utf-8\n", "a\nb\n", "a\nb\n"},
      {"Content-Type: text/plain; charset=utf-8\n", "", ""},
      {"Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n",
       "soft =\nbreak=3D\nhard\n", "soft break=\nhard\n"},
      {"Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n", "QUJD\nDQpE\nRUY=\n",
       "ABC\r\nDEF"},
      {"Content-Type: application/octet-stream\nContent-Transfer-Encoding: x-uuencode\n",
       "begin 644 x\n#0V%T\n#0V%T\n`\nend\n", "CatCat"},
      {"Content-Type: application/octet-stream\nContent-Transfer-Encoding: x-xxencode\n", "begin 644 x\n1Eq3o\nend\n",
       "Cat"},
      {"Content-Type: application/octet-stream\nContent-Transfer-Encoding: binary\n", "=41\n", "=41\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(c.header, c.body), c.want) << c.header << c.body;
  }
}

TEST(DecodeBody, CharsetConversion) {
  const std::string latin = "Content-Type: text/plain; charset=iso-8859-1\n";
  EXPECT_EQ(Decode(latin, "caf\xE9\n"), "caf\xC3\xA9\n");
  // Without a charset the default charset applies (UTF-8: nothing to do).
  EXPECT_EQ(Decode("Subject: x\n", "caf\xC3\xA9\n"), "caf\xC3\xA9\n");
  EXPECT_EQ(Decode(latin, "caf\xE9\n", [](TMimePart& p) { p.ConvertCharset = false; }), "caf\xE9\n");
  EXPECT_EQ(Decode(latin, "caf\xE9\n", [](TMimePart& p) { p.TargetCharset = TMimeChar::CP1250; }), "caf\xE9\n");
  // Non-text parts are delivered as decoded bytes.
  EXPECT_EQ(Decode("Content-Type: image/x; charset=iso-8859-1\n", "caf\xE9\n"), "caf\xE9\n");
  EXPECT_EQ(Decode("Content-Type: message/rfc822\n", "caf\xE9\n", [](TMimePart& p) { p.FreeSubParts(); }),
            "");  // an embedded message keeps no body of its own
}

// Text read as the mail programs that wrote it meant it: labels as their
// supersets, US-ASCII labels on UTF-8 as UTF-8, undeclared 8-bit text that
// is not UTF-8 as windows-1252. Text valid in its label reads as before.
TEST(DecodeBody, MislabelledAndUndeclaredText) {
  struct Case {
    const char* header;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      // clang-format off
      {"Content-Type: text/plain; charset=iso-8859-1\n", "\x93" "49 \x80\x94\n",
       "\xE2\x80\x9C" "49 \xE2\x82\xAC\xE2\x80\x9D\n"},
      {"Content-Type: text/plain; charset=\"us-ascii\"\n", "Gr\xC3\xBC\xC3\x9F" "e\n",
       "Gr\xC3\xBC\xC3\x9F" "e\n"},
      {"Content-Type: text/plain; charset=ascii\n", "Gr\xFC\xDF" "e \x80\n",
       "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\n"},
      // clang-format on
      {"Content-Type: text/plain\n", "Fr\xF6sche \x85\n", "Fr\xC3\xB6sche \xE2\x80\xA6\n"},
      {"Subject: no type\n", "Fr\xF6sche\n", "Fr\xC3\xB6sche\n"},
      {"Content-Type: text/plain\n", "Fr\xC3\xB6sche\n", "Fr\xC3\xB6sche\n"},
      // Base64 cut inside a character (as TOP may cut it) is still UTF-8.
      {"Content-Type: text/plain\nContent-Transfer-Encoding: base64\n", "w7bDtsM=\n", "\xC3\xB6\xC3\xB6\xC3"},
      // A declared UTF-8 is taken at its word.
      {"Content-Type: text/plain; charset=utf-8\n", "Fr\xF6sche\n", "Fr\xF6sche\n"},
      {"Content-Type: text/plain; charset=gb2312\n", "\xD6\xEC\xE9\x46\xBB\xF9\n",
       "\xE6\x9C\xB1\xE9\x95\x95\xE5\x9F\xBA\n"},
      {"Content-Type: text/plain; charset=ks_c_5601-1987\n", "\x8C\x63\n", "\xEB\x98\xA0\n"},
      {"Content-Type: text/plain; charset=shift_jis\n", "\x87\x40\n", "\xE2\x91\xA0\n"},
      // An undeclared HTML part that declares its content type itself keeps
      // its bytes.
      {"Content-Type: text/html\n", "<head><meta http-equiv=\"Content-Type\"></head>\xF6\n",
       "<head><meta http-equiv=\"Content-Type\"></head>\xF6\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(c.header, c.body), c.want) << c.header << c.body;
  }
}

TEST(DecodeBody, HtmlThatDeclaresItsContentTypeIsNotConverted) {
  const std::string header = "Content-Type: text/html; charset=iso-8859-1\n";
  const std::string filler(3000, 'x');
  struct Case {
    std::string body;
    bool converted;
  };
  const Case cases[] = {
      {"<html><head><META HTTP-EQUIV=\"Content-Type\" content=\"text/html\"></head>\xE9", false},
      {"<HEAD>< meta http-equiv = \" content-type \" ></HEAD>\xE9", false},
      {"<head><meta http-equiv='Content-Type' content='text/html'></head>\xE9", true},
      {"<head><meta http-equiv=\"Content-\nType\"></head>\xE9", true},
      {"<head><title>t</title></head><meta http-equiv=\"Content-Type\">\xE9", false},
      {"<head></head>" + filler + "<meta http-equiv=\"Content-Type\">\xE9", true},
      {"<meta http-equiv=\"Content-Type\" content=\"text/html\">" + filler + "\xE9", false},
      {std::string(2020, ' ') + "<meta http-equiv=\"Content-Type\">" + filler + "\xE9", true},
      {std::string(2000, 'y') + "<meta http-equiv=Content-Type>" + filler + "\xE9", false},
      {"<p>\xE9</p>", true},
  };
  for (const Case& c : cases) {
    const std::string out = Decode(header, c.body + "\n");
    const bool converted = out.find("\xC3\xA9") != std::string::npos;
    EXPECT_EQ(converted, c.converted) << c.body.substr(0, 80);
  }
  // Forced conversion ignores the declaration; other subtypes never test it.
  const std::string declared = "<head><meta http-equiv=\"Content-Type\"></head>\xE9\n";
  EXPECT_NE(Decode(header, declared, [](TMimePart& p) { p.ForcedHTMLConvert = true; }).find("\xC3\xA9"),
            std::string::npos);
  EXPECT_NE(Decode("Content-Type: text/xhtml; charset=iso-8859-1\n", declared).find("\xC3\xA9"), std::string::npos);
}

TEST(DecodeBody, MetaCharsetLabel) {
  const struct {
    std::string html;
    const char* label;
  } cases[] = {
      {"<html><head><meta charset=\"big5\"></head>", "BIG5"},
      {"<HEAD><META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=gb2312\"></HEAD>", "GB2312"},
      {"<head><meta http-equiv=Content-Type content='text/html;charset=Shift_JIS'>", "SHIFT_JIS"},
      {"<head><meta\n name=x charset = 'euc-kr' /></head>", "EUC-KR"},
      {"<head><meta charset=utf-8/></head>", "UTF-8"},
      {"<head><title>charset=big5</title><meta name=x></head>", ""},
      {"<head><metadata charset=big5></head>", ""},
      {"<head><meta charset=\"\"></head>", ""},
      {"<head></head><meta charset=big5>", ""},              // after the head
      {std::string(2100, ' ') + "<meta charset=big5>", ""},  // no head: 2048 bytes
      {"<p>no meta</p>", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TMimePart::MetaCharsetLabel(c.html), c.label) << c.html.substr(0, 80);
  }
}

// With HTMLCharsetFromMeta (the find and view actions), an HTML part is
// converted like any text part, from the charset its meta elements name.
TEST(DecodeBody, HtmlReadInItsMetaCharset) {
  const auto fromMeta = [](TMimePart& p) { p.HTMLCharsetFromMeta = true; };
  struct Case {
    const char* header;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      // Big5 named by the meta element, the part's own label agreeing or not.
      {"Content-Type: text/html; charset=big5\n",
       "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=big5\"></head>\xAD\xBB\xB4\xE4\n",
       "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=big5\"></head>"
       "\xE9\xA6\x99\xE6\xB8\xAF\n"},
      {"Content-Type: text/html; charset=iso-8859-1\n", "<head><meta charset=big5></head>\xAD\xBB\n",
       "<head><meta charset=big5></head>\xE9\xA6\x99\n"},
      {"Content-Type: text/html\n", "<head><meta charset=gb2312></head>\xBB\xE1\n",
       "<head><meta charset=gb2312></head>\xE4\xBC\x9A\n"},
      // No meta charset, or an unknown one: the part's charset.
      {"Content-Type: text/html; charset=iso-8859-1\n",
       "<head><meta http-equiv=\"Content-Type\" content=\"text/html\"></head>\xE9\n",
       "<head><meta http-equiv=\"Content-Type\" content=\"text/html\"></head>\xC3\xA9\n"},
      {"Content-Type: text/html; charset=iso-8859-1\n", "<head><meta charset=x-klingon></head>\xE9\n",
       "<head><meta charset=x-klingon></head>\xC3\xA9\n"},
      // Undeclared and not UTF-8: windows-1252.
      // clang-format off
      {"Content-Type: text/html\n", "<p>\x93" "a\x94</p>\n", "<p>\xE2\x80\x9C" "a\xE2\x80\x9D</p>\n"},
      // clang-format on
      // UTF-8 named, or a 16-bit form named in an 8-bit document: UTF-8.
      {"Content-Type: text/html; charset=iso-8859-1\n", "<head><meta charset=utf-8></head>\xC3\xA9\n",
       "<head><meta charset=utf-8></head>\xC3\xA9\n"},
      {"Content-Type: text/html\n", "<head><meta charset=utf-16></head>\xC3\xA9\n",
       "<head><meta charset=utf-16></head>\xC3\xA9\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(c.header, c.body, fromMeta), c.want) << c.header << c.body;
  }
  // The reader's own default is unchanged: the declared document keeps its bytes.
  EXPECT_EQ(Decode(cases[0].header, cases[0].body), cases[0].body);
  // A reset turns the setting off again.
  TMimePart part;
  part.HTMLCharsetFromMeta = true;
  part.ResetPart();
  EXPECT_FALSE(part.HTMLCharsetFromMeta);
}

TEST(DecodeBody, RepeatedCallsStartAgain) {
  TMimePart part;
  part.SetLines(SplitLines("Content-Transfer-Encoding: base64\n\nQUJD\n"));
  part.SplitSubParts();
  part.DecodeBody();
  part.DecodedLines().ReadRest();
  part.DecodeBody();
  EXPECT_EQ(part.DecodedLines().Data(), "ABC");
  EXPECT_EQ(part.DecodedLines().Position(), 0u);
  part.SplitSubParts();  // a new split empties the decoded content
  EXPECT_EQ(part.DecodedLines().Size(), 0u);
}

}  // namespace
}  // namespace trawlbox

namespace trawlbox {
namespace {

// Long bodies are decoded in pieces; the result must equal decoding the
// whole body text at once, wherever the pieces are cut.
TEST(DecodeBody, LongBodiesDecodeAsOneText) {
  std::uint32_t seed = 7;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  struct Kind {
    const char* encoding;
    std::string alphabet;
    std::string (*whole)(std::string_view);
    bool framed;  // every line starts with CR and ends with "=" (a soft break then eats the CR)
  };
  const Kind kinds[] = {
      {"base64", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=  \r\t-*", Base64Decode, false},
      {"quoted-printable", "=====0123456789ABCDEFabcdefxyz \r\t", QuotedPrintableDecode, false},
      {"quoted-printable", "=0123456789ABCDEFabcdefxyz", QuotedPrintableDecode, true},
      {"8bit", "ab=\r", nullptr, false},
  };
  for (const Kind& kind : kinds) {
    for (int round = 0; round < 6; ++round) {
      TStringList body;
      std::size_t size = 0;
      while (size < 300 * 1024) {
        std::string line = kind.framed ? "\r" : "";
        const std::size_t length = next() % (round % 2 == 0 ? 80 : 3000);
        for (std::size_t k = 0; k < length; ++k) line += kind.alphabet[next() % kind.alphabet.size()];
        if (kind.framed || next() % 4 == 0) line += '=';  // soft breaks, mid-stream padding
        size += line.size() + 1;
        body.push_back(std::move(line));
      }
      TStringList lines = {std::string("Content-Transfer-Encoding: ") + kind.encoding,
                           "Content-Type: application/octet-stream", ""};
      lines.insert(lines.end(), body.begin(), body.end());
      TMimePart part;
      part.SetLines(lines);
      part.SplitSubParts();
      part.DecodeBody();
      const std::string text = JoinLines(body);
      const std::string want = kind.whole != nullptr ? kind.whole(text) : text;
      ASSERT_EQ(part.DecodedLines().Data().size(), want.size()) << kind.encoding << round;
      EXPECT_TRUE(part.DecodedLines().Data() == want) << kind.encoding << round;
    }
  }
}

}  // namespace
}  // namespace trawlbox
