#include "actions/run_search.h"

namespace trawlbox {

namespace {

// The trace lines of the tool's own words.
constexpr TPrintable kPlain = TPrintable::terminal;

}  // namespace

TSearchOutcome RunSearch(const TSearchCriteria& criteria, const std::vector<TListedMessage>& listing,
                         TReadingSource& source, TResultSink& sink, const TSearchWatch& watch) {
  const TTrace& trace = watch.trace;
  TSearchOutcome outcome;
  auto fail = [&](TExitCode code, std::string reason) {
    outcome.failure = code;
    outcome.reason = std::move(reason);
    return outcome;
  };
  const TTextReader readText = [&](TMessageReading& r) { source.ReadText(r); };
  // Matches held back by the sink go out before the search may wait, so a
  // reader sees each one while the search goes on.
  auto flush = [&](bool waitComing) {
    std::string why = sink.Flush(waitComing);
    if (!why.empty()) fail(TExitCode::output_failed, std::move(why));
    return !outcome.Failed();
  };
  TMessageReading reading;
  for (const TListedMessage& message : listing) {
    // A verbose trace tells of each match as it is found: its UID goes with it.
    if (!flush(trace || !source.NextAtHand())) return outcome;
    if (trace) trace("Processing msg " + std::string(message.listed) + " (" + std::string(message.uid) + "): ", kPlain);
    THeadResult head = source.Next(reading);
    ++outcome.searched;
    if (head.status == THeadStatus::connection_lost) {
      // What was found before goes out; a failure to write it is the first.
      if (!flush(true)) return outcome;
      return fail(TExitCode::connection_lost, std::move(head.detail));
    }
    if (head.status != THeadStatus::read && outcome.firstUnread.empty()) outcome.firstUnread = head.detail;
    if (head.status == THeadStatus::refused) ++outcome.refused;
    if (head.status == THeadStatus::unreadable) {
      ++outcome.unreadable;
      if (trace) trace("  head not read: " + head.detail, kPlain);
    } else {
      const std::optional<TMatch> known = source.KnownVerdict();
      if (trace && !known) TraceHead(reading.from, reading.to, reading.subject, trace);
      const TMatch verdict = known ? *known : Match(criteria, reading, readText);
      if (verdict == TMatch::no_text_part && trace) trace("  This msg has no Mime message part.", kPlain);
      if (verdict == TMatch::matches) {
        ++outcome.matches;
        if (trace) trace("  MATCH FOUND.", kPlain);
        std::string why = sink.Add(message, reading);
        if (!why.empty()) return fail(TExitCode::output_failed, std::move(why));
        if (criteria.range == RunRange::range_first) break;
      }
    }
    if (watch.progress) watch.progress(outcome.searched, outcome.matches);
  }
  if (!flush(true)) return outcome;
  source.Stop();
  std::string why = sink.End();
  if (!why.empty()) return fail(TExitCode::output_failed, std::move(why));
  return outcome;
}

}  // namespace trawlbox
