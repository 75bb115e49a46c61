// The find loop in-process, as sequence tables: RunSearch with a scripted
// source and sink, and the mailbox source (cache first, then the TOP window)
// with a table for the cache and a window that logs what it is asked for.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "actions/reading_source.h"
#include "actions/run_search.h"
#include "core/run_settings.h"
#include "mime/mime_mess.h"
#include "text/string_list.h"

namespace trawlbox {
namespace {

using TLog = std::vector<std::string>;

// Messages 1..n listed in order, UIDs "u1".."un".
struct TListing {
  explicit TListing(int n) {
    for (int k = 1; k <= n; ++k) {
      numbers.push_back(std::to_string(k));
      uids.push_back("u" + std::to_string(k));
    }
    for (int k = 0; k < n; ++k) messages.push_back({numbers[k], k + 1, uids[k]});
  }
  TStringList numbers, uids;
  std::vector<TListedMessage> messages;
};

TSearchCriteria Criteria(const char* text, RunRange range = RunRange::range_all) {
  TRunSettings rs;
  rs.SearchStr = text;
  rs.range = range;
  return TSearchCriteria::FromSettings(rs);
}

// ---------------------------------------------------------------------------
// RunSearch against a scripted source and sink.

// One message as the scripted source yields it.
struct TScripted {
  THeadStatus status = THeadStatus::read;
  std::string subject;
  std::string text;     // one line; empty: no text part
  bool atHand = false;  // yielded without waiting on the server (stored)
};

class TScriptedSource final : public TReadingSource {
 public:
  TScriptedSource(std::vector<TScripted> script, TLog& log) : script_(std::move(script)), log_(log) {}
  THeadResult Next(TMessageReading& r) override {
    const TScripted& m = script_.at(next_++);
    log_.push_back("next " + std::to_string(next_));
    r = {};
    r.subject = m.subject;
    return {m.status, m.status == THeadStatus::read ? "" : "why " + std::to_string(next_)};
  }
  void ReadText(TMessageReading& r) override {
    const TScripted& m = script_.at(next_ - 1);
    log_.push_back("text " + std::to_string(next_));
    r.hasText = !m.text.empty();
    r.text = r.hasText ? TLineBlock{m.text} : TLineBlock{};
  }
  void Stop() override { log_.push_back("stop"); }
  bool NextAtHand() const override { return next_ < script_.size() && script_[next_].atHand; }

 private:
  std::vector<TScripted> script_;
  std::size_t next_ = 0;
  TLog& log_;
};

// Writes into the log; the add numbered `failAt` (from 1) fails. A holding
// sink keeps its adds back until a flush that must write them ("write u1
// u2"), which fails when it holds add `failAt`.
class TLogSink final : public TResultSink {
 public:
  TLogSink(TLog& log, std::size_t failAt = 0, bool holds = false) : log_(log), failAt_(failAt), holds_(holds) {}
  std::string Add(const TListedMessage& m, const TMessageReading&) override {
    if (holds_) {
      held_ += " " + std::string(m.uid);
      failHeld_ = failHeld_ || ++adds_ == failAt_;
      return {};
    }
    if (++adds_ == failAt_) return "No space left on device";
    log_.push_back("add " + std::string(m.uid));
    return {};
  }
  std::string Flush(bool waitComing) override {
    if (!waitComing || held_.empty()) return {};
    if (failHeld_) return "Broken pipe";
    log_.push_back("write" + std::exchange(held_, {}));
    return {};
  }
  std::string End() override {
    log_.push_back("end");
    return {};
  }

