/*
 * Sends TOP commands for a list of messages and hands their heads back in list order. Two cursors
 * carry the state: messages before `read_` are answered, those from `read_` up to `sent_` are in
 * flight. Fill comes before each Read and advances `sent_`; Read takes the next reply, or sends a
 * single command itself when nothing is in flight. The probe state, shared through a reference,
 * decides whether commands go ahead.
 */
#include "actions/top_window.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

namespace trawlbox {

// Clamping to the list length keeps the later doubling from wrapping when kWholeWindow is passed.
// `startBytes_` counts only bytes already consumed, so what is still buffered falls to the
// replies.
TTopWindow::TTopWindow(TPOP3Send& client, std::vector<std::int32_t> numbers, std::int32_t lineCount,
                       TPipelineProbe& pipelining, std::size_t initialWindow)
    : client_(client),
      numbers_(std::move(numbers)),
      lineCount_(lineCount),
      pipelining_(pipelining),
      window_(std::clamp<std::size_t>(initialWindow, 1, std::max<std::size_t>(1, numbers_.size()))),
      startBytes_(client.Sock().BytesReceived() - client.Sock().Buffered()) {}

namespace {

std::size_t Digits(std::int64_t n) {
  std::size_t d = n < 0 ? 2 : 1;
  for (n = n < 0 ? -n : n; n >= 10; n /= 10) ++d;
  return d;
}

}  // namespace

// `sent_` must lie inside the list, which Fill checks first. For message 25000 and 125 lines a
// command takes 7 + 5 + 3 = 15 bytes: the default bounds give 17476 commands by command bytes, but
// 16384 by the first reply guess.
std::size_t TTopWindow::Allowed() const {
  // "TOP n count" CR LF: the next command is the longest so far.
  const std::size_t command = 7 + Digits(numbers_[sent_]) + Digits(lineCount_);
  const std::uint64_t taken = client_.Sock().BytesReceived() - client_.Sock().Buffered() - startBytes_;
  const std::size_t reply =
      read_ == 0 ? kFirstTopReplyGuess : std::max<std::size_t>(1, static_cast<std::size_t>(taken / read_));
  return std::max<std::size_t>(1, std::min({window_, MaxCommandBytes / command, MaxReplyBytesOwed / reply}));
}

bool TTopWindow::Ahead() const {
  return pipelining_.state == TPipelineProbe::TState::announced || pipelining_.state == TPipelineProbe::TState::proven;
}

void TTopWindow::Fill() {
  if (sent_ >= numbers_.size()) return;
  // With one message left, or after a failed send, `sent_` stays equal to `read_` and Read fetches
  // singly.
  if (pipelining_.state == TPipelineProbe::TState::untried) {
    // The probe: the next two commands together, when nothing is in flight.
    if (sent_ == read_ && numbers_.size() - sent_ >= 2 &&
        client_.SendTops({numbers_[sent_], numbers_[sent_ + 1]}, lineCount_))
      sent_ += 2;
    return;
  }
  if (!Ahead()) return;
  const std::size_t inFlight = sent_ - read_;
  const std::size_t allowed = Allowed();
  // The first test also guards the unsigned subtraction, since a growing mean reply can shrink the
  // allowance below what is in flight. With 100 allowed, 80 in flight waits; 75 sends 25.
  if (allowed <= inFlight || allowed - inFlight < std::max<std::size_t>(1, allowed / 4)) return;
  const std::size_t end = std::min(numbers_.size(), read_ + allowed);
  batch_.assign(numbers_.begin() + static_cast<std::ptrdiff_t>(sent_),
                numbers_.begin() + static_cast<std::ptrdiff_t>(end));
  // A failed send closes the connection; the next read then reports it.
  if (client_.SendTops(batch_, lineCount_)) sent_ = end;
}

namespace {

constexpr std::string_view kPipeliningRemark =
    "; the server had not announced PIPELINING and closed the connection after TOP commands sent ahead "
    "(TRAWLBOX_PIPELINING=announced sends them one at a time)";

bool ClosedByServer(const TPOP3Send& client) {
  const TNetFailure kind = client.LastFailure().Kind;
  return kind == TNetFailure::closed_by_peer || kind == TNetFailure::reset;
}

bool TimedOut(const TPOP3Send& client) { return client.LastFailure().Kind == TNetFailure::timed_out; }

}  // namespace

bool TTopWindow::ReadAhead() {
  const bool ok = client_.ReadTopReply();
  if (!ok && pipelining_.state != TPipelineProbe::TState::announced && ClosedByServer(client_))
    client_.RewordFailure(client_.FailureReason() + std::string(kPipeliningRemark));
  return ok;
}

THeadResult TTopWindow::ReadProbe(TMimeMess& mess) {
  const std::size_t first = read_;
  // Rewinding both cursors makes the first message be fetched again, even if its reply had
  // arrived; the next Read fetches the second.
  const auto giveUp = [&] {
    // No reply of the old connection may come on the new one: the two
    // commands go again, one at a time.
    pipelining_.state = TPipelineProbe::TState::sequential;
    sent_ = read_ = first;
    if (!pipelining_.reopen || !pipelining_.reopen()) return TakeMessageHead(client_, false, mess);
    const bool ok = client_.FetchTop(numbers_[first], lineCount_);
    sent_ = read_ = first + 1;
    return TakeMessageHead(client_, ok, mess);
  };
  const bool firstOk = ReadAhead();
  if (!firstOk && TimedOut(client_)) return giveUp();
  const THeadResult result = TakeMessageHead(client_, firstOk, mess);
  if (result.status == THeadStatus::connection_lost) return result;
  const bool secondOk = ReadAhead();
  if (!secondOk && TimedOut(client_)) return giveUp();
  // Parsed into its own message, so the first head in `mess` survives until the caller has it.
  held_ = TakeMessageHead(client_, secondOk, heldMess_);
  if (held_->status != THeadStatus::connection_lost) pipelining_.state = TPipelineProbe::TState::proven;
  read_ = first + 2;
  return result;
}

THeadResult TTopWindow::Read(TMimeMess& mess) {
  // This reply is already counted in `read_` and precedes anything Fill has sent since, so it must
  // be handed out before the connection is read.
  if (held_) {
    const THeadResult result = std::move(*held_);
    held_.reset();
    if (result.status != THeadStatus::connection_lost) {
      mess.ResetMessage();
      mess.Lines() = heldMess_.TakeLines();
      mess.ReadMessage();
    }
    window_ = std::min(window_ * 2, std::max<std::size_t>(1, numbers_.size()));
    return result;
  }
  // Only Fill's probe leaves two commands in flight while the state is untried.
  if (pipelining_.state == TPipelineProbe::TState::untried && sent_ == read_ + 2) return ReadProbe(mess);
  if (sent_ == read_) {
    // Nothing in flight: one command, and its reply.
    const bool ok = client_.FetchTop(numbers_[read_], lineCount_);
    ++sent_;
    ++read_;
    return TakeMessageHead(client_, ok, mess);
  }
  const bool ok = ReadAhead();
  ++read_;
  window_ = std::min(window_ * 2, std::max<std::size_t>(1, numbers_.size()));
  return TakeMessageHead(client_, ok, mess);
}

void TTopWindow::Drain() {
  held_.reset();
  while (read_ < sent_) {
    // Counted before the read, so a refused TOP still moves the loop on; only a lost connection
    // ends it early.
    ++read_;
    if (!client_.ReadTopReply() && client_.ConnectionLost()) return;
  }
}

}  // namespace trawlbox
