// The head cache as the actions use it: opened when the environment
// variable TRAWLBOX_CACHE_DIR names a folder, keyed by the run's server (and
// the public key its TLS certificate proved), port, user and TOP line count,
// each reading bound to the message size LIST gave, and never in the way:
// when it fails or cannot be trusted, the action goes on without it, and a
// verbose run shows one reason line for the first failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "actions/search_match.h"
#include "cache/head_cache.h"
#include "text/string_list.h"

namespace trawlbox {

// The one environment variable of trawlbox's own.
inline constexpr const char* kCacheDirVariable = "TRAWLBOX_CACHE_DIR";

// Whether the run asks for the cache (the variable names a folder).
bool CacheRequested();

class TRunCache {
 public:
  // Opens the cache for the run's mailbox at `topLines`; off when the
  // variable is unset or empty, or when the cache cannot be used. With
  // `onlyExisting` (a delete, which has nothing to store) a cache that does
  // not exist yet is not made.
  explicit TRunCache(std::int32_t topLines, bool onlyExisting = false);

  // Marks cached[i] for each UID whose reading the cache holds for a
  // message of size sizes[i] (all false when off, or when `sizes` is empty:
  // LIST failed, and no reading can be matched to its message).
  void BeginSearch(const TStringList& uids, const std::vector<std::int64_t>& sizes, std::vector<bool>& cached);
  // The stored reading of uids[i], text included; false when it cannot be
  // read (the cache is then off for reading).
  bool Lookup(std::size_t i, TMessageReading& r);
  // Whether Store keeps anything.
  bool Writing() const { return cache_ && cache_->Writing(); }
  // Keeps the reading of `uid`, a message of `size` octets, whose text must
  // have been read.
  void Store(std::string_view uid, std::int64_t size, TMessageReading& r);
  // Forgets `uid` (a delete).
  void Remove(std::string_view uid);
  // Writes what is kept; with `prune`, forgets the UIDs the listing lacked.
  void Finish(bool prune);

 private:
  void Report();
  std::unique_ptr<THeadCache> cache_;
  THeadReading swap_;
  bool reported_ = false;
};

}  // namespace trawlbox
