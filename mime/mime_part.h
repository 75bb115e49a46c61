// One node of the MIME tree of a message: its raw lines, the content fields
// read from its header, its sub-parts and, on demand, its decoded body.
//
// The bytes of a tree's lines are held once: a sub-part's Lines, and the
// PartBody, PrePart and PostPart of every part, are runs of views into the
// lines of the part above it (a level costs an index, not a copy; right-
// trimmed lines are shorter views of the same bytes).
//
// Parts nest at most MaxPartDepth levels below the root, whatever
// MaxSubLevel says; deeper content stays in the PartBody of the part at the
// ceiling. One split makes at most MinPartBudget parts plus one per
// BytesPerPart bytes of the lines (by default the constants of limits.h);
// past that, content stays in the PartBody of the part being split, as at
// the ceiling. Splitting, visiting
// and destroying work without recursion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "text/byte_stream.h"
#include "text/charsets.h"
#include "text/limits.h"
#include "text/string_list.h"

namespace trawlbox {

enum class TMimePrimary : std::uint8_t { MP_TEXT, MP_MULTIPART, MP_MESSAGE, MP_BINARY };

enum class TMimeEncoding : std::uint8_t {
  ME_7BIT,
  ME_8BIT,
  ME_QUOTED_PRINTABLE,
  ME_BASE64,
  ME_UU,
  ME_XX,
};

// A read-only run of lines inside storage shared by the parts of one tree:
// the bytes of the lines are held once, and each run is a range of views
// into them. Copying a span copies an index pair and a reference. The
// storage is a copy of its own (Assign) or a list it keeps alive (Share).
class TLineSpan {
 public:
  using value_type = std::string_view;
  using const_iterator = const std::string_view*;

  TLineSpan() = default;
  // A span over a copy of `lines`, in new storage of its own.
  explicit TLineSpan(const TStringList& lines) { Assign(lines); }
  // Makes this span a copy of `lines`; storage that no other span shares is
  // reused (a reader that is given one message after another then keeps its
  // buffers instead of allocating them again).
  void Assign(const TStringList& lines);
  // Makes this span view the lines of `lines` without copying them, keeping
  // the list alive as long as any span views it. Nothing may change the list
  // while it is shared: the views point into its strings. The storage of the
  // views is reused as by Assign.
  void Share(std::shared_ptr<const TStringList> lines);

  std::size_t size() const { return end_ - begin_; }
  bool empty() const { return begin_ == end_; }
  std::string_view operator[](std::size_t i) const { return store_->lines[begin_ + i]; }
  std::string_view front() const { return store_->lines[begin_]; }
  std::string_view back() const { return store_->lines[end_ - 1]; }
  const_iterator begin() const { return empty() ? nullptr : store_->lines.data() + begin_; }
  const_iterator end() const { return empty() ? nullptr : store_->lines.data() + end_; }

  // Lines [from, to) of this span (clamped), sharing its storage.
  TLineSpan Sub(std::size_t from, std::size_t to) const;
  // Lines [from, to) with their blank bytes (up to 0x20) cut off at the end;
  // the bytes stay shared, only the views are new.
  TLineSpan RightTrimmed(std::size_t from, std::size_t to) const;
  // A copy of the lines as a plain list.
  TStringList ToList() const { return TStringList(begin(), end()); }
  void clear() { *this = TLineSpan(); }

  friend bool operator==(const TLineSpan& a, const TLineSpan& b);
  friend bool operator==(const TLineSpan& a, const TStringList& b);

 private:
  struct TStore {
    std::shared_ptr<const TStore> base;       // owner of the bytes, when not this store
    std::shared_ptr<const TStringList> list;  // owner of the bytes, when shared
    std::string bytes;                        // owner of the bytes, when copied
    std::vector<std::string_view> lines;
  };

  // This span's store, emptied, when no other span shares it; else a new one.
  TStore& OwnStore();

  std::shared_ptr<TStore> store_;  // changed only while no other span shares it
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

class TMimePart;

// Callback of VisitParts: receives the visited part; may be unset.
using THookWalkPart = std::function<void(TMimePart&)>;

class TMimePart {
 public:
  TMimePart();
  ~TMimePart();
  TMimePart(const TMimePart&) = delete;
  TMimePart& operator=(const TMimePart&) = delete;

  // Primary media type; the setter also sets PrimaryCode (prefix test on the
  // upper-cased value: TEXT, MULTIPART, MESSAGE, anything else MP_BINARY).
  const std::string& Primary() const { return primary_; }
  void SetPrimary(std::string value);
  TMimePrimary PrimaryCode = TMimePrimary::MP_TEXT;

  std::string Secondary;

  // Transfer encoding; the setter also sets EncodingCode (prefix test on the
  // upper-cased value: 8BIT, QUOTED-PRINTABLE, BASE64, X-UU, X-XX, anything
  // else ME_7BIT).
  const std::string& Encoding() const { return encoding_; }
  void SetEncoding(std::string value);
  TMimeEncoding EncodingCode = TMimeEncoding::ME_7BIT;

  // Charset label assumed when a part names none.
  std::string DefaultCharset;

  // Charset label of the content; the setter ignores an empty value and
  // otherwise sets CharsetCode = CharsetFromName(value) as well.
  const std::string& Charset() const { return charset_; }
  void SetCharset(std::string value);
  TMimeChar CharsetCode = TMimeChar::ISO_8859_1;

