#include "net/line_buffer.h"

#include <cstring>

namespace trawlbox {

namespace {

char Partner(char end) { return end == '\r' ? '\n' : '\r'; }

}  // namespace

void TLineBuffer::Feed(std::string_view block) {
  if (block.empty()) return;
  if (pendingEnd_ != 0) {
    // The previous line end was the last byte received; its partner at the
    // start of this block belongs to it.
    if (block.front() == Partner(pendingEnd_)) block.remove_prefix(1);
    pendingEnd_ = 0;
  }
  if (start_ > 0 && (start_ >= data_.size() / 2 || start_ > (1u << 20))) {
    data_.erase(0, start_);
    start_ = 0;
  }
  data_.append(block);
}

bool TLineBuffer::FindLineEnd(std::size_t& len, std::size_t& consumed) {
  const char* base = data_.data() + start_;
  const std::size_t avail = data_.size() - start_;
  const char* p = base + scan_;
  const char* end = base + avail;
  const char* hit = nullptr;
  // Two vectorised scans: the first LF, then a CR before it.
  const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
  if (ConvertLineEnd) {
    const char* limit = lf != nullptr ? lf : end;
    hit = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(limit - p)));
    if (hit == nullptr) hit = lf;
  } else {
    hit = lf;
  }
  if (hit == nullptr) {
    scan_ = avail;
    return false;
  }
  len = static_cast<std::size_t>(hit - base);
  consumed = len + 1;
  if (ConvertLineEnd) {
    const char c = *hit;
    if (hit + 1 < end) {
      if (hit[1] == Partner(c)) ++consumed;
    } else {
      pendingEnd_ = c;
    }
  } else if (len > 0 && base[len - 1] == '\r') {
    --len;
  }
  return true;
}

void TLineBuffer::Consume(std::size_t consumed) {
  start_ += consumed;
  scan_ = 0;
  if (start_ == data_.size()) {
    data_.clear();
    start_ = 0;
  }
}

bool TLineBuffer::TakeLine(std::string& line) {
  std::size_t len = 0, consumed = 0;
  if (!FindLineEnd(len, consumed)) return false;
  if (len >= kMoveOutBytes) {
    // A long line takes the buffer's storage along instead of a copy of
    // it; what follows it moves into a new buffer.
    std::string rest = data_.substr(start_ + consumed);
    line = std::move(data_);
    line.erase(0, start_);
    line.resize(len);
    data_ = std::move(rest);
    start_ = 0;
    scan_ = 0;
    return true;
  }
  line.assign(data_, start_, len);
  Consume(consumed);
  return true;
}

bool TLineBuffer::DropLine(std::size_t& dropped) {
  std::size_t len = 0, consumed = 0;
  if (FindLineEnd(len, consumed)) {
    dropped += len;
    Consume(consumed);
    return true;
  }
  dropped += Pending();
  data_.clear();
  start_ = 0;
  scan_ = 0;
  return false;
}

std::string TLineBuffer::TakeAll() {
  std::string rest = data_.substr(start_);
  data_.clear();
  start_ = 0;
  scan_ = 0;
  return rest;
}

void TLineBuffer::Clear() {
  data_.clear();
  start_ = 0;
  scan_ = 0;
  pendingEnd_ = 0;
}

}  // namespace trawlbox
