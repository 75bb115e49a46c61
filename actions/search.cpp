// The find action: the parts of RunSearch built from the run's settings and
// lists, and the end of the run by its outcome.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "actions/actions.h"
#include "actions/message_head.h"
#include "actions/pop_client.h"
#include "actions/reading_source.h"
#include "actions/result_records.h"
#include "actions/run_cache.h"
#include "actions/run_search.h"
#include "actions/top_window.h"
#include "core/progress.h"
#include "core/quit.h"
#include "core/run_settings.h"
#include "core/std_streams.h"

namespace trawlbox {

namespace {

// The UID of each match on a line of standard output. Matches read from
// the cache one after another go out together; before the search waits on
// the server, all of them are out, so that a reader at the other end of a
// pipe sees each UID while the search goes on.
class TUidLines final : public TResultSink {
 public:
  std::string Add(const TListedMessage& message, const TMessageReading&) override {
    line_.assign(message.uid);
    line_ += '\n';
    return out_.Add(line_);
  }
  std::string Flush(bool waitComing) override { return out_.Flush(waitComing); }

 private:
  THeldResults out_;
  std::string line_;
};

// The record of each match in the form --out asks for (result_records.h),
// written as TUidLines writes a UID. The header values are shown with
// their bidirectional controls visible on a terminal.
class TRecordLines final : public TResultSink {
 public:
  TRecordLines(const TSearchCriteria& criteria, RunOut form) : criteria_(criteria), form_(form) {}
  std::string Add(const TListedMessage& message, const TMessageReading& r) override {
    const TRecordMessage m{message.uid, message.number};
    const std::string record =
        form_ == RunOut::out_tsv ? TsvRecord(m, r) : JsonRecord(m, r, ExplainMatch(criteria_, r));
    return out_.Add(record, TPrintable::terminal_header);
  }
  std::string Flush(bool waitComing) override { return out_.Flush(waitComing); }

 private:
  const TSearchCriteria& criteria_;
  RunOut form_;
  THeldResults out_;
};

// For a search without a match that could not read some heads (TOP
// refused, a reply over a limit): how many of how many, and why the first
// was not read. Empty when every head was read.
std::string UnreadHeads(const TSearchOutcome& outcome, std::int32_t lineCount, std::int32_t maxSize) {
  const std::size_t unread = outcome.refused + outcome.unreadable;
  if (unread == 0) return {};
  std::string reason = "could not read " + std::to_string(unread) + " of " + std::to_string(outcome.searched) +
                       " message heads; the first: " + outcome.firstUnread;
  if (lineCount < 0) {
    reason += " (--maxsize " + std::to_string(maxSize) + " asks TOP for " + std::to_string(lineCount) + " lines)";
  }
  return reason;
}

// The criteria of the run's find, parsed once.
const TSearchCriteria& FindCriteria() {
  static const TSearchCriteria criteria = TSearchCriteria::FromSettings(RunSettings);
  return criteria;
}

// The TOP line count of the find: a query that reads no body line (dates,
// sizes, header fields) fetches heads alone.
std::int32_t FindLineCount() {
  const TSearchCriteria& criteria = FindCriteria();
  return criteria.query && !criteria.NeedsBodyLines() ? 0 : TopLineCount(RunSettings.maxSize);
}

// Whether the find reads every header field and the parts: only for what
// reads them, a query or a record form (a head read from the server gets
// them for the cache too: TMailboxSource).
bool FindAllFields() { return FindCriteria().query || RunSettings.out != RunOut::out_uid; }

std::unique_ptr<TRunCache> findCache;

}  // namespace

bool SizesNeeded() {
  const TRunSettings& rs = RunSettings;
  if (rs.action != RunAction::find_action) return false;
  if (CacheRequested() || rs.out != RunOut::out_uid) return true;
  const TSearchCriteria& criteria = FindCriteria();
  return criteria.query && criteria.query->NeedsSize();
}

TRunCache& FindCache(std::string_view serverKey) {
  if (!findCache || findCache->ServerKey() != serverKey) {
    if (findCache) findCache->Close(false);
    TTrace trace;
    if (RunSettings.verbose) trace = TraceLine;
    findCache = std::make_unique<TRunCache>(RunSettings.cacheDir,
                                            MailboxCacheKey(RunSettings, serverKey, FindLineCount()), std::move(trace));
    // The stored readings are judged while the listing is awaited, unless
    // a verbose trace shows each head as the search meets it.
    if (!RunSettings.verbose) findCache->JudgeBy(&FindCriteria(), FindAllFields());
  }
  return *findCache;
}

void FindMessages() {
  const TRunSettings& rs = RunSettings;
  TSearchWatch watch;
  if (rs.verbose) watch.trace = TraceLine;
  if (rs.verbose) TraceLine("Searching messages for match...");
  const TSearchCriteria& criteria = FindCriteria();
  std::vector<TListedMessage> listing;
  listing.reserve(MessageNumbers.size());
  for (std::size_t i = 0; i < MessageNumbers.size(); ++i) listing.push_back(ListedMessage(i));
  const std::int32_t lineCount = FindLineCount();
  TRunCache& cache = FindCache(PopClient->Sock().PeerKeyDigest());
  cache.ReportOpen();

  // Commands are sent ahead to a server that announced it takes them, and
  // to one that proves it does.
  TPipelineProbe pipelining;
  if (Pipelining()) pipelining.state = TPipelineProbe::TState::announced;
  else if (MayProbePipelining()) pipelining.state = TPipelineProbe::TState::untried;
  pipelining.reopen = ReopenMailbox;
  // A search of every message reads every head: its window starts full.
  const std::size_t firstWindow = rs.range == RunRange::range_all ? kWholeWindow : 1;
  const bool allFields = FindAllFields();
  TMailboxSource source(
      listing, MessageUids, MessageSizes, cache,
      [&](std::vector<std::int32_t> numbers) {
        return std::make_unique<TTopWindow>(*PopClient, std::move(numbers), lineCount, pipelining, firstWindow);
      },
      allFields, /*matchesRead=*/rs.out != RunOut::out_uid);

  ProgressStart(listing.size(), rs.verbose);
  watch.progress = ProgressUpdate;
  TUidLines uids;
  TRecordLines records(criteria, rs.out);
  TResultSink& sink = rs.out == RunOut::out_uid ? static_cast<TResultSink&>(uids) : records;
  const TSearchOutcome outcome = RunSearch(criteria, listing, source, sink, watch);
  ProgressStop();
  // The listing was read whole: readings of UIDs it lacks are of messages
  // the server no longer has. The cache is closed on every road, as the
  // exit routine leaves it as it is.
  cache.Close(true);
  // A lost connection ends the run at once, without QUIT.
  if (outcome.Failed()) QuitWithReason(outcome.failure, outcome.reason);
  if (outcome.matches == 0) QuitWithReason(TExitCode::no_match, UnreadHeads(outcome, lineCount, rs.maxSize));
}

}  // namespace trawlbox
