// The source of readings of a find on a mailbox: each message's reading from
// the head cache when it holds one, else from the TOP window, in the order
// of the listing.
//
// TOP goes only to the messages the cache lacks. When the cache fails on a
// reading it listed, that message and every one after it come from the
// server (only that message when the cache still reads: it refused one
// reading of its own): the replies in flight are read and dropped, and a new
// window is planned from that message on, so each message gets its TOP in
// its turn.
// A head read from the server whose TOP was accepted is stored, its text
// read for the store; a refused TOP says nothing lasting and is never
// stored. Nothing here ends the process: a lost connection is a value that
// the search returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "actions/message_head.h"
#include "actions/run_cache.h"
#include "actions/run_search.h"
#include "actions/top_window.h"
#include "mime/mime_mess.h"
#include "text/string_list.h"

namespace trawlbox {

class TMailboxSource final : public TReadingSource {
 public:
  // `uids` and `sizes` are the UIDs and LIST sizes of `listing` in its
  // order (the store looks them up by position; `sizes` is empty when LIST
  // gave none); `plan` makes the TOP window for a list of message numbers.
  // Asks the store which readings it holds and plans the first window.
  // `store` and the lists must outlive the source.
  // With `allFields` false, a head read from the server gets only the fields
  // the criteria read (From, To, Cc, Subject) unless the store keeps it: no
  // other header field, no parts (no query and no record form asks for
  // them); nor does a stored reading. With `matchesRead` false the sink
  // reads nothing of a match but its UID: a stored reading judged to match
  // is then not looked up either.
  TMailboxSource(const std::vector<TListedMessage>& listing, const TStringList& uids,
                 const std::vector<std::int64_t>& sizes, TReadingStore& store, THeadWindowPlan plan,
                 bool allFields = true, bool matchesRead = true);

  THeadResult Next(TMessageReading& r) override;
  void ReadText(TMessageReading& r) override;
  void Stop() override;
  bool NextAtHand() const override { return next_ < cached_.size() && cached_[next_]; }
  // The store's verdict on a stored reading, when it judged it ahead and
  // found no match, or a match that the sink does not read: the reading is
  // then not looked up.
  std::optional<TMatch> KnownVerdict() const override { return known_; }

 private:
  // A window for the messages from `from` on that the store lacks.
  void Plan(std::size_t from);

  const std::vector<TListedMessage>& listing_;
  TReadingStore& store_;
  THeadWindowPlan plan_;
  std::unique_ptr<THeadWindow> window_;
  std::vector<bool> cached_;
  std::size_t next_ = 0;
  bool allFields_;
  bool matchesRead_;
  TMimeMess mess_;               // the head last read from the server
  bool textRead_ = false;        // whether the last reading has its text
  std::optional<TMatch> known_;  // the verdict on the last message, when judged
};

}  // namespace trawlbox
