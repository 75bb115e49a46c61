// Splitting received bytes into lines, independent of where the network
// happened to cut them.
//
// With ConvertLineEnd on, a line ends at the first CR or LF; CR LF and LF CR
// each count as one line end. A line end that is the last byte of the data
// received so far is remembered, and when the next block begins with its
// partner byte that byte is dropped, so a pair split between two reads still
// counts once. With ConvertLineEnd off a line ends at LF only, and one CR
// directly before that LF is removed. Every other byte (NUL and 8-bit bytes
// included) is passed through.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace trawlbox {

class TLineBuffer {
 public:
  bool ConvertLineEnd = true;

  // Appends one received block.
  void Feed(std::string_view block);

  // Moves the next complete line (without its line end) into `line` and
  // returns true; returns false, leaving `line` alone, when no line end is
  // buffered yet.
  bool TakeLine(std::string& line);

  // Drops the bytes of the line being received up to and including its line
  // end, adding their count (without the line end) to `dropped`. False when
  // no line end is buffered yet: everything held is dropped, and the next
  // call goes on with the same line.
  bool DropLine(std::size_t& dropped);

  // Bytes held that belong to no complete line yet.
  std::size_t Pending() const { return data_.size() - start_; }

  // Everything still held (for a reader that stops using lines).
  std::string TakeAll();

  // Drops the held bytes and the remembered line end.
  void Clear();

 private:
  // A line of at least this many bytes is handed
  // over with the buffer's storage rather than copied.
  static constexpr std::size_t kMoveOutBytes = 64 * 1024;

  // Where the line at start_ ends: its length and the bytes it takes with
  // its line end. False when no line end is buffered.
  bool FindLineEnd(std::size_t& len, std::size_t& consumed);
  void Consume(std::size_t consumed);

  std::string data_;
  std::size_t start_ = 0;  // first byte not yet returned
  std::size_t scan_ = 0;   // bytes from start_ already known to hold no line end
  char pendingEnd_ = 0;    // line end that closed the data so far, or 0
};

}  // namespace trawlbox
