#include "mime/mime_part.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "mime/body_decoder.h"
#include "text/ascii.h"
#include "text/charsets.h"
#include "text/convert.h"
#include "text/encoded_words.h"
#include "text/limits.h"
#include "text/mail_text.h"

namespace trawlbox {

namespace {

// The text after (before) the first `c`; all of it when there is none.
std::string_view AfterFirst(std::string_view text, char c) {
  const std::size_t at = text.find(c);
  return at == std::string_view::npos ? text : text.substr(at + 1);
}
std::string_view BeforeFirst(std::string_view text, char c) { return text.substr(0, text.find(c)); }

// ParameterValue, skipped when the name does not occur at all (then it can
// only give an empty value): most headers carry one or two parameters.
std::string Parameter(std::string_view value, std::string_view name) {
  const std::string key = AsciiUpper(name);
  for (std::size_t k = 0; k + key.size() <= value.size(); ++k) {
    if (StartsWithUpper(value.substr(k), key)) return ParameterValue(value, name);
  }
  return {};
}

// What a line is to the multipart whose delimiter is `d` ("--" and the
// boundary): as RFC 2046 has it, a delimiter line is d, or d and "--" (the
// closing one), followed only by spaces and tabs. A line that goes on with
// other text after d is content (a nested boundary may extend its parent's).
enum class TDelimiterLine : std::uint8_t { none, delimiter, closing };

TDelimiterLine DelimiterKind(std::string_view line, std::string_view d) {
  if (!line.starts_with(d)) return TDelimiterLine::none;
  line.remove_prefix(d.size());
  const bool closing = line.starts_with("--");
  if (closing) line.remove_prefix(2);
  if (line.find_first_not_of(" \t") != std::string_view::npos) return TDelimiterLine::none;
  return closing ? TDelimiterLine::closing : TDelimiterLine::delimiter;
}

// The label of the local charset, the default of every new part.
const std::string& LocalCharsetLabel() {
  static const std::string label = CharsetName(LocalCharset());
  return label;
}

}  // namespace

// ---------------------------------------------------------------------------
// TLineSpan

TLineSpan::TStore& TLineSpan::OwnStore() {
  if (!store_ || store_.use_count() != 1 || store_->base) {
    store_ = std::make_shared<TStore>();
  } else {
    store_->list.reset();
    store_->bytes.clear();
    store_->lines.clear();
  }
  return *store_;
}

void TLineSpan::Assign(const TStringList& lines) {
  if (lines.empty()) {
    clear();
    return;
  }
  TStore& store = OwnStore();
  std::size_t total = 0;
  for (const std::string& line : lines) total += line.size();
  store.bytes.reserve(total);
  for (const std::string& line : lines) store.bytes += line;
  store.lines.reserve(lines.size());
  std::size_t at = 0;
  for (const std::string& line : lines) {
    store.lines.emplace_back(store.bytes.data() + at, line.size());
    at += line.size();
  }
  begin_ = 0;
  end_ = lines.size();
}

void TLineSpan::Share(std::shared_ptr<const TStringList> lines) {
  if (!lines || lines->empty()) {
    clear();
    return;
  }
  TStore& store = OwnStore();
  // Bytes copied for an earlier read are not kept for later ones.
  std::string().swap(store.bytes);
  store.lines.assign(lines->begin(), lines->end());
  store.list = std::move(lines);
  begin_ = 0;
  end_ = store.lines.size();
}

TLineSpan TLineSpan::Sub(std::size_t from, std::size_t to) const {
  const std::size_t n = size();
  to = std::min(to, n);
  from = std::min(from, to);
  TLineSpan out;
  if (from == to) return out;  // an empty span holds no storage
  out.store_ = store_;
  out.begin_ = begin_ + from;
  out.end_ = begin_ + to;
  return out;
}

TLineSpan TLineSpan::RightTrimmed(std::size_t from, std::size_t to) const {
  const TLineSpan range = Sub(from, to);
  if (range.empty()) return range;
  auto store = std::make_shared<TStore>();
  store->base = range.store_->base ? range.store_->base : range.store_;
  store->lines.reserve(range.size());
  for (std::string_view line : range) store->lines.push_back(TrimRightView(line));
  TLineSpan out;
  out.end_ = store->lines.size();
  out.store_ = std::move(store);
  return out;
}

bool operator==(const TLineSpan& a, const TLineSpan& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

bool operator==(const TLineSpan& a, const TStringList& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

// ---------------------------------------------------------------------------
// TMimePart

TMimePart::TMimePart() : DefaultCharset(LocalCharsetLabel()), TargetCharset(LocalCharset()) {}

TMimePart::~TMimePart() { FreeSubParts(); }

void TMimePart::SetPrimary(std::string value) {
  primary_ = std::move(value);
  if (StartsWithUpper(primary_, "TEXT")) {
    PrimaryCode = TMimePrimary::MP_TEXT;
  } else if (StartsWithUpper(primary_, "MULTIPART")) {
    PrimaryCode = TMimePrimary::MP_MULTIPART;
  } else if (StartsWithUpper(primary_, "MESSAGE")) {
    PrimaryCode = TMimePrimary::MP_MESSAGE;
  } else {
    PrimaryCode = TMimePrimary::MP_BINARY;
  }
}

void TMimePart::SetEncoding(std::string value) {
  encoding_ = std::move(value);
  if (StartsWithUpper(encoding_, "8BIT")) {
    EncodingCode = TMimeEncoding::ME_8BIT;
  } else if (StartsWithUpper(encoding_, "QUOTED-PRINTABLE")) {
    EncodingCode = TMimeEncoding::ME_QUOTED_PRINTABLE;
  } else if (StartsWithUpper(encoding_, "BASE64")) {
    EncodingCode = TMimeEncoding::ME_BASE64;
  } else if (StartsWithUpper(encoding_, "X-UU")) {
    EncodingCode = TMimeEncoding::ME_UU;
  } else if (StartsWithUpper(encoding_, "X-XX")) {
    EncodingCode = TMimeEncoding::ME_XX;
  } else {
    EncodingCode = TMimeEncoding::ME_7BIT;
  }
}

void TMimePart::SetCharset(std::string value) {
  if (value.empty()) return;
  CharsetCode = CharsetFromName(value);
  charset_ = std::move(value);
}

void TMimePart::ResetPart() {
  primary_.clear();
  PrimaryCode = TMimePrimary::MP_TEXT;
  Secondary.clear();
  encoding_.clear();
  EncodingCode = TMimeEncoding::ME_7BIT;
  charset_.clear();
  CharsetCode = TMimeChar::ISO_8859_1;
  TargetCharset = LocalCharset();
  Description.clear();
  Disposition.clear();
  ContentID.clear();
  Boundary.clear();
  FileName.clear();
  partBody_.clear();
  headers_.clear();
  prePart_.clear();
  postPart_.clear();
  decodedLines_ = TByteStream();
  FreeSubParts();
  attachInside_ = false;
  charsetDeclared_ = false;
  ConvertCharset = true;
  ForcedHTMLConvert = false;
  HTMLCharsetFromMeta = false;
}

void TMimePart::ParsePartHeader() {
  SetPrimary("text");
  Secondary = "plain";
  Description.clear();
  SetCharset(DefaultCharset);
  charsetDeclared_ = false;
  FileName.clear();
  SetEncoding("8BIT");
  Disposition.clear();
  ContentID.clear();
  std::string dispositionName;

  for (std::string_view s : headers_) {
    if (s.empty()) continue;
    if (StartsWithUpper(s, "CONTENT-TYPE:")) {
      // Upper-casing moves no delimiter, so the line is cut as written and
      // only the pieces kept are upper-cased.
      const std::string_view t = TrimView(AfterFirst(s, ':'));
      const std::string_view m = TrimView(BeforeFirst(t, ';'));
      SetPrimary(AsciiUpper(TrimView(BeforeFirst(m, '/'))));
      Secondary = AsciiUpper(TrimView(AfterFirst(m, '/')));
      if (m.find('/') == std::string_view::npos && Secondary == primary_) Secondary.clear();
      switch (PrimaryCode) {
        case TMimePrimary::MP_TEXT: {
          std::string charset = AsciiUpper(Parameter(s, "charset"));
          if (!charset.empty()) charsetDeclared_ = true;
          SetCharset(std::move(charset));
          FileName = Parameter(s, "name");
          break;
        }
        case TMimePrimary::MP_MULTIPART: Boundary = Parameter(s, "Boundary"); break;
        case TMimePrimary::MP_MESSAGE: break;
        case TMimePrimary::MP_BINARY: FileName = Parameter(s, "name"); break;
      }
    }
    if (StartsWithUpper(s, "CONTENT-TRANSFER-ENCODING:")) {
      SetEncoding(AsciiUpper(TrimView(AfterFirst(s, ':'))));
    }
    if (StartsWithUpper(s, "CONTENT-DESCRIPTION:")) {
      Description = TrimView(AfterFirst(s, ':'));
    }
    if (StartsWithUpper(s, "CONTENT-DISPOSITION:")) {
      Disposition = AsciiUpper(TrimView(BeforeFirst(AfterFirst(s, ':'), ';')));
      dispositionName = Parameter(s, "FileName");
    }
    if (StartsWithUpper(s, "CONTENT-ID:")) {
      ContentID = TrimView(AfterFirst(s, ':'));
    }
  }

  if (!dispositionName.empty()) FileName = std::move(dispositionName);
  FileName = DecodeHeaderWords(FileName, TargetCharset);
  const std::size_t slash = FileName.find_last_of("/\\");
  if (slash != std::string::npos) FileName.erase(0, slash + 1);
}

TMimePart* TMimePart::SubPartAt(std::int32_t index) const {
  if (index < 0 || index >= SubPartCount()) return nullptr;
  return subParts_[static_cast<std::size_t>(index)].get();
}

TMimePart& TMimePart::AppendSubPart() {
  auto sub = std::make_unique<TMimePart>();
  sub->DefaultCharset = DefaultCharset;
  sub->SubLevel = SubLevel < std::numeric_limits<std::int32_t>::max() ? SubLevel + 1 : SubLevel;
  sub->MaxSubLevel = MaxSubLevel;
  sub->MaxPartDepth = MaxPartDepth;
  subParts_.push_back(std::move(sub));
  return *subParts_.back();
}

void TMimePart::FreeSubParts() {
  // Flattened, so that a deep tree cannot exhaust the stack.
  std::vector<std::unique_ptr<TMimePart>> doomed = std::move(subParts_);
  subParts_.clear();
  while (!doomed.empty()) {
    std::unique_ptr<TMimePart> part = std::move(doomed.back());
    doomed.pop_back();
    for (auto& child : part->subParts_) doomed.push_back(std::move(child));
    part->subParts_.clear();
  }
}

bool TMimePart::MaySplitDeeper() const {
  if (SubLevel >= MaxPartDepth) return false;
  return MaxSubLevel == -1 || MaxSubLevel > SubLevel;
}

std::string TMimePart::MetaCharsetLabel(std::string_view html) {
  constexpr std::size_t kHeadSearchBytes = 64 * 1024;
  const std::string u = AsciiUpper(html.substr(0, kHeadSearchBytes));
  std::string_view region = u;
  const std::size_t headEnd = region.find("</HEAD>");
  region = headEnd != std::string_view::npos ? region.substr(0, headEnd) : region.substr(0, 2048);
  for (std::size_t at = region.find("<META"); at != std::string_view::npos; at = region.find("<META", at + 5)) {
    if (at + 5 < region.size() && !IsAsciiBlank(region[at + 5]) && region[at + 5] != '/') continue;
    std::string_view tag = region.substr(at + 5);
    tag = tag.substr(0, tag.find('>'));
    for (std::size_t k = tag.find("CHARSET"); k != std::string_view::npos; k = tag.find("CHARSET", k + 7)) {
      std::size_t i = k + 7;
      while (i < tag.size() && IsAsciiBlank(tag[i])) ++i;
      if (i >= tag.size() || tag[i] != '=') continue;
      ++i;
      while (i < tag.size() && IsAsciiBlank(tag[i])) ++i;
      if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) ++i;
      const std::size_t start = i;
      while (i < tag.size() && !IsAsciiBlank(tag[i]) && tag[i] != '"' && tag[i] != '\'' && tag[i] != ';' &&
             tag[i] != '/') {
        ++i;
      }
      if (i > start) return std::string(tag.substr(start, i - start));
    }
  }
  return {};
}

bool TMimePart::IsUuencodeStart(std::string_view line) {
  if (!StartsWithUpper(line, "BEGIN ")) return false;
  return !TrimBlanks(line.substr(6)).empty();
}

void TMimePart::VisitParts() {
  if (!OnWalkPart) return;
  // Pre-order with an explicit stack; each part takes the hook of its parent
  // just before it is visited, as a recursive walk would.
  std::vector<std::pair<TMimePart*, TMimePart*>> stack{{this, nullptr}};
  while (!stack.empty()) {
    auto [part, parent] = stack.back();
    stack.pop_back();
    if (parent != nullptr) part->OnWalkPart = parent->OnWalkPart;
    if (!part->OnWalkPart) continue;
    part->OnWalkPart(*part);
    for (auto it = part->subParts_.rbegin(); it != part->subParts_.rend(); ++it) {
      stack.emplace_back(it->get(), part);
    }
  }
}

// The number of parts one split may make, bounded by the size of the lines:
// a part costs far more memory than the delimiter line that opens it. The
// lines are measured only when the fixed floor is used up.
class TMimePart::TPartBudget {
 public:
  TPartBudget(const TLineSpan& lines, std::size_t floor, std::size_t bytesPerPart)
      : lines_(lines), bytesPerPart_(bytesPerPart), left_(floor) {}

  // Takes one part from the budget; false when none is left.
  bool Take() {
    if (left_ == 0 && !measured_) {
      measured_ = true;
      std::size_t bytes = 0;
      for (std::string_view line : lines_) bytes += line.size() + 1;
      left_ = bytesPerPart_ == 0 ? 0 : bytes / bytesPerPart_;
    }
    if (left_ == 0) return false;
    --left_;
    return true;
  }

 private:
  const TLineSpan& lines_;
  std::size_t bytesPerPart_;
  std::size_t left_;
  bool measured_ = false;
};

void TMimePart::SplitSubParts() {
  // Breadth of the work list instead of depth of the call stack: each part is
  // split on its own, and its new sub-parts are queued.
  TPartBudget budget(lines_, MinPartBudget, BytesPerPart);
  std::vector<TMimePart*> pending{this};
  while (!pending.empty()) {
    TMimePart* part = pending.back();
    pending.pop_back();
    part->SplitOne(pending, budget);
  }
}

void TMimePart::SplitOne(std::vector<TMimePart*>& pending, TPartBudget& budget) {
  ResetPart();
  const TLineSpan all = lines_;
  const std::size_t n = all.size();
  std::size_t i = 0;

  // Header: unfolded from a list of its own lines, up to and including the
  // first empty line (which ends any header), or all lines when there is
  // none (then all of them are header).
  {
    std::size_t blockEnd = 0;
    while (blockEnd < n && !all[blockEnd].empty()) ++blockEnd;
    if (blockEnd < n) ++blockEnd;
    const TStringList block(all.begin(), all.begin() + blockEnd);
    TStringList headers;
    while (i < block.size()) {
      std::string s = NextHeaderLine(block, i);
      if (s.empty()) break;
      headers.push_back(std::move(s));
    }
    headers_ = TLineSpan(headers);
  }
  ParsePartHeader();

  const auto checkUuencode = [this, &all](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && !attachInside_; ++k) {
      attachInside_ = IsUuencodeStart(all[k]);
    }
  };
  const bool deeper = MaySplitDeeper();

  if (PrimaryCode == TMimePrimary::MP_MULTIPART) {
    const std::string delimiter = "--" + Boundary;

    // Preamble, up to the first delimiter line that is not the closing one.
    const std::size_t preStart = i;
    std::size_t preEnd = n;
    while (i < n) {
      const std::string_view line = all[i++];
      if (DelimiterKind(line, delimiter) == TDelimiterLine::delimiter) {
        preEnd = i - 1;
        break;
      }
      if (!attachInside_) attachInside_ = IsUuencodeStart(line);
    }
    prePart_ = all.Sub(preStart, preEnd);

    // Sub-parts, each ended by a delimiter line; the list ends at the
    // closing delimiter or with the lines. Where no (more) sub-parts may be
    // made, the lines are kept one by one in PartBody.
    std::size_t bodyStart = n;  // first line kept in PartBody by this loop
    TDelimiterLine last = TDelimiterLine::none;
    do {
      if (deeper && budget.Take()) {
        TMimePart& sub = AppendSubPart();
        const std::size_t start = i;
        std::size_t stop = n;
        while (i < n) {
          last = DelimiterKind(all[i++], delimiter);
          if (last != TDelimiterLine::none) {
            stop = i - 1;
            break;
          }
        }
        sub.lines_ = all.Sub(start, stop);
        pending.push_back(&sub);
      } else if (i < n) {
        bodyStart = std::min(bodyStart, i);
        last = DelimiterKind(all[i++], delimiter);
      }
    } while (i < n && last != TDelimiterLine::closing);

    // Epilogue: in PartBody as received (after the lines kept above), and
    // right-trimmed in PostPart.
    partBody_ = all.Sub(std::min(bodyStart, i), n);
    checkUuencode(i, n);
    postPart_ = all.RightTrimmed(i, n);
    return;
  }

  if (PrimaryCode == TMimePrimary::MP_MESSAGE && deeper && budget.Take()) {
    while (i < n && TrimRightView(all[i]).empty()) ++i;
    TMimePart& sub = AppendSubPart();
    bool trimmed = true;
    for (std::size_t k = i; k < n && trimmed; ++k) {
      trimmed = all[k].empty() || !IsAsciiBlank(all[k].back());
    }
    sub.lines_ = trimmed ? all.Sub(i, n) : all.RightTrimmed(i, n);
    pending.push_back(&sub);
    return;
  }

  partBody_ = all.Sub(i, n);
  checkUuencode(i, n);
}

void TMimePart::DecodeBody() {
  std::size_t total = 0;
  for (std::string_view line : partBody_) total += line.size() + 1;
  std::string bytes;
  if (EncodingCode == TMimeEncoding::ME_BASE64) bytes.reserve(total / 4 * 3 + 3);
  else if (EncodingCode != TMimeEncoding::ME_UU && EncodingCode != TMimeEncoding::ME_XX) bytes.reserve(total);
  TTransferDecoder decoder(EncodingCode);
  for (std::string_view line : partBody_) decoder.Add(line, bytes);
  decoder.Finish(bytes);

  if (ConvertCharset && PrimaryCode == TMimePrimary::MP_TEXT) {
    const THtmlCharset html{AsciiUpper(Secondary) == "HTML", HTMLCharsetFromMeta, ForcedHTMLConvert};
    const std::optional<TMimeChar> source = ReadingCharset(bytes, {CharsetCode, charset_, charsetDeclared_}, html);
    if (source && *source != TargetCharset) bytes = ConvertMailText(bytes, *source, TargetCharset);
  }
  decodedLines_ = TByteStream(std::move(bytes));
}

}  // namespace trawlbox
