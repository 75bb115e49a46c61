// The opt-in head cache: what a search has read of each message (the decoded
// From, the To list, Subject and the first text part's decoded lines),
// kept in one SQLite database so that a later search reads only the
// messages it has not seen.
//
// Readings are keyed by server (as typed, and on a TLS connection by the
// SHA-256 of its certificate's public key too), port, user, UID and TOP line
// count, and each carries the message's size as LIST gave it: a reading
// serves only a message of that UID and that size. The database lives in a
// folder of the user's choice as heads.db (mode 0600, the folder made 0700
// when missing), in write-ahead-log mode with a busy time-out, so that two
// runs at once stay correct. It carries a format version and the caller's
// decoding version; a database with other versions is emptied when opened
// (an older layout is rebuilt, not migrated: it is only a cache).
//
// What the cache trusts is its own files only. The folder (symbolic links in
// its name resolved) must belong to the user and be writable by no one else;
// heads.db and its -wal and -shm files, where present, must be regular files
// of the user with one link. The database must hold only the tables and
// indexes the cache makes (a view, a trigger or any other object makes it a
// foreign database); it is used in SQLite's defensive mode with an untrusted
// schema, and no value is read that is longer than a reading may be, so a
// hostile file costs little memory and cannot change what a search prints.
//
// The cache never fails its caller: every failure (unsafe or foreign files,
// cannot open, locked too long, corrupt, full) is kept as a value, the cache
// stops reading or writing, and the caller goes on without it.
//
// Readings are written on a thread of the cache's own, a batch at a time,
// while the caller goes on: each full batch is handed to it once the one
// before is written, so at most two batches are held (one being written, one
// being filled), and a failure to write a batch shows in Failure() from the
// next hand-off on (the next full batch, Remove or Finish), whatever the
// timing. The log is copied into the file in pieces meanwhile, so that
// closing has little left to copy.
#pragma once

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "text/line_block.h"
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
  TLineBlock TextLines;  // the first text part, decoded
  TStringList CcList;
  TStringList HeaderFields;  // every header field, "Name: value", decoded
  TStringList Parts;         // the parts of the tree, one entry each, in the caller's form
};

// What a caller makes of a stored reading, judged ahead (ScanAhead): a
// small value of its own, never 0; `size` is the message size the reading
// is bound to. `reading` may be changed (its buffers taken).
using THeadJudge = std::function<std::uint8_t(std::int64_t size, THeadReading& reading)>;

// Which mailbox and TOP size the readings belong to.
struct THeadCacheKey {
  std::string server;  // as the user named it
  std::int32_t port = 0;
  std::string user;
  std::int32_t topLines = 0;
  // What the server proved: the SHA-256 of its certificate's public key on
  // a TLS connection, empty on a plain one.
  std::string serverKey;
};

// The database file inside the cache folder.
inline constexpr std::string_view kHeadCacheFile = "heads.db";

// Bumped whenever the layout of the database changes (2: the message size
// of each reading, the server's key in the mailbox; 3: the Cc list, every
// header field and the parts of each reading; 4: the text kept as its
// lines, each followed by LF, not as a list; 5: what the server's CAPA
// before login allowed of the login, per mailbox).
inline constexpr std::int32_t kHeadCacheFormat = 5;

// How long a run waits for another run's write to finish: long enough for
// any batch of ours, short enough that a stuck holder costs a person little.
inline constexpr int kHeadCacheBusyMs = 3000;

// Readings kept in memory before they are written in one transaction: one
// transaction per message would make a cold cache far slower than none. Two
// batches are held at most: one being written, one being filled.
inline constexpr std::size_t kHeadCacheBatch = 256;

// Bytes of readings kept in memory before they are written, whatever their
// count: a batch of the largest readings must not cost hundreds of MiB.
inline constexpr std::size_t kHeadCacheBatchBytes = 4u * 1024 * 1024;

// Bytes of the write-ahead log after which it is copied into the file
// while the search goes on, so that closing copies little. The log waits
// for its copy when it holds kLogPieces of them.
inline constexpr std::size_t kHeadCacheLogPieceBytes = 8u * 1024 * 1024;
inline constexpr std::size_t kLogPieces = 4;

// Most bytes of the header fields of one reading (From, To list, Subject,
// Cc list, every header field and the parts, as stored): far above real
// mail, whose fields take a few KiB.
inline constexpr std::size_t kMaxStoredHeadBytes = 256u * 1024;

