// The find action: every message of the UIDL list, its head read through
// the TOP window and tested against the criteria of the run.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "actions/actions.h"
#include "actions/message_head.h"
#include "actions/pop_client.h"
#include "actions/search_match.h"
#include "actions/top_window.h"
#include "core/quit.h"
#include "core/run_settings.h"
#include "core/std_streams.h"
#include "core/str_helpers.h"

namespace trawlbox {

namespace {

#ifdef TRAWLBOX_NO_PIPELINING
constexpr bool kPipeliningBuilt = false;
#else
constexpr bool kPipeliningBuilt = true;
#endif

}  // namespace

void FindMessages() {
  const TRunSettings& rs = RunSettings;
  if (rs.verbose) TraceLine("Searching messages for match...");
  TMimeMess mess;
  TMessageReading reading;
  const TSearchCriteria criteria = TSearchCriteria::FromSettings(rs);
  bool matched = false;
  std::vector<std::int32_t> numbers;
  numbers.reserve(MessageNumbers.size());
  for (const std::string& n : MessageNumbers) numbers.push_back(str_to_int(n));
  // Commands are sent ahead only to a server that announced it takes them.
  const bool pipelined = kPipeliningBuilt && PopClient->HasCapability("PIPELINING");
  TTopWindow tops(*PopClient, std::move(numbers), TopLineCount(rs.maxSize), pipelined);

  for (std::size_t i = 0; i < MessageNumbers.size(); ++i) {
    tops.Fill();
    if (rs.verbose) TraceLine("Processing msg " + MessageNumbers[i] + " (" + MessageUids[i] + "): ");
    tops.Read(mess);
    ReadHead(mess, reading);
    if (rs.verbose) TraceHead(reading.from, reading.to, reading.subject);

    TMatch verdict = TMatch::fails;
    switch (MatchHead(criteria, reading)) {
      case THeadMatch::matches: verdict = TMatch::matches; break;
      case THeadMatch::fails: verdict = TMatch::fails; break;
      case THeadMatch::needs_text:
        ReadText(mess, reading);
        verdict = MatchText(criteria, reading);
        break;
    }
    if (verdict == TMatch::no_text_part && rs.verbose) TraceLine("  This msg has no Mime message part.");
    if (verdict != TMatch::matches) continue;

    matched = true;
    if (rs.verbose) TraceLine("  MATCH FOUND.");
    // Written at once (unbuffered), so that a reader at the other end of a
    // pipe sees each UID while the search goes on.
    WriteResult(MessageUids[i] + "\n");
    if (rs.range == RunRange::range_first) break;
  }
  tops.Drain();
  if (!matched) QuitProgram(1);
}

}  // namespace trawlbox
