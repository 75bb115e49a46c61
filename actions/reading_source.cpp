/*
 * Serves a search the listed messages in order, each from the store or from a TOP reply. The
 * constructor asks the store what it holds and plans a window for the rest; Next then steps
 * through both by next_ and cached_. ReadText completes the reading Next gave last, so it must run
 * before the following Next.
 */
#include "actions/reading_source.h"

#include <algorithm>
#include <utility>

namespace trawlbox {

namespace {

// The size LIST gave, which no stored or parsed reading knows.
void SetSize(const TListedMessage& m, TMessageReading& r) {
  if (m.size != kSizeUnknown) r.size = m.size;
  else r.size.reset();
}

}  // namespace

TMailboxSource::TMailboxSource(const std::vector<TListedMessage>& listing, const TStringList& uids,
                               const std::vector<std::int64_t>& sizes, TReadingStore& store, THeadWindowPlan plan,
                               bool allFields, bool matchesRead)
    : listing_(listing), store_(store), plan_(std::move(plan)), allFields_(allFields), matchesRead_(matchesRead) {
  store_.BeginSearch(uids, sizes, cached_);
  cached_.resize(listing_.size(), false);
  Plan(0);
}

void TMailboxSource::Plan(std::size_t from) {
  std::vector<std::int32_t> numbers;
  for (std::size_t k = from; k < listing_.size(); ++k)
    if (!cached_[k]) numbers.push_back(listing_[k].number);
  window_ = plan_(std::move(numbers));
}

THeadResult TMailboxSource::Next(TMessageReading& r) {
  const std::size_t i = next_++;
  window_->Fill();
  known_.reset();
  if (cached_[i]) {
    const std::optional<TMatch> verdict = store_.Verdict(i);
    // A stored match still goes on to Lookup when the sink reads its fields.
    if (verdict && (*verdict != TMatch::matches || !matchesRead_)) {
      known_ = verdict;
      textRead_ = true;
      return {};
    }
  }
  textRead_ = cached_[i] && store_.Lookup(i, r, allFields_);
  SetSize(listing_[i], r);
  if (textRead_) return {};
  if (cached_[i]) {
    // The store failed on a reading it listed: that message, and unless
    // the store reads on every one after it, come from the server.
    window_->Drain();
    // With five held messages and a failure at index 2, this clears only 2 if the store still
    // reads, else 2 to 4. Plan must follow, as it picks numbers by these flags.
    if (store_.Reading()) cached_[i] = false;
    else std::fill(cached_.begin() + static_cast<std::ptrdiff_t>(i), cached_.end(), false);
    Plan(i);
    window_->Fill();
  }
  THeadResult head = window_->Read(mess_);
  if (head.status == THeadStatus::read || head.status == THeadStatus::refused) {
    ReadHead(mess_, r, allFields_ || store_.Writing());
    SetSize(listing_[i], r);
  }
  if (head.status == THeadStatus::read && store_.Writing()) {
    ReadText(r);
    store_.Store(listing_[i].uid, listing_[i].size, r);
  }
  return head;
}

void TMailboxSource::ReadText(TMessageReading& r) {
  // After a stored reading, mess_ holds no head of that message, so parsing it would give r the
  // wrong text.
  if (textRead_) return;
  trawlbox::ReadText(mess_, r);
  textRead_ = true;
}

void TMailboxSource::Stop() { window_->Drain(); }

}  // namespace trawlbox
