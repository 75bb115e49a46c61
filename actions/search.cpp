// The find action: every message of the UIDL list, its head read through
// the TOP window and tested against the criteria of the run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "actions/actions.h"
#include "actions/message_head.h"
#include "actions/pop_client.h"
#include "actions/run_cache.h"
#include "actions/search_match.h"
#include "actions/top_window.h"
#include "core/progress.h"
#include "core/quit.h"
#include "core/run_settings.h"
#include "core/std_streams.h"
#include "core/str_helpers.h"

namespace trawlbox {

void FindMessages() {
  const TRunSettings& rs = RunSettings;
  if (rs.verbose) TraceLine("Searching messages for match...");
  TMimeMess mess;
  TMessageReading reading;
  const TSearchCriteria criteria = TSearchCriteria::FromSettings(rs);
  const std::size_t count = MessageNumbers.size();
  const std::int32_t lineCount = TopLineCount(rs.maxSize);
  TRunCache cache(lineCount);
  std::vector<bool> cached;
  cache.BeginSearch(MessageUids, MessageSizes, cached);

  // Commands are sent ahead only to a server that announced it takes them.
  const bool pipelined = Pipelining();
  // A search of every message reads every head: its window starts full.
  const std::size_t firstWindow = rs.range == RunRange::range_all ? kWholeWindow : 1;
  // TOP goes only to the messages from `from` on that the cache lacks.
  std::optional<TTopWindow> tops;
  auto planTops = [&](std::size_t from) {
    std::vector<std::int32_t> numbers;
    for (std::size_t k = from; k < count; ++k)
      if (!cached[k]) numbers.push_back(str_to_int(MessageNumbers[k]));
    tops.emplace(*PopClient, std::move(numbers), lineCount, pipelined, firstWindow);
  };
  planTops(0);

  ProgressStart(count, rs.verbose);
  std::size_t found = 0;
  for (std::size_t i = 0; i < count; ++i) {
    tops->Fill();
    if (rs.verbose) TraceLine("Processing msg " + MessageNumbers[i] + " (" + MessageUids[i] + "): ");
    bool textRead = cached[i] && cache.Lookup(i, reading);
    if (!textRead) {
      if (cached[i]) {
        // The cache failed on a reading it listed: this head and every one
        // after it come from the server. Replies in flight are dropped and
        // asked for again in their turn.
        tops->Drain();
        std::fill(cached.begin() + static_cast<std::ptrdiff_t>(i), cached.end(), false);
        planTops(i);
        tops->Fill();
      }
      const bool topAccepted = tops->Read(mess);
      ReadHead(mess, reading);
      // A refused TOP says nothing lasting about the message.
      if (topAccepted && cache.Writing()) {
        ReadText(mess, reading);
        textRead = true;
        cache.Store(MessageUids[i], MessageSizes[i], reading);
      }
    }
    if (rs.verbose) TraceHead(reading.from, reading.to, reading.subject);

    TMatch verdict = TMatch::fails;
    switch (MatchHead(criteria, reading)) {
      case THeadMatch::matches: verdict = TMatch::matches; break;
      case THeadMatch::fails: verdict = TMatch::fails; break;
      case THeadMatch::needs_text:
        if (!textRead) ReadText(mess, reading);
        verdict = MatchText(criteria, reading);
        break;
    }
    if (verdict == TMatch::no_text_part && rs.verbose) TraceLine("  This msg has no Mime message part.");
    if (verdict == TMatch::matches) {
      ++found;
      if (rs.verbose) TraceLine("  MATCH FOUND.");
      // Written at once (unbuffered), so that a reader at the other end of a
      // pipe sees each UID while the search goes on.
      WriteResult(MessageUids[i] + "\n");
      if (rs.range == RunRange::range_first) break;
    }
    ProgressUpdate(i + 1, found);
  }
  tops->Drain();
  ProgressStop();
  // The listing was read whole: readings of UIDs it lacks are of messages
  // the server no longer has.
  cache.Finish(true);
  if (found == 0) QuitProgram(TExitCode::no_match);
}

}  // namespace trawlbox