 private:
  TLog& log_;
  std::size_t failAt_;
  bool holds_;
  std::size_t adds_ = 0;
  std::string held_;
  bool failHeld_ = false;
};

struct TLoopRun {
  TSearchOutcome outcome;
  TLog log;
};

TLoopRun Loop(const TSearchCriteria& c, std::vector<TScripted> script, std::size_t sinkFailsAt = 0,
              bool sinkHolds = false) {
  TLoopRun run;
  const TListing listing(static_cast<int>(script.size()));
  TScriptedSource source(std::move(script), run.log);
  TLogSink sink(run.log, sinkFailsAt, sinkHolds);
  TSearchWatch watch;
  watch.progress = [&](std::size_t searched, std::size_t found) {
    run.log.push_back("progress " + std::to_string(searched) + "/" + std::to_string(found));
  };
  run.outcome = RunSearch(c, listing.messages, source, sink, watch);
  return run;
}

const std::vector<TScripted> kFour = {
    {THeadStatus::read, "needle in the subject", ""},
    {THeadStatus::read, "hay", "hay only"},
    {THeadStatus::read, "hay", "a needle in the text"},
    {THeadStatus::read, "hay", ""},
};

TEST(RunSearch, ReadsTheTextOnlyWhenTheHeadCannotDecide) {
  const TLoopRun all = Loop(Criteria("needle"), kFour);
  EXPECT_EQ(all.log, (TLog{"next 1", "add u1", "progress 1/1", "next 2", "text 2", "progress 2/1", "next 3", "text 3",
                           "add u3", "progress 3/2", "next 4", "text 4", "progress 4/2", "stop", "end"}));
  EXPECT_EQ(all.outcome.matches, 2u);
  EXPECT_EQ(all.outcome.searched, 4u);
  EXPECT_FALSE(all.outcome.Failed());

  // Range first: the search stops at the first match (no progress for it)
  // and the source drains what is in flight.
  const TLoopRun first = Loop(Criteria("text", RunRange::range_first), kFour);
  EXPECT_EQ(first.log, (TLog{"next 1", "text 1", "progress 1/0", "next 2", "text 2", "progress 2/0", "next 3", "text 3",
                             "add u3", "stop", "end"}));
  EXPECT_EQ(first.outcome.matches, 1u);
}

TEST(RunSearch, NoMatchIsNoFailure) {
  const TLoopRun none = Loop(Criteria("absent"), kFour);
  EXPECT_EQ(none.outcome.matches, 0u);
  EXPECT_FALSE(none.outcome.Failed());
  EXPECT_EQ(none.log.back(), "end");
  const TLoopRun empty = Loop(Criteria("absent"), {});
  EXPECT_EQ(empty.log, (TLog{"stop", "end"}));
}

TEST(RunSearch, LostConnectionAtEachPositionEndsAtOnceAfterTheOutputBeforeIt) {
  // Every message matches by its subject; the connection breaks at `lost`.
  for (std::size_t lost = 0; lost < 4; ++lost) {
    std::vector<TScripted> script(4, {THeadStatus::read, "needle", ""});
    script[lost].status = THeadStatus::connection_lost;
    const TLoopRun run = Loop(Criteria("needle"), script);
    TLog want;
    for (std::size_t k = 0; k < lost; ++k) {
      const std::string n = std::to_string(k + 1);
      want.insert(want.end(), {"next " + n, "add u" + n, "progress " + n + "/" + n});
    }
    want.push_back("next " + std::to_string(lost + 1));  // no stop, no end: the run ends without QUIT
    EXPECT_EQ(run.log, want) << lost;
    EXPECT_EQ(run.outcome.failure, TExitCode::connection_lost) << lost;
    EXPECT_EQ(run.outcome.reason, "why " + std::to_string(lost + 1));
    EXPECT_EQ(run.outcome.matches, lost);
  }
}

TEST(RunSearch, FailedOutputEndsTheSearch) {
  const TLoopRun run = Loop(Criteria("needle"), kFour, /*sinkFailsAt=*/2);
  EXPECT_EQ(run.log,
            (TLog{"next 1", "add u1", "progress 1/1", "next 2", "text 2", "progress 2/1", "next 3", "text 3"}));
  EXPECT_EQ(run.outcome.failure, TExitCode::output_failed);
  EXPECT_EQ(run.outcome.reason, "No space left on device");
}

// Matches may be held back only while the readings are at hand: before a
// reading that may wait on the server, at the end and before a lost
// connection ends the search, all of them are written.
TEST(RunSearch, HeldMatchesAreWrittenBeforeTheSearchMayWait) {
  const std::vector<TScripted> script = {
      {THeadStatus::read, "needle", "", true},
      {THeadStatus::read, "needle", "", true},
      {THeadStatus::read, "hay", "hay", false},
      {THeadStatus::read, "needle", "", true},
  };
  const TLoopRun run = Loop(Criteria("needle"), script, 0, /*sinkHolds=*/true);
  EXPECT_EQ(run.log, (TLog{"next 1", "progress 1/1", "next 2", "progress 2/2", "write u1 u2", "next 3", "text 3",
                           "progress 3/2", "next 4", "progress 4/3", "write u4", "stop", "end"}));

  std::vector<TScripted> lost = script;
  lost[2].status = THeadStatus::connection_lost;
  lost[1].atHand = false;
  const TLoopRun cut = Loop(Criteria("needle"), lost, 0, true);
  EXPECT_EQ(cut.log, (TLog{"next 1", "progress 1/1", "write u1", "next 2", "progress 2/2", "write u2", "next 3"}));
  EXPECT_EQ(cut.outcome.failure, TExitCode::connection_lost);

  // A write that fails ends the search as a failed add would, before the
  // next message; so does one that fails at the end.
  const TLoopRun failed = Loop(Criteria("needle"), script, 2, true);
  EXPECT_EQ(failed.log, (TLog{"next 1", "progress 1/1", "next 2", "progress 2/2"}));
  EXPECT_EQ(failed.outcome.failure, TExitCode::output_failed);
  EXPECT_EQ(failed.outcome.reason, "Broken pipe");
  const TLoopRun failedAtEnd = Loop(Criteria("needle"), script, 3, true);
  EXPECT_EQ(failedAtEnd.log.back(), "progress 4/3");
  EXPECT_EQ(failedAtEnd.outcome.failure, TExitCode::output_failed);
}

TEST(RunSearch, RefusedHeadIsSearchedAndUnreadableSkipped) {
  const std::vector<TScripted> script = {
      {THeadStatus::unreadable, "needle", "needle"},
      {THeadStatus::refused, "", ""},
      {THeadStatus::read, "needle", ""},
  };
  // A refused head reads as an empty message: only empty criteria match it.
  const TLoopRun run = Loop(Criteria("needle"), script);
  EXPECT_EQ(run.log, (TLog{"next 1", "progress 1/0", "next 2", "text 2", "progress 2/0", "next 3", "add u3",
                           "progress 3/1", "stop", "end"}));
  EXPECT_EQ(run.outcome.unreadable, 1u);
  EXPECT_EQ(run.outcome.refused, 1u);
  EXPECT_EQ(run.outcome.firstUnread, "why 1");
  EXPECT_EQ(run.outcome.searched, 3u);
  EXPECT_EQ(Loop(Criteria(""), script).outcome.matches, 2u);
}

TEST(RunSearch, TraceLines) {
  const TListing listing(3);
  TLog log, trace;
  TScriptedSource source(
      {{THeadStatus::read, "hay\r\nhay", ""}, {THeadStatus::unreadable, "", ""}, {THeadStatus::read, "needle", ""}},
      log);
  TLogSink sink(log);
  TSearchWatch watch;
  watch.trace = [&](std::string_view line, TPrintable) { trace.emplace_back(line); };
  RunSearch(Criteria("needle"), listing.messages, source, sink, watch);
  EXPECT_EQ(trace, (TLog{"Processing msg 1 (u1): ", "  from:       ", "  to:         ", "  subject:    hay  hay",
                         "  This msg has no Mime message part.", "Processing msg 2 (u2): ", "  head not read: why 2",
                         "Processing msg 3 (u3): ", "  from:       ", "  to:         ", "  subject:    needle",
                         "  MATCH FOUND."}));
}

// ---------------------------------------------------------------------------
// The mailbox source: a table for the cache, a window that logs.

// What the server holds: message n reads "Subject: s<n>" with the body
// "needle <n>", unless refused or lost.
struct TServer {
  std::set<std::int32_t> refused, lost;
  TLog* log = nullptr;
};

class TLoggedWindow final : public THeadWindow {
 public:
  TLoggedWindow(const TServer& server, std::vector<std::int32_t> numbers) : server_(server), numbers_(numbers) {
    std::string plan = "plan";
    for (std::int32_t n : numbers_) plan += " " + std::to_string(n);
    server_.log->push_back(plan);
  }
  void Fill() override {}
  THeadResult Read(TMimeMess& mess) override {
    const std::int32_t n = numbers_.at(read_++);
    server_.log->push_back("TOP " + std::to_string(n));
    if (server_.lost.count(n)) return {THeadStatus::connection_lost, "gone"};
    mess.ResetMessage();
    if (server_.refused.count(n)) return {THeadStatus::refused, "-ERR no"};
    SplitLines("Subject: s" + std::to_string(n) + "\n\nneedle " + std::to_string(n) + "\n", mess.Lines());
    mess.ReadMessage();
    return {};
  }
  void Drain() override {
    if (read_ < numbers_.size()) server_.log->push_back("drain");
  }

