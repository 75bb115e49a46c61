#include "actions/top_window.h"

#include <algorithm>
#include <utility>

#include "actions/message_head.h"

namespace trawlbox {

TTopWindow::TTopWindow(TPOP3Send& client, std::vector<std::int32_t> numbers, std::int32_t lineCount,
                       bool pipelined)
    : client_(client), numbers_(std::move(numbers)), lineCount_(lineCount), pipelined_(pipelined) {}

void TTopWindow::Fill() {
  if (!pipelined_) return;
  const std::size_t inFlight = sent_ - read_;
  if (sent_ >= numbers_.size() || window_ - inFlight < std::max<std::size_t>(1, window_ / 4)) return;
  const std::size_t end = std::min(numbers_.size(), read_ + window_);
  batch_.assign(numbers_.begin() + static_cast<std::ptrdiff_t>(sent_),
                numbers_.begin() + static_cast<std::ptrdiff_t>(end));
  // A failed send closes the connection; the next read then reports it.
  if (client_.SendTops(batch_, lineCount_)) sent_ = end;
}

void TTopWindow::Read(TMimeMess& mess) {
  if (!pipelined_) {
    TakeMessageHead(client_, client_.FetchTop(numbers_[read_++], lineCount_), mess);
    return;
  }
  TakeMessageHead(client_, client_.ReadTopReply(), mess);
  ++read_;
  window_ = std::min(window_ * 2, kMaxTopsInFlight);
}

void TTopWindow::Drain() {
  while (read_ < sent_) {
    ++read_;
    if (!client_.ReadTopReply() && client_.Sock().LastError() != 0) return;
  }
}

}  // namespace trawlbox
