// The opt-in head cache: what a search has read of each message (the decoded
// From, the To list, Subject and the first text part's decoded lines),
// kept in one SQLite database so that a later search reads only the
// messages it has not seen.
//
// Readings are keyed by server, port, user, UID and TOP line count. The
// database lives in a folder of the user's choice as heads.db (mode 0600,
// the folder made 0700 when missing), in write-ahead-log mode with a busy
// time-out, so that two runs at once stay correct. It carries a format
// version and the caller's decoding version; a database with other versions
// is emptied when opened.
//
// The cache never fails its caller: every failure (cannot open, locked too
// long, corrupt, full) is kept as a value, the cache stops reading or
// writing, and the caller goes on without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "text/string_list.h"

struct sqlite3;
struct sqlite3_stmt;

namespace trawlbox {

// One stored reading of a message head.
struct THeadReading {
  std::string From;
  TStringList ToList;
  std::string Subject;
  bool TextPartFound = false;
  TStringList TextLines;  // the first text part, decoded, one entry a line
};

// Which mailbox and TOP size the readings belong to.
struct THeadCacheKey {
  std::string server;
  std::int32_t port = 0;
  std::string user;
  std::int32_t topLines = 0;
};

// The database file inside the cache folder.
inline constexpr std::string_view kHeadCacheFile = "heads.db";

// Bumped whenever the layout of the database changes.
inline constexpr std::int32_t kHeadCacheFormat = 1;

// How long a run waits for another run's write to finish: long enough for
// any batch of ours, short enough that a stuck holder costs a person little.
inline constexpr int kHeadCacheBusyMs = 3000;

// Readings kept in memory before they are written in one transaction: one
// transaction per message would make a cold cache far slower than none.
inline constexpr std::size_t kHeadCacheBatch = 256;

// Per-cache settings; tests make them small.
struct THeadCacheLimits {
  int busyMs = kHeadCacheBusyMs;
  std::size_t batch = kHeadCacheBatch;
  std::int64_t maxPages = 0;  // 0: SQLite's own limit (tests fill the disk with it)
};

enum class TCacheFault : std::uint8_t {
  none,
  cannot_open,  // folder or file cannot be made, opened or used
  locked,       // another run held the database longer than the busy time-out
  corrupt,      // not a database, a damaged page or a reading that does not parse
  full,         // the disk or the page limit is full
  failed,       // any other SQLite error
};

struct TCacheFailure {
  TCacheFault kind = TCacheFault::none;
  std::string text;  // one line: what failed, with the file name and SQLite's text
};

class THeadCache {
 public:
  // Opens (creating the folder and the file when missing) the cache in
  // `dir` for `key`. Null when it cannot be used; `why` says why.
  static std::unique_ptr<THeadCache> Open(std::string_view dir, const THeadCacheKey& key,
                                          std::string_view decodingVersion, TCacheFailure& why,
                                          const THeadCacheLimits& limits = {});
  ~THeadCache();
  THeadCache(const THeadCache&) = delete;
  THeadCache& operator=(const THeadCache&) = delete;

  // Starts a search over the mailbox's listed UIDs: takes a snapshot of the
  // database (so readings found now stay readable, whatever another run
  // deletes meanwhile) and sets cached[i] for each UID the cache holds at
  // this TOP line count. It also notes the stored UIDs the list lacks, for
  // Finish. False (cached all false) when the cache cannot be read.
  bool BeginSearch(const TStringList& uids, std::vector<bool>& cached);

  // The reading of uids[i] of BeginSearch, for an i marked cached. False
  // when it cannot be read any more (the failure says why; the cache then
  // stops reading).
  bool Lookup(std::size_t i, THeadReading& out);

  // Keeps a reading of `uid`, written with the next batch.
  void Store(std::string_view uid, const THeadReading& reading);

  // Removes every reading of `uid` in the mailbox (all TOP line counts).
  void Remove(std::string_view uid);

  // Ends a search: writes the readings still kept and, when `prune`, removes
  // the readings (of every TOP line count) of UIDs the listing lacked.
  void Finish(bool prune);

  bool Reading() const { return reading_; }
  bool Writing() const { return writing_; }
  // The first failure, kind none while there was none.
  const TCacheFailure& Failure() const { return failure_; }
  // The database file.
  const std::string& Path() const { return path_; }

 private:
  THeadCache() = default;
  bool Setup(const THeadCacheKey& key, std::string_view decodingVersion);
  // Keeps the first failure; a failed write stops writing, anything else
  // stops reading too.
  void Fail(int rc, sqlite3* db, std::string_view what, bool stopReading);
  // Whether the file still holds the generation this cache opened (a run of
  // another version empties it and starts a new one).
  bool SameGeneration(sqlite3* db);
  bool WriteBatch();
  void EndSnapshot();

  std::string path_;
  THeadCacheLimits limits_;
  sqlite3* reader_ = nullptr;  // the snapshot of a search
  sqlite3* writer_ = nullptr;  // stores and removals, short transactions
  sqlite3_stmt* lookup_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  std::string generation_;
  std::int64_t mailbox_ = 0;
  std::int32_t topLines_ = 0;
  bool snapshot_ = false;
  bool reading_ = true;
  bool writing_ = true;
  TCacheFailure failure_;
  std::vector<std::int64_t> rowOf_;  // per BeginSearch index: the reading's row, 0 when none
  std::vector<std::int64_t> stale_;  // rows of UIDs the listing lacked
  struct TPending {
    std::string uid;
    std::string from, to, subject, text;
    bool found = false;
  };
  std::vector<TPending> pending_;
};

}  // namespace trawlbox
