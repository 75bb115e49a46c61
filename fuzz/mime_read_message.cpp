// ReadMessage over arbitrary bytes (split into lines as a POP3 reply is),
// then DecodeBody of every part of the tree. The message is read twice by
// the same TMimeMess (the second read reuses the line storage of the first)
// and both reads must give the same parts and bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mime/mime_mess.h"
#include "text/string_list.h"

namespace {

std::string ReadAll(trawlbox::TMimeMess& mess) {
  using namespace trawlbox;
  mess.ReadMessage();
  std::string seen = mess.Header().From + '\0' + mess.Header().Subject + '\0';
  mess.MessagePart().OnWalkPart = [&seen](TMimePart& part) {
    part.DecodeBody();
    seen += part.DecodedLines().Data();
    seen += '\0';
    // Once more with the settings a caller may change after the split.
    part.ForcedHTMLConvert = true;
    part.TargetCharset = TMimeChar::ISO_8859_1;
    part.DecodeBody();
    seen += part.DecodedLines().Data();
    seen += '\0';
    // And as the find and view actions read HTML: in its meta charset.
    part.TargetCharset = TMimeChar::UTF_8;
    part.HTMLCharsetFromMeta = true;
    part.DecodeBody();
    seen += part.DecodedLines().Data();
    seen += '\0';
  };
  mess.MessagePart().VisitParts();
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace trawlbox;
  TMimeMess mess;
  mess.Lines() = SplitLines(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string first = ReadAll(mess);
  if (ReadAll(mess) != first) __builtin_trap();
  return 0;
}
