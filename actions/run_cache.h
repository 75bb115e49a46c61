// The head cache as the actions use it: opened on a folder and a key that
// the caller gives (the folder comes from the environment variable
// TRAWLBOX_CACHE_DIR, read once by the driver; the key names the run's
// server and the public key its TLS certificate proved, port, user and TOP
// line count), each reading bound to the message size LIST gave, and never
// in the way: when it fails or cannot be trusted, the action goes on without
// it, and a verbose run shows one reason line for the first failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "actions/message_head.h"
#include "actions/search_match.h"
#include "cache/head_cache.h"
#include "core/run_settings.h"
#include "text/string_list.h"

namespace trawlbox {

// The environment variable that names the folder of the head cache.
inline constexpr const char* kCacheDirVariable = "TRAWLBOX_CACHE_DIR";

// Whether the run asks for the cache (the variable names a folder).
bool CacheRequested();

// The readings of a search kept from earlier searches, as the source of
// readings uses them (TRunCache, or a table in a test).
class TReadingStore {
 public:
  virtual ~TReadingStore() = default;
  // Marks cached[i] for each UID whose reading the store holds for a
  // message of size sizes[i].
  virtual void BeginSearch(const TStringList& uids, const std::vector<std::int64_t>& sizes,
                           std::vector<bool>& cached) = 0;
  // The stored reading of uids[i], text included; false when it cannot be
  // read (that message then comes from the server, and so does every one
  // after it unless the store is still Reading). With `allFields` false the
  // reading may lack every header field but From, To, Cc and Subject, and
  // the parts, as a head read from the server without them does.
  virtual bool Lookup(std::size_t i, TMessageReading& r, bool allFields) = 0;
  // The verdict of the search's criteria on the stored reading of uids[i],
  // when the store judged it ahead, the reading Lookup(i) yields: then the
  // search need not look it up. None when it was not judged.
  virtual std::optional<TMatch> Verdict(std::size_t /*i*/) const { return std::nullopt; }
  // Whether Lookup goes on serving after a failed one (a reading of its own
  // that it refused, such as one past its bounds).
  virtual bool Reading() const { return false; }
  // Whether Store keeps anything.
  virtual bool Writing() const = 0;
  // Keeps the reading of `uid`, a message of `size` octets, whose text must
  // have been read.
  virtual void Store(std::string_view uid, std::int64_t size, TMessageReading& r) = 0;
};

// The key of the run's mailbox at `topLines`; `serverKey` is the digest of
// the public key the server's certificate proved (empty without TLS).
THeadCacheKey MailboxCacheKey(const TRunSettings& rs, std::string_view serverKey, std::int32_t topLines);

class TRunCache final : public TReadingStore {
 public:
  // Opens the cache in folder `dir` for `key`; off when `dir` is empty or
  // the cache cannot be used. With `onlyExisting` (a delete, which has
  // nothing to store) a cache that does not exist yet is not made. The
  // reason lines go to `trace` (none when unset); that of a failed open
  // waits for ReportOpen, so that it shows where the action uses the cache.
  TRunCache(std::string_view dir, const THeadCacheKey& key, TTrace trace, bool onlyExisting = false);
  // Traces why the cache could not be opened, once.
  void ReportOpen();

  // Marks cached[i] for each UID whose reading the cache holds for a
  // message of size sizes[i] (all false when off, or when `sizes` is empty:
  // LIST failed, and no reading can be matched to its message).
  void BeginSearch(const TStringList& uids, const std::vector<std::int64_t>& sizes, std::vector<bool>& cached) override;
  bool Lookup(std::size_t i, TMessageReading& r, bool allFields) override;
  std::optional<TMatch> Verdict(std::size_t i) const override;
  bool Reading() const override { return cache_ && cache_->Reading(); }
  bool Writing() const override { return cache_ && cache_->Writing(); }
  void Store(std::string_view uid, std::int64_t size, TMessageReading& r) override;
  // Forgets `uid` (a delete).
  void Remove(std::string_view uid);
  // The criteria that ScanAhead judges the stored readings by, as Lookup
  // with `allFields` reads them; `criteria` must outlive the cache. Unset,
  // the readings are not judged ahead.
  void JudgeBy(const TSearchCriteria* criteria, bool allFields) {
    judgeCriteria_ = criteria;
    judgeAllFields_ = allFields;
  }
  // THeadCache::ScanAhead: the index read while the listing is awaited,
  // then each stored reading judged by the criteria of JudgeBy.
  void ScanAhead();
  // THeadCache's: what the server's CAPA before login allowed of the
  // login in an earlier session (false when off), and what it allows now.
  bool LoginFlight() const { return cache_ && cache_->LoginFlight(); }
  void NoteLoginFlight(bool fits);
  // The server key of the mailbox it was opened for.
  const std::string& ServerKey() const { return serverKey_; }
  // Writes what is kept; with `prune`, forgets the UIDs the listing lacked.
  // Then closes the database, which copies its write-ahead log into the
  // file and removes the log. To be called before the process ends on any
  // road, as the exit routine closes nothing; the cache is off afterwards.
  void Close(bool prune);

 private:
  void Report();
  std::unique_ptr<THeadCache> cache_;
  std::string serverKey_;
  std::string openFailure_;
  THeadReading swap_;
  TTrace trace_;
  bool reported_ = false;
  const TSearchCriteria* judgeCriteria_ = nullptr;
  bool judgeAllFields_ = true;
};

// The head cache of the run's find (off when the run asks for none), for
// the mailbox of the connection whose server proved `serverKey`: opened at
// the first call (by the login, which asks what an earlier session learnt of
// the server, or else by the search) and again for another key.
TRunCache& FindCache(std::string_view serverKey);

}  // namespace trawlbox