  // Whether the Content-Type of a text part named a charset (else Charset
  // is DefaultCharset).
  bool CharsetDeclared() const { return charsetDeclared_; }

  // Charset into which DecodeBody converts text and the file name is decoded.
  TMimeChar TargetCharset;

  std::string Description;
  std::string Disposition;
  std::string ContentID;
  std::string Boundary;
  std::string FileName;

  // The part's raw lines: its header lines, a blank line, its body lines.
  const TLineSpan& Lines() const { return lines_; }
  void SetLines(const TStringList& lines) { lines_.Assign(lines); }
  void SetLines(TLineSpan lines) { lines_ = std::move(lines); }
  // Views `lines` without copying them; see TLineSpan::Share.
  void SetLines(std::shared_ptr<const TStringList> lines) { lines_.Share(std::move(lines)); }

  // Body lines of a leaf (still transfer-encoded); for a multipart part the
  // epilogue as received.
  const TLineSpan& PartBody() const { return partBody_; }
  // Header lines, unfolded and right-trimmed.
  const TLineSpan& Headers() const { return headers_; }
  // Multipart preamble, as received.
  const TLineSpan& PrePart() const { return prePart_; }
  // Multipart epilogue, right-trimmed.
  const TLineSpan& PostPart() const { return postPart_; }

  // Decoded content, filled by DecodeBody (reading moves its position).
  TByteStream& DecodedLines() { return decodedLines_; }
  const TByteStream& DecodedLines() const { return decodedLines_; }

  THookWalkPart OnWalkPart;
  std::int32_t MaxLineLength = 78;  // composing only; reading ignores it
  std::int32_t SubLevel = 0;        // depth in the tree, root 0
  std::int32_t MaxSubLevel = -1;    // deepest level that may still split; -1 no limit
  // The nesting ceiling: no part deeper than this below the root splits,
  // whatever MaxSubLevel says.
  std::int32_t MaxPartDepth = limits::kMaxPartDepth;
  // The part budget of a SplitSubParts called on this part.
  std::size_t MinPartBudget = limits::kMinPartBudget;
  std::size_t BytesPerPart = limits::kBytesPerPart;

  // Set by SplitSubParts when a checked line opens a uuencoded block.
  bool AttachInside() const { return attachInside_; }

  bool ConvertCharset = true;
  bool ForcedHTMLConvert = false;
  // Whether DecodeBody converts an HTML text part like any text part (the
  // meta declaration test does not apply), from the charset its meta
  // elements name (MetaCharsetLabel, when known) or else its own. Off by
  // default and after every reset, like ForcedHTMLConvert.
  bool HTMLCharsetFromMeta = false;

  // Content fields, lists, sub-parts and decoding settings back to their
  // defaults; Lines, DefaultCharset, OnWalkPart, MaxLineLength, SubLevel,
  // MaxSubLevel, MaxPartDepth and the part budget keep their values.
  void ResetPart();
  // Reads this part from Lines and builds its whole sub-tree.
  void SplitSubParts();
  // Sets the content fields from Headers.
  void ParsePartHeader();

  std::int32_t SubPartCount() const { return static_cast<std::int32_t>(subParts_.size()); }
  // The sub-part at `index`, or nullptr when the index is out of range.
  TMimePart* SubPartAt(std::int32_t index) const;
  // A new last sub-part with this part's DefaultCharset, SubLevel + 1 and
  // MaxSubLevel and MaxPartDepth; construction defaults otherwise.
  TMimePart& AppendSubPart();
  // Destroys every sub-part with its sub-tree.
  void FreeSubParts();
  // Whether sub-parts may be created below this part: MaxSubLevel allows it
  // (-1, or above SubLevel) and SubLevel is below MaxPartDepth.
  bool MaySplitDeeper() const;
  // The charset label that an HTML document's meta elements name, looked for
  // in its head (in its first 2048 bytes when no "</head>" is found in the
  // first 64 KiB): a charset attribute (<meta charset="big5">) or the
  // charset parameter of a content attribute (<meta http-equiv=
  // "Content-Type" content="text/html; charset=big5">). Empty when none.
  static std::string MetaCharsetLabel(std::string_view html);
  // True for "begin " (any case) followed by some non-blank text.
  static bool IsUuencodeStart(std::string_view line);
  // Pre-order walk calling OnWalkPart on this part and, with the hook copied
  // into them, on all parts below it; nothing when OnWalkPart is unset.
  void VisitParts();
  // Fills DecodedLines from PartBody: the transfer decoding
  // (TTransferDecoder), then for text parts the conversion to TargetCharset
  // from the charset that ReadingCharset chooses (both in
  // mime/body_decoder.h; ConvertMailText reads labels as their supersets).
  // Position left at 0.
  void DecodeBody();

 private:
  class TPartBudget;
  // One part's share of SplitSubParts; appends the new sub-parts that still
  // need splitting to `pending`, each taken from `budget`.
  void SplitOne(std::vector<TMimePart*>& pending, TPartBudget& budget);

  std::string primary_;
  std::string encoding_;
  std::string charset_;
  TLineSpan lines_;
  TLineSpan partBody_;
  TLineSpan headers_;
  TLineSpan prePart_;
  TLineSpan postPart_;
  TByteStream decodedLines_;
  std::vector<std::unique_ptr<TMimePart>> subParts_;
  bool attachInside_ = false;
  bool charsetDeclared_ = false;  // the Content-Type named a charset
};

}  // namespace trawlbox
