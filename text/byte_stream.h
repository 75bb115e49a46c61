// An in-memory byte buffer with a read/write position.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace trawlbox {

class TByteStream {
 public:
  TByteStream() = default;
  // Holds `data`, the position at 0.
  explicit TByteStream(std::string data) : data_(std::move(data)) {}

  // All bytes held, independent of the position.
  const std::string& Data() const { return data_; }
  std::size_t Size() const { return data_.size(); }

  std::size_t Position() const { return pos_; }
  // Moves the position; clamped to [0, Size()].
  void Seek(std::size_t pos) { pos_ = pos > data_.size() ? data_.size() : pos; }

  // Writes `bytes` at the position (overwriting, then growing), advancing it.
  void Write(std::string_view bytes);

  // Reads up to `count` bytes from the position, advancing it.
  std::string Read(std::size_t count);
  // Everything from the position to the end, advancing to the end.
  std::string ReadRest() { return Read(data_.size() - pos_); }

  // Hands the bytes over, leaving the stream empty (position 0).
  std::string Release() {
    pos_ = 0;
    return std::exchange(data_, std::string());
  }

  // Truncates or zero-extends to `size`; the position is clamped.
  void SetSize(std::size_t size);
  // Makes room for `capacity` bytes without changing the contents.
  void Reserve(std::size_t capacity) { data_.reserve(capacity); }
  void Clear() { SetSize(0); }

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

}  // namespace trawlbox
