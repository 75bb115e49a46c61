// Decoding the body of a part, in two steps that know nothing of each
// other: the transfer decoding (quoted-printable, base64, uuencode,
// xxencode), fed line by line and finished after the last line, and the rule
// that chooses the charset the decoded text is read in. TMimePart::DecodeBody
// runs the one, then converts by the other.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "mime/mime_part.h"
#include "text/charsets.h"

namespace trawlbox {

// Bytes a TTransferDecoder collects before it decodes them.
inline constexpr std::size_t kDecodePieceBytes = 64 * 1024;

// The transfer decoding of a body, given its lines (without their line
// ends) one at a time. The result is what decoding the whole body at once
// gives: each line followed by LF, quoted-printable and base64 decoded as
// one text (QuotedPrintableDecode, Base64Decode), uuencode and xxencode line
// by line (UUDecode, XXDecode), the other encodings unchanged. The text is
// collected and decoded in pieces of about `pieceBytes` (a longer line in
// slices), cut only where decoding piece by piece gives the same bytes.
class TTransferDecoder {
 public:
  explicit TTransferDecoder(TMimeEncoding encoding, std::size_t pieceBytes = kDecodePieceBytes);

  // The next line; decoded bytes are appended to `out`.
  void Add(std::string_view line, std::string& out);
  // After the last line: decodes what is still collected into `out`. The
  // decoder may then start on a new body.
  void Finish(std::string& out);

 private:
  void Flush(bool last, std::string& out);

  TMimeEncoding encoding_;
  std::size_t pieceBytes_;
  std::string piece_;
};

// What a text part says of its charset.
struct TCharsetClaim {
  TMimeChar code = TMimeChar::UTF_8;  // the charset its label names, or the default
  std::string_view label;             // the charset parameter as written
  bool declared = false;              // whether the Content-Type named one
};

// How the charset of an HTML part is found.
struct THtmlCharset {
  bool html = false;      // the part is text/html
  bool fromMeta = false;  // read it in the charset its meta elements name
  bool forced = false;    // convert it even when it declares its own content type
};

// The charset the decoded text `bytes` of a text part is read in, or none
// when the text stays as it is: HTML that declares its own content type in
// a meta element (unless `html` forces or reads the meta charset). The
// claim's charset, except that
// - with `html.fromMeta`, a known charset that the meta elements name takes
//   its place (a 16- or 32-bit form read as UTF-8, as browsers read an
//   8-bit document naming one), as a declared one;
// - a US-ASCII label on bytes that are UTF-8 is read as UTF-8 (a program
//   that sent UTF-8 labelled it so);
// - text that names no charset, read as UTF-8 by default, whose bytes are
//   not UTF-8 is read as ISO-8859-1 (converted as windows-1252, its
//   superset): a program sent its own 8-bit charset.
std::optional<TMimeChar> ReadingCharset(std::string_view bytes, const TCharsetClaim& claim, const THtmlCharset& html);

}  // namespace trawlbox