// Most bytes of the stored text per TOP body line: a mail line has at most
// 998 bytes (RFC 5322), and a charset conversion may triple them. A reading
// of more text than its TOP line count allows is not the reading of a TOP
// reply that kept to it: it is not stored, and read as corrupt.
inline constexpr std::size_t kMaxStoredBytesPerLine = 4u * 1024;

// Ceiling of one reading's text whatever the TOP line count: no TOP reply is
// read past 64 MiB.
inline constexpr std::size_t kMaxStoredTextBytes = 64u * 1024 * 1024;

// Most stored UIDs that one search notes as gone from the server: a
// database with millions of them costs at most this many row ids, the rest
// go in later searches.
inline constexpr std::size_t kMaxStaleReadings = 64u * 1024;

// Rows a lookup steps over to reach the next reading before it seeks
// instead: readings of other TOP sizes or of messages gone lie between.
inline constexpr int kMaxScanSkip = 16;

// Bytes of the index (UIDs, sizes, rows) that ScanAhead holds; the rows
// past them are read by BeginSearch, as without the scan ahead.
inline constexpr std::size_t kHeadCacheScanAheadBytes = 8u * 1024 * 1024;

// Longest stored UID that ScanAhead loads: far above any server's (RFC 1939
// allows 70 characters). A longer one is of no listed message.
inline constexpr std::size_t kMaxScannedUid = 1024;

// Per-cache settings; tests make them small.
struct THeadCacheLimits {
  int busyMs = kHeadCacheBusyMs;
  std::size_t batch = kHeadCacheBatch;
  std::size_t batchBytes = kHeadCacheBatchBytes;
  std::int64_t maxPages = 0;  // 0: SQLite's own limit (tests fill the disk with it)
  std::size_t logPieceBytes = kHeadCacheLogPieceBytes;
  std::size_t maxHeadBytes = kMaxStoredHeadBytes;
  std::size_t maxBytesPerLine = kMaxStoredBytesPerLine;
  std::size_t maxTextBytes = kMaxStoredTextBytes;
  std::size_t maxStale = kMaxStaleReadings;
  std::size_t scanAheadBytes = kHeadCacheScanAheadBytes;
};

// The size LIST gave when there is none: such a message is never served
// from the cache, nor stored.
inline constexpr std::int64_t kNoMessageSize = -1;

enum class TCacheFault : std::uint8_t {
  none,
  unsafe,       // folder or file that another user owns or may write, a link, not a regular file
  foreign,      // a database that holds objects the cache never makes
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
  // `dir` for `key`, after checking the folder and files as above. Null
  // when it cannot be used; `why` says why, naming the file.
  static std::unique_ptr<THeadCache> Open(std::string_view dir, const THeadCacheKey& key,
                                          std::string_view decodingVersion, TCacheFailure& why,
                                          const THeadCacheLimits& limits = {});
  ~THeadCache();
  THeadCache(const THeadCache&) = delete;
  THeadCache& operator=(const THeadCache&) = delete;

  // Starts reading the mailbox's index (UID, TOP size and message size of
  // each reading) on a thread of its own, under the snapshot BeginSearch
  // then takes, so that the index is read while the caller waits for the
  // listing; what it holds is bounded (THeadCacheLimits::scanAheadBytes).
  // With `judge` set, the same thread then reads, in the order of the
  // rows, each reading of this TOP line count that the index held, as
  // Lookup would with `allFields`, and keeps what `judge` made of it, until
  // BeginSearch (or the end of the snapshot) stops it; a reading it cannot
  // read is left unjudged. `judge` runs on that thread alone, while the
  // caller goes on. Nothing when reading stopped or no thread starts.
  void ScanAhead(THeadJudge judge = {}, bool allFields = true);

  // Starts a search over the mailbox's listed UIDs, sizes[i] the size LIST
  // gave for uids[i] (kNoMessageSize when none): takes a snapshot of the
  // database (so readings found now stay readable, whatever another run
  // deletes meanwhile) and sets cached[i] for each UID the cache holds at
  // this TOP line count and that size. It also notes, for Finish, the
  // stored UIDs the list lacks and the readings of listed UIDs at another
  // size. False (cached
  // all false) when the cache cannot be read.
  bool BeginSearch(const TStringList& uids, const std::vector<std::int64_t>& sizes, std::vector<bool>& cached);

