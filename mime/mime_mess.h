// A received message: its lines, its header as typed fields and its MIME
// part tree. Reading only; nothing here composes messages.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mime/mime_part.h"
#include "text/charsets.h"
#include "text/string_list.h"

namespace trawlbox {

enum class TMessPriority : std::uint8_t { MP_unknown, MP_low, MP_normal, MP_high };

// The header fields of a message. A derived class can recognise further
// header lines by overriding ParseHeaderLine (and ResetFields for its own
// fields); TMimeMess builds its header through a THeaderClass factory.
class TMessHeader {
 public:
  TMessHeader();
  virtual ~TMessHeader();
  TMessHeader(const TMessHeader&) = delete;
  TMessHeader& operator=(const TMessHeader&) = delete;

  std::string From;          // encoded words decoded
  std::string Subject;       // encoded words decoded
  std::string Organization;  // encoded words decoded
  double Date = 0;           // days since 1899-12-30, local time; 0 none
  std::string XMailer;       // trimmed, not decoded
  TMimeChar CharsetCode;     // target of encoded-word decoding; kept by resets
  // Charset of 8-bit text outside encoded words that is not UTF-8, read into
  // a UTF-8 CharsetCode (ISO_8859_1 reads as windows-1252). Kept by resets;
  // TMimeMess::ReadMessage sets it from the message's first text part.
  TMimeChar RawTextCharset = TMimeChar::ISO_8859_1;
  std::string ReplyTo;    // encoded words decoded
  std::string MessageID;  // without its angle brackets
  TMessPriority Priority = TMessPriority::MP_unknown;

  // One entry per address item of every To / Cc header, decoded; every
  // unrecognised header line whole (unfolded, right-trimmed) in order. The
  // lists are filled in place, never replaced.
  TStringList& ToList() { return toList_; }
  const TStringList& ToList() const { return toList_; }
  TStringList& CCList() { return ccList_; }
  const TStringList& CCList() const { return ccList_; }
  TStringList& CustomHeaders() { return customHeaders_; }
  const TStringList& CustomHeaders() const { return customHeaders_; }

  // Stores what a recognised, unfolded header line carries; answers whether
  // its header name is one this class recognises.
  virtual bool ParseHeaderLine(const std::string& line);
  // Empties every field except CharsetCode.
  virtual void ResetFields();

  // Reads the header block at the start of `lines` (up to the blank line
  // that ends it, or all of them) into the fields.
  void ReadHeaderLines(const TStringList& lines);

  // The priority of a whole priority header line ("X-Priority: 3 (Normal)").
  static TMessPriority PriorityFromText(std::string_view line);

 private:
  TStringList toList_;
  TStringList ccList_;
  TStringList customHeaders_;
  TMessPriority priorityHeader_ = TMessPriority::MP_unknown;
  TMessPriority xPriorityHeader_ = TMessPriority::MP_unknown;
  TMessPriority msMailPriorityHeader_ = TMessPriority::MP_unknown;
};

// Makes the header of a TMimeMess; see HeaderClassOf.
using THeaderClass = std::function<std::unique_ptr<TMessHeader>()>;

// The factory of a header class derived from TMessHeader.
template <typename THeader>
THeaderClass HeaderClassOf() {
  return [] { return std::unique_ptr<TMessHeader>(std::make_unique<THeader>()); };
}

class TMimeMess {
 public:
  // With no header class (or an empty one), the header is a TMessHeader.
  explicit TMimeMess(THeaderClass headerClass = nullptr);
  virtual ~TMimeMess();
  TMimeMess(const TMimeMess&) = delete;
  TMimeMess& operator=(const TMimeMess&) = delete;

  // Root of the part tree.
  TMimePart& MessagePart() { return *messagePart_; }
  const TMimePart& MessagePart() const { return *messagePart_; }
  // The message as received: header lines, blank line, body lines. The part
  // tree views these lines instead of copying them; while it (or a span a
  // caller kept) does, the non-const Lines gives a copy of them to change
  // and leaves the viewed ones as they are. So a reference it returned must
  // not be used to change the lines after a ReadMessage.
  TStringList& Lines();
  const TStringList& Lines() const { return *lines_; }
  // Moves the lines out, leaving the message reset (no lines, an empty tree).
  TStringList TakeLines();
  TMessHeader& Header() { return *header_; }
  const TMessHeader& Header() const { return *header_; }

  // Resets the part tree (its root's lines too), clears Lines, resets the
  // header fields.
  virtual void ResetMessage();
  // Builds the part tree from Lines (decodes no body) and reads Header, its
  // RawTextCharset taken from RawTextCharsetOf the tree.
  void ReadMessage();

  // The charset that 8-bit header text which is not UTF-8 is read in: the
  // charset the first text leaf (depth first) names, unless it names none,
  // UTF-8, US-ASCII or a charset that holds no 8-bit text (UTF-7, the
  // ISO-2022 forms, HZ, the 16- and 32-bit forms); then ISO_8859_1, which
  // reads as windows-1252.
  static TMimeChar RawTextCharsetOf(const TMimePart& root);

 private:
  std::unique_ptr<TMimePart> messagePart_;
  std::shared_ptr<TStringList> lines_;  // shared with the part tree after ReadMessage
  std::unique_ptr<TMessHeader> header_;
};

}  // namespace trawlbox
