// The lines of a text kept as one block: each line followed by one LF, in a
// single string.
//
// A line never holds CR or LF: the lines are those the line splitter
// (string_list.h) cuts, so the block is the joined text of the lines
// (JoinLines) and a search of the block for bytes without an LF finds
// exactly what a search of each line finds, never a match across a break.
// The decoded text of a message and its stored copy are both this block, so
// the two cannot differ.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>

#include "text/string_list.h"

namespace trawlbox {

class TLineBlock {
 public:
  // The lines in order, each as a view into the block (without its LF).
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = std::string_view;

    iterator() = default;
    std::string_view operator*() const { return {at_, static_cast<std::size_t>(lf_ - at_)}; }
    iterator& operator++();
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }

   private:
    friend class TLineBlock;
    iterator(const char* at, const char* end);
    const char* at_ = nullptr;   // the line's first byte (the block's end at the end)
    const char* lf_ = nullptr;   // its LF
    const char* end_ = nullptr;  // the block's end
  };

  TLineBlock() = default;
  // Each entry as push_back takes it.
  TLineBlock(std::initializer_list<std::string_view> lines);
  explicit TLineBlock(const TStringList& lines);

  // The lines of `text`, cut as SplitLines cuts them (at CR LF, LF or a lone
  // CR; a final line without a break counts, a final break adds none). The
  // block is made in the storage of `text`, so a long text is not copied.
  static TLineBlock FromText(std::string text);

  // Takes `block` as Block() gives it: empty, or lines each ended by LF.
  // False, leaving the block empty, when it is not one (a last line without
  // its LF, or a CR anywhere).
  bool AssignBlock(std::string_view block);

  // The number of lines, counted (no lookup of a reading needs it, so none
  // pays for it).
  std::size_t size() const;
  bool empty() const { return block_.empty(); }
  iterator begin() const { return {block_.data(), block_.data() + block_.size()}; }
  iterator end() const { return {block_.data() + block_.size(), block_.data() + block_.size()}; }
  // The first line; the block must not be empty.
  std::string_view front() const { return *begin(); }

  // Appends `line`. A line holding CR or LF adds the lines SplitLines cuts
  // from it, so that the block never holds a line the splitter could not
  // have given; an empty line adds one empty line.
  void push_back(std::string_view line);
  void clear() { block_.clear(); }

  // Every line followed by one LF.
  const std::string& Block() const { return block_; }
  // The line that holds byte `pos` of Block() (its LF counted with it).
  std::string_view LineAt(std::size_t pos) const;

  friend bool operator==(const TLineBlock& a, const TLineBlock& b) { return a.block_ == b.block_; }
  friend bool operator==(const TLineBlock& a, const TStringList& b);

 private:
  std::string block_;
};

}  // namespace trawlbox