  // The reading of uids[i] of BeginSearch, for an i marked cached. False
  // when it cannot be read: a reading of other types or past its bounds is
  // a miss for that message alone (Reading() stays true); any other failure
  // says why, and the cache then stops reading. With `allFields` false the
  // header fields and parts are not taken apart (left empty): only what
  // the search reads is.
  bool Lookup(std::size_t i, THeadReading& out, bool allFields = true);

  // What the judge of ScanAhead made of the reading of uids[i] of
  // BeginSearch, the reading Lookup(i) would read; 0 when it was not judged.
  std::uint8_t Judged(std::size_t i) const { return i < judgedOf_.size() ? judgedOf_[i] : 0; }

  // Keeps a reading of `uid` for a message of `size` octets, written with
  // the next batch, replacing the one stored at this TOP line count and
  // size (a reading of another size stays until Finish prunes it). A reading
  // larger than its bounds, or without a size, is not kept.
  void Store(std::string_view uid, std::int64_t size, const THeadReading& reading);

  // Removes every reading of `uid` in the mailbox (all TOP line counts).
  void Remove(std::string_view uid);

  // What the mailbox's server allowed of the login in the last session
  // that told (NoteLoginFlight): whether its CAPA before login took the
  // login's commands in one flight. False for a new mailbox. It shapes only
  // the order in time of the commands, never what a search finds.
  bool LoginFlight() const { return loginFlight_; }
  // Keeps what this session's CAPA before login allowed of it, when that
  // differs from what was kept.
  void NoteLoginFlight(bool fits);

  // Ends a search: writes the readings still kept and waits until they are
  // written, and, when `prune`, removes the readings (of every TOP line
  // count) of UIDs the listing lacked.
  void Finish(bool prune);

  bool Reading() const { return reading_; }
  bool Writing() const { return writing_; }
  // The first failure, kind none while there was none.
  const TCacheFailure& Failure() const { return failure_; }
  // The database file (its folder's links resolved).
  const std::string& Path() const { return path_; }
  // Most bytes of a reading's header fields and of its text, as stored.
  std::size_t MaxHeadBytes() const { return limits_.maxHeadBytes; }
  std::size_t MaxTextBytes() const { return maxText_; }

 private:
  THeadCache() = default;
  // Readings as they are written: the fields of each one after another in
  // `bytes` (a list as one blob, each entry its length in 4 bytes, little
  // endian, then its bytes), and per reading where each field starts. A
  // batch is emptied, not freed, after it is written, so that storing
  // allocates nothing once two batches were filled.
  struct TBatch {
    enum TField : std::size_t { uid, from, to, subject, text, cc, headers, parts, fields };
    struct TRow {
      std::int64_t size = 0;
      bool found = false;
      std::size_t at[fields + 1] = {};  // where each field starts, and where the last ends
    };
    std::string bytes;
    std::vector<TRow> rows;
    std::string_view Field(const TRow& row, TField f) const {
      return std::string_view(bytes).substr(row.at[f], row.at[f + 1] - row.at[f]);
    }
  };
  bool Setup(const THeadCacheKey& key, std::string_view decodingVersion);
  // Whether the database holds only what the cache makes; `current` when
  // its tables are of this format's layout.
  bool CheckSchema(bool& current);
  // Keeps the first failure; a failed write stops writing, anything else
  // stops reading too.
  void Fail(int rc, sqlite3* db, std::string_view what, bool stopReading);
  void Fail(TCacheFailure failure, bool stopReading);
  // Whether the file still holds the generation this cache opened (a run of
  // another version empties it and starts a new one).
  bool SameGeneration(sqlite3* db);
  // Hands the pending readings to the writing thread, after the batch
  // before them is written; false once writing stopped.
  bool HandOff();
  // Waits until the batch handed off is written, and keeps its failure;
  // false once writing stopped. The writer connection is the caller's
  // until the next hand-off.
  bool Settle();
  // HandOff, then Settle: everything kept is written.
  bool Flush();
  // What writing a batch came to: the failure to keep (kind none when it
  // was written), and whether it stops reading too.
  struct TBatchOutcome {
    TCacheFailure failure;
    bool stopReading = false;
  };
  // Writes `batch` in one transaction on the writer connection; touches
  // nothing else of the cache, as it runs on the writing thread.
  TBatchOutcome WriteBatch(const TBatch& batch);
  // Empties a batch written, keeping its buffer unless it grew past twice
  // `keep` bytes.
  static void Empty(TBatch& batch, std::size_t keep);
  void WriterLoop();
  // Copies the log into the file when the writing thread asks.
  void CopierLoop();
  // After each commit on the writer connection: the pages in the log.
  static int LogHook(void* self, sqlite3* db, const char* name, int pages);
  // Ends the threads, after the batch handed off is written.
  void StopWriter();
  // Opens a connection to the file, with the settings every connection of
  // the cache has.
  int Connect(sqlite3** db) const;
  void EndSnapshot();
  // Begins the snapshot of a search and prepares the scan of the index.
  bool BeginScan(std::size_t longestUid);
  // Stops the judging and waits for the scan ahead to end; the reader
  // connection is the caller's again.
  void JoinScan();
  void ScanLoop();
  // Judges the rows read ahead (TIndexRow::judged) until stopJudging_.
  void JudgeLoop(const THeadJudge& judge, bool allFields);
  // Reads the reading in `row` into `out` on the reader connection, under
  // the snapshot: SQLITE_ROW when read, SQLITE_TOOBIG when it is none of
  // ours (of other types or past its bounds), else the failure. Fails
  // nothing itself, so that the scan ahead may call it.
  int ReadRow(std::int64_t row, THeadReading& out, bool allFields);