 private:
  const TServer& server_;
  std::vector<std::int32_t> numbers_;
  std::size_t read_ = 0;
};

// Holds readings of the listed positions in `cached`; the lookup of
// position `failAt` fails (and the store reads nothing after it, unless it
// `readsOn`: it refused that one reading only).
class TTableStore final : public TReadingStore {
 public:
  TTableStore(std::set<std::size_t> cached, TLog& log, std::size_t failAt = SIZE_MAX, bool writing = true,
              bool readsOn = false)
      : cached_(std::move(cached)), log_(log), failAt_(failAt), writing_(writing), readsOn_(readsOn) {}
  void BeginSearch(const TStringList& uids, const std::vector<std::int64_t>&, std::vector<bool>& cached) override {
    cached.assign(uids.size(), false);
    for (std::size_t i : cached_) cached.at(i) = true;
  }
  bool Lookup(std::size_t i, TMessageReading& r, bool) override {
    if (readsOn_ ? i == failAt_ : i >= failAt_) return false;
    log_.push_back("cache " + std::to_string(i + 1));
    r = {};
    r.subject = "s" + std::to_string(i + 1);
    r.hasText = true;
    r.text = {"needle " + std::to_string(i + 1)};
    return true;
  }
  std::optional<TMatch> Verdict(std::size_t i) const override {
    const auto v = verdicts.find(i);
    if (v == verdicts.end()) return std::nullopt;
    return v->second;
  }
  bool Reading() const override { return readsOn_; }
  bool Writing() const override { return writing_; }
  void Store(std::string_view uid, std::int64_t, TMessageReading& r) override {
    log_.push_back("store " + std::string(uid) + " " + (r.hasText ? std::string(r.text.front()) : "-"));
  }

