#include "actions/top_window.h"

#include <algorithm>
#include <utility>

namespace trawlbox {

TTopWindow::TTopWindow(TPOP3Send& client, std::vector<std::int32_t> numbers, std::int32_t lineCount, bool pipelined,
                       std::size_t initialWindow)
    : client_(client),
      numbers_(std::move(numbers)),
      lineCount_(lineCount),
      pipelined_(pipelined),
      window_(std::clamp<std::size_t>(initialWindow, 1, std::max<std::size_t>(1, numbers_.size()))),
      startBytes_(client.Sock().BytesReceived() - client.Sock().Buffered()) {}

namespace {

std::size_t Digits(std::int64_t n) {
  std::size_t d = n < 0 ? 2 : 1;
  for (n = n < 0 ? -n : n; n >= 10; n /= 10) ++d;
  return d;
}

}  // namespace

std::size_t TTopWindow::Allowed() const {
  // "TOP n count" CR LF: the next command is the longest so far.
  const std::size_t command = 7 + Digits(numbers_[sent_]) + Digits(lineCount_);
  const std::uint64_t taken = client_.Sock().BytesReceived() - client_.Sock().Buffered() - startBytes_;
  const std::size_t reply =
      read_ == 0 ? kFirstTopReplyGuess : std::max<std::size_t>(1, static_cast<std::size_t>(taken / read_));
  return std::max<std::size_t>(1, std::min({window_, MaxCommandBytes / command, MaxReplyBytesOwed / reply}));
}

void TTopWindow::Fill() {
  if (!pipelined_ || sent_ >= numbers_.size()) return;
  const std::size_t inFlight = sent_ - read_;
  const std::size_t allowed = Allowed();
  if (allowed <= inFlight || allowed - inFlight < std::max<std::size_t>(1, allowed / 4)) return;
  const std::size_t end = std::min(numbers_.size(), read_ + allowed);
  batch_.assign(numbers_.begin() + static_cast<std::ptrdiff_t>(sent_),
                numbers_.begin() + static_cast<std::ptrdiff_t>(end));
  // A failed send closes the connection; the next read then reports it.
  if (client_.SendTops(batch_, lineCount_)) sent_ = end;
}

THeadResult TTopWindow::Read(TMimeMess& mess) {
  if (!pipelined_) {
    const bool ok = client_.FetchTop(numbers_[read_++], lineCount_);
    return TakeMessageHead(client_, ok, mess);
  }
  const bool ok = client_.ReadTopReply();
  ++read_;
  window_ = std::min(window_ * 2, std::max<std::size_t>(1, numbers_.size()));
  return TakeMessageHead(client_, ok, mess);
}

void TTopWindow::Drain() {
  while (read_ < sent_) {
    ++read_;
    if (!client_.ReadTopReply() && client_.ConnectionLost()) return;
  }
}

}  // namespace trawlbox
