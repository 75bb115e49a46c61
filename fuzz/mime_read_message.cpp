// ReadMessage over arbitrary bytes (split into lines as a POP3 reply is),
// then DecodeBody of every part of the tree.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mime/mime_mess.h"
#include "text/string_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace trawlbox;
  TMimeMess mess;
  mess.Lines() = SplitLines(std::string_view(reinterpret_cast<const char*>(data), size));
  mess.ReadMessage();
  mess.MessagePart().OnWalkPart = [](TMimePart& part) {
    part.DecodeBody();
    // Once more with the settings a caller may change after the split.
    part.ForcedHTMLConvert = true;
    part.TargetCharset = TMimeChar::ISO_8859_1;
    part.DecodeBody();
  };
  mess.MessagePart().VisitParts();
  return 0;
}