  std::map<std::size_t, TMatch> verdicts;  // judged ahead, by position

 private:
  std::set<std::size_t> cached_;
  TLog& log_;
  std::size_t failAt_;
  bool writing_;
  bool readsOn_;
};

struct TSourceRun {
  TSearchOutcome outcome;
  TLog log;
};

TSourceRun SourceRun(int count, TServer server, std::set<std::size_t> cached, std::size_t failAt = SIZE_MAX,
                     const TSearchCriteria& c = Criteria("needle"), bool writing = true, bool readsOn = false) {
  TSourceRun run;
  server.log = &run.log;
  const TListing listing(count);
  TTableStore store(std::move(cached), run.log, failAt, writing, readsOn);
  TMailboxSource source(listing.messages, listing.uids, {}, store, [&](std::vector<std::int32_t> numbers) {
    return std::make_unique<TLoggedWindow>(server, std::move(numbers));
  });
  TLogSink sink(run.log);
  run.outcome = RunSearch(c, listing.messages, source, sink);
  return run;
}

TEST(MailboxSource, CacheFailureAtEachPositionSendsTheRestAgainInTurn) {
  // Five messages, the cache holds 1, 2 and 4 (positions 0, 1, 3).
  const struct {
    std::size_t failAt;
    TLog log;
  } cases[] = {
      {0,
       {"plan 3 5", "drain", "plan 1 2 3 4 5", "TOP 1", "store u1 needle 1", "add u1", "TOP 2", "store u2 needle 2",
        "add u2", "TOP 3", "store u3 needle 3", "add u3", "TOP 4", "store u4 needle 4", "add u4", "TOP 5",
        "store u5 needle 5", "add u5", "end"}},
      {1,
       {"plan 3 5", "cache 1", "add u1", "drain", "plan 2 3 4 5", "TOP 2", "store u2 needle 2", "add u2", "TOP 3",
        "store u3 needle 3", "add u3", "TOP 4", "store u4 needle 4", "add u4", "TOP 5", "store u5 needle 5", "add u5",
        "end"}},
      // After TOP 3 was read, the window still owes TOP 5: dropped, asked again.
      {3,
       {"plan 3 5", "cache 1", "add u1", "cache 2", "add u2", "TOP 3", "store u3 needle 3", "add u3", "drain",
        "plan 4 5", "TOP 4", "store u4 needle 4", "add u4", "TOP 5", "store u5 needle 5", "add u5", "end"}},
      // A failure after the last cached position changes nothing.
      {4,
       {"plan 3 5", "cache 1", "add u1", "cache 2", "add u2", "TOP 3", "store u3 needle 3", "add u3", "cache 4",
        "add u4", "TOP 5", "store u5 needle 5", "add u5", "end"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SourceRun(5, {}, {0, 1, 3}, c.failAt).log, c.log) << c.failAt;
}

TEST(MailboxSource, ReadingRefusedByTheStoreComesFromTheServerAlone) {
  // The store refuses the reading of message 2 (one past its bounds) and
  // reads on: message 2 gets its TOP in its turn, message 4 still comes
  // from the store.
  EXPECT_EQ(
      SourceRun(5, {}, {0, 1, 3}, 1, Criteria("needle"), true, /*readsOn=*/true).log,
      (TLog{"plan 3 5", "cache 1", "add u1", "drain", "plan 2 3 5", "TOP 2", "store u2 needle 2", "add u2", "TOP 3",
            "store u3 needle 3", "add u3", "cache 4", "add u4", "TOP 5", "store u5 needle 5", "add u5", "end"}));
}

TEST(MailboxSource, ReadingsJudgedAheadAreLookedUpOnlyWhenTheSinkReadsThem) {
  // Every stored reading holds the needle, but the store judged position 0
  // to fail and position 2 to have no text part: their verdicts stand, and
  // neither is looked up. The match judged at position 1 is looked up for
  // a sink that reads matches, not for one that takes their UIDs alone;
  // position 3 was not judged.
  for (const bool matchesRead : {true, false}) {
    SCOPED_TRACE(matchesRead);
    TLog log;
    const TListing listing(5);
    TTableStore store({0, 1, 2, 3}, log);
    store.verdicts = {{0, TMatch::fails}, {1, TMatch::matches}, {2, TMatch::no_text_part}};
    TServer server;
    server.log = &log;
    TMailboxSource source(
        listing.messages, listing.uids, {}, store,
        [&](std::vector<std::int32_t> numbers) { return std::make_unique<TLoggedWindow>(server, std::move(numbers)); },
        true, matchesRead);
    TLogSink sink(log);
    const TSearchOutcome outcome = RunSearch(Criteria("needle"), listing.messages, source, sink);
    TLog want = {"plan 5", "cache 2", "add u2", "cache 4", "add u4", "TOP 5", "store u5 needle 5", "add u5", "end"};
    if (!matchesRead) want.erase(want.begin() + 1);
    EXPECT_EQ(log, want);
    EXPECT_EQ(outcome.matches, 3u);
    EXPECT_EQ(outcome.searched, 5u);
  }
}

TEST(MailboxSource, RangeFirstDrainsWhatIsInFlight) {
  const TSourceRun run = SourceRun(4, {}, {}, SIZE_MAX, Criteria("s2", RunRange::range_first));
  EXPECT_EQ(run.log, (TLog{"plan 1 2 3 4", "TOP 1", "store u1 needle 1", "TOP 2", "store u2 needle 2", "add u2",
                           "drain", "end"}));
}

TEST(MailboxSource, RefusedTopIsNeverStored) {
  TServer server;
  server.refused = {2};
  EXPECT_EQ(SourceRun(3, server, {}).log, (TLog{"plan 1 2 3", "TOP 1", "store u1 needle 1", "add u1", "TOP 2", "TOP 3",
                                                "store u3 needle 3", "add u3", "end"}));
  // Not writing: nothing stored, and the text is read only when needed.
  const TSourceRun quiet = SourceRun(3, server, {}, SIZE_MAX, Criteria("needle"), /*writing=*/false);
  EXPECT_EQ(quiet.log, (TLog{"plan 1 2 3", "TOP 1", "add u1", "TOP 2", "TOP 3", "add u3", "end"}));
  EXPECT_EQ(quiet.outcome.matches, 2u);
}

TEST(MailboxSource, LostConnectionIsAValue) {
  for (std::int32_t lost = 1; lost <= 3; ++lost) {
    TServer server;
    server.lost = {lost};
    const TSourceRun run = SourceRun(3, server, {});
    EXPECT_EQ(run.outcome.failure, TExitCode::connection_lost) << lost;
    EXPECT_EQ(run.outcome.reason, "gone");
    EXPECT_EQ(run.outcome.matches, static_cast<std::size_t>(lost - 1));
    EXPECT_EQ(run.log.back(), "TOP " + std::to_string(lost));
  }
}

}  // namespace
}  // namespace trawlbox
