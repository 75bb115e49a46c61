#include "mime/mime_mess.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "text/ascii.h"
#include "text/charsets.h"
#include "text/encoded_words.h"
#include "text/mail_text.h"

namespace trawlbox {

namespace {

// Address items of a To or Cc value, each trimmed and decoded; empty items
// are left out.
//
// CutFirstItem shortens the text it is given, which costs the length of the
// text on every item; on a long list (a hostile header line of megabytes)
// that would be quadratic. So each item is cut from a window at the front of
// the rest, doubled until the item provably ends inside it: the walk only
// looks at the bytes up to the delimiter, so the item is the same.
void AppendAddressItems(std::string_view rest, TMimeChar charset, TMimeChar rawCharset, TStringList& list) {
  do {
    std::size_t width = 64;
    std::string item;
    for (;;) {
      std::string window(rest.substr(0, width));
      item = CutFirstItem(window, ",", "\"");
      if (!window.empty() || width >= rest.size()) {
        const std::size_t consumed = std::min(width, rest.size()) - window.size();
        rest.remove_prefix(consumed > 0 ? consumed : rest.size());
        break;
      }
      width *= 2;
    }
    item = DecodeHeaderWords(TrimBlanks(item), charset, rawCharset);
    if (!item.empty()) list.push_back(std::move(item));
  } while (!rest.empty());
}

}  // namespace

// ---------------------------------------------------------------------------
// TMessHeader

TMessHeader::TMessHeader() : CharsetCode(LocalCharset()) {}

TMessHeader::~TMessHeader() = default;

void TMessHeader::ResetFields() {
  From.clear();
  Subject.clear();
  Organization.clear();
  XMailer.clear();
  ReplyTo.clear();
  MessageID.clear();
  toList_.clear();
  ccList_.clear();
  customHeaders_.clear();
  Date = 0;
  Priority = TMessPriority::MP_unknown;
}

void TMessHeader::ReadHeaderLines(const TStringList& lines) {
  ResetFields();
  priorityHeader_ = TMessPriority::MP_unknown;
  xPriorityHeader_ = TMessPriority::MP_unknown;
  msMailPriorityHeader_ = TMessPriority::MP_unknown;

  std::size_t index = 0;
  while (index < lines.size()) {
    std::string s = NextHeaderLine(lines, index);
    if (s.empty()) break;
    if (!ParseHeaderLine(s)) customHeaders_.push_back(std::move(s));
  }

  for (TMessPriority p : {priorityHeader_, xPriorityHeader_, msMailPriorityHeader_}) {
    if (p != TMessPriority::MP_unknown) {
      Priority = p;
      break;
    }
  }
}

bool TMessHeader::ParseHeaderLine(const std::string& line) {
  const auto value = [&line] { return TrimBlanks(TextAfter(line, ":")); };
  if (StartsWithUpper(line, "X-MAILER:")) {
    XMailer = value();
  } else if (StartsWithUpper(line, "FROM:")) {
    From = DecodeHeaderWords(value(), CharsetCode, RawTextCharset);
  } else if (StartsWithUpper(line, "SUBJECT:")) {
    Subject = DecodeHeaderWords(value(), CharsetCode, RawTextCharset);
  } else if (StartsWithUpper(line, "ORGANIZATION:")) {
    Organization = DecodeHeaderWords(value(), CharsetCode, RawTextCharset);
  } else if (StartsWithUpper(line, "TO:")) {
    AppendAddressItems(value(), CharsetCode, RawTextCharset, toList_);
  } else if (StartsWithUpper(line, "CC:")) {
    AppendAddressItems(value(), CharsetCode, RawTextCharset, ccList_);
  } else if (StartsWithUpper(line, "DATE:")) {
    Date = ParseMailDate(value());
  } else if (StartsWithUpper(line, "REPLY-TO:")) {
    ReplyTo = DecodeHeaderWords(value(), CharsetCode, RawTextCharset);
  } else if (StartsWithUpper(line, "MESSAGE-ID:")) {
    MessageID = ExtractAddress(value());
  } else if (StartsWithUpper(line, "PRIORITY:")) {
    priorityHeader_ = PriorityFromText(line);
  } else if (StartsWithUpper(line, "X-PRIORITY:")) {
    xPriorityHeader_ = PriorityFromText(line);
  } else if (StartsWithUpper(line, "X-MSMAIL-PRIORITY:")) {
    msMailPriorityHeader_ = PriorityFromText(line);
  } else if (StartsWithUpper(line, "MIME-VERSION:") || StartsWithUpper(line, "CONTENT-TYPE:") ||
             StartsWithUpper(line, "CONTENT-DESCRIPTION:") || StartsWithUpper(line, "CONTENT-DISPOSITION:") ||
             StartsWithUpper(line, "CONTENT-ID:") || StartsWithUpper(line, "CONTENT-TRANSFER-ENCODING:")) {
    // Read by the part reader from its own header list.
  } else {
    return false;
  }
  return true;
}

TMessPriority TMessHeader::PriorityFromText(std::string_view line) {
  const std::string w = TextBefore(TrimBlanks(TextAfter(line, ":")), " ");

  // A number, optionally signed: 1-2 high, 3 normal, 4-5 low.
  std::string_view digits = w;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  const bool number = !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
  if (number && !negative) {
    std::size_t start = digits.find_first_not_of('0');
    if (start == std::string_view::npos) return TMessPriority::MP_unknown;  // 0
    digits.remove_prefix(start);
    if (digits.size() != 1) return TMessPriority::MP_unknown;
    switch (digits.front()) {
      case '1':
      case '2': return TMessPriority::MP_high;
      case '3': return TMessPriority::MP_normal;
      case '4':
      case '5': return TMessPriority::MP_low;
      default: return TMessPriority::MP_unknown;
    }
  }

  const std::string lower = AsciiLower(w);
  if (lower == "urgent" || lower == "high" || lower == "highest") return TMessPriority::MP_high;
  if (lower == "normal" || lower == "medium") return TMessPriority::MP_normal;
  if (lower == "low" || lower == "lowest" || lower == "no-priority" || lower == "non-urgent") {
    return TMessPriority::MP_low;
  }
  return TMessPriority::MP_unknown;
}

// ---------------------------------------------------------------------------
// TMimeMess

TMimeMess::TMimeMess(THeaderClass headerClass)
    : messagePart_(std::make_unique<TMimePart>()), lines_(std::make_shared<TStringList>()) {
  if (headerClass) header_ = headerClass();
  if (!header_) header_ = std::make_unique<TMessHeader>();
}

TMimeMess::~TMimeMess() = default;

TStringList& TMimeMess::Lines() {
  if (lines_.use_count() > 1) lines_ = std::make_shared<TStringList>(*lines_);
  return *lines_;
}

TStringList TMimeMess::TakeLines() {
  messagePart_->ResetPart();
  messagePart_->SetLines(TLineSpan());
  TStringList lines = std::move(Lines());  // copied only while a caller's span views them
  ResetMessage();
  return lines;
}

void TMimeMess::ResetMessage() {
  messagePart_->ResetPart();
  messagePart_->SetLines(TLineSpan());
  if (lines_.use_count() > 1) lines_ = std::make_shared<TStringList>();
  else lines_->clear();
  header_->ResetFields();
}

void TMimeMess::ReadMessage() {
  // The tree views the lines; the root's storage of the views is reused
  // when its old tree was the only one to hold it.
  messagePart_->ResetPart();
  messagePart_->SetLines(std::shared_ptr<const TStringList>(lines_));
  messagePart_->SplitSubParts();
  // The tree first: the header's 8-bit text is read in its text's charset.
  header_->RawTextCharset = RawTextCharsetOf(*messagePart_);
  header_->ReadHeaderLines(*lines_);  // resets the fields first
}

TMimeChar TMimeMess::RawTextCharsetOf(const TMimePart& root) {
  using C = TMimeChar;
  static constexpr TMimeSetChar kNoEightBitText{
      C::UTF_8,        C::UTF_7,        C::UTF_7mod,    C::UCS_2,        C::UCS_2LE,     C::UCS_4,
      C::UCS_4LE,      C::UTF_16,       C::UTF_16LE,    C::UTF_32,       C::UTF_32LE,    C::ISO_2022_JP,
      C::ISO_2022_JP1, C::ISO_2022_JP2, C::ISO_2022_CN, C::ISO_2022_CNE, C::ISO_2022_KR, C::HZ};
  // Depth first, the first leaf of type text, without recursion.
  std::vector<const TMimePart*> stack{&root};
  while (!stack.empty()) {
    const TMimePart* part = stack.back();
    stack.pop_back();
    if (part->SubPartCount() != 0) {
      for (std::int32_t i = part->SubPartCount(); i-- > 0;) stack.push_back(part->SubPartAt(i));
      continue;
    }
    if (part->PrimaryCode != TMimePrimary::MP_TEXT) continue;
    if (!part->CharsetDeclared() || IsUsAsciiLabel(part->Charset()) || kNoEightBitText.Contains(part->CharsetCode)) {
      break;
    }
    return part->CharsetCode;
  }
  return C::ISO_8859_1;
}

}  // namespace trawlbox