  std::string path_;
  THeadCacheLimits limits_;
  sqlite3* reader_ = nullptr;       // the snapshot of a search
  sqlite3* writer_ = nullptr;       // stores and removals, short transactions
  sqlite3_stmt* lookup_ = nullptr;  // the scan of the readings, in row order
  std::int64_t scanRow_ = 0;        // the row it stands on, 0 when none
  sqlite3_stmt* insert_ = nullptr;
  std::string generation_;
  std::int64_t mailbox_ = 0;
  std::int32_t topLines_ = 0;
  std::size_t maxText_ = 0;
  std::size_t longest_ = 0;  // the longest value a connection loads
  bool snapshot_ = false;
  bool reading_ = true;
  bool writing_ = true;
  bool loginFlight_ = false;
  TCacheFailure failure_;
  // The scan of the index: the rows read ahead (each UID in `aheadUids_`
  // at `at`, `length` bytes; `length` is kUidNotLoaded for a UID not
  // loaded), what the judge made of each (0: not judged), and how the scan
  // stopped (SQLITE_ROW with scanHeld_: at the bound, the statement on a
  // row not taken yet). On a 64-bit machine a row takes 40 bytes, the
  // verdict in the room the short length leaves.
  static constexpr std::uint32_t kUidNotLoaded = UINT32_MAX;
  struct TIndexRow {
    std::int64_t row = 0;
    std::size_t at = 0;
    std::uint32_t length = 0;
    std::uint8_t judged = 0;
    std::int64_t topLines = -1;  // -1: not an integer
    std::int64_t size = -1;
  };
  sqlite3_stmt* scan_ = nullptr;
  std::thread scanner_;
  std::vector<TIndexRow> ahead_;
  std::string aheadUids_;
  int scanRc_ = 0;  // SQLITE_OK
  bool scanHeld_ = false;
  // The caller's wish that the judging after the scan stop.
  std::atomic<bool> stopJudging_{false};
  std::vector<std::uint8_t> judgedOf_;  // per BeginSearch index: the verdict of its row
  std::vector<std::int64_t> rowOf_;     // per BeginSearch index: the reading's row, 0 when none
  std::vector<std::int64_t> stale_;     // rows of UIDs the listing lacked
  TBatch pending_;                      // the batch being filled
  // The writing thread and what it shares with the caller, under mutex_:
  // while handed_ is set, inFlight_ and the writer connection are the
  // thread's; outcome_ is the last batch's.
  std::thread thread_;
  bool inline_ = false;  // no thread could be started: batches are written here
  std::thread copier_;   // copies the log into the file
  std::mutex mutex_;
  std::condition_variable wake_, written_, copy_, copied_;
  bool handed_ = false;
  bool copyWanted_ = false;
  bool copying_ = false;
  std::size_t logPages_ = 0;    // in the log after the last commit (the writing thread's)
  std::size_t piecePages_ = 0;  // a piece of the log, in pages; 0 when the page size is not known
  bool stop_ = false;
  TBatch inFlight_;
  TBatchOutcome outcome_;
};

}  // namespace trawlbox
