#include "actions/top_window.h"

#include <algorithm>
#include <utility>

#include "actions/message_head.h"

namespace trawlbox {

TTopWindow::TTopWindow(TPOP3Send& client, std::vector<std::int32_t> numbers, std::int32_t lineCount, bool pipelined,
                       std::size_t initialWindow)
    : client_(client),
      numbers_(std::move(numbers)),
      lineCount_(lineCount),
      pipelined_(pipelined),
      window_(std::clamp<std::size_t>(initialWindow, 1, kMaxTopsInFlight)) {}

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

bool TTopWindow::Read(TMimeMess& mess) {
  if (!pipelined_) {
    const bool ok = client_.FetchTop(numbers_[read_++], lineCount_);
    TakeMessageHead(client_, ok, mess);
    return ok;
  }
  const bool ok = client_.ReadTopReply();
  TakeMessageHead(client_, ok, mess);
  ++read_;
  window_ = std::min(window_ * 2, kMaxTopsInFlight);
  return ok;
}

void TTopWindow::Drain() {
  while (read_ < sent_) {
    ++read_;
    if (!client_.ReadTopReply() && client_.ConnectionLost()) return;
  }
}

}  // namespace trawlbox
