/*
 * Reads and writes one string at a shared position that the methods here keep within [0,
 * data_.size()], so subtracting the position from the size cannot wrap and a read at the end gives
 * an empty string.
 */
#include "text/byte_stream.h"

namespace trawlbox {

void TByteStream::Write(std::string_view bytes) {
  if (bytes.empty()) return;
  if (pos_ == data_.size()) {
    data_.append(bytes);
  } else {
    const std::size_t overlap = std::min(bytes.size(), data_.size() - pos_);
    data_.replace(pos_, overlap, bytes.substr(0, overlap));
    data_.append(bytes.substr(overlap));
  }
  pos_ += bytes.size();
}

std::string TByteStream::Read(std::size_t count) {
  const std::size_t avail = data_.size() - pos_;
  if (count > avail) count = avail;
  std::string out = data_.substr(pos_, count);
  pos_ += count;
  return out;
}

void TByteStream::SetSize(std::size_t size) {
  data_.resize(size);
  if (pos_ > size) pos_ = size;
}

}  // namespace trawlbox
