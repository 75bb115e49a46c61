#include "actions/run_cache.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "actions/message_head.h"
#include "actions/pop_client.h"
#include "core/quit.h"
#include "core/run_settings.h"
#include "decoding_version.h"

namespace trawlbox {

namespace {

// The reading fields change places, so that buffers are reused both ways.
void SwapFields(TMessageReading& r, THeadReading& h) {
  std::swap(r.from, h.From);
  std::swap(r.to, h.ToList);
  std::swap(r.subject, h.Subject);
  std::swap(r.hasText, h.TextPartFound);
  std::swap(r.text, h.TextLines);
}

}  // namespace

bool CacheRequested() {
  const char* dir = std::getenv(kCacheDirVariable);
  return dir && *dir;
}

TRunCache::TRunCache(std::int32_t topLines, bool onlyExisting) {
  const char* dir = std::getenv(kCacheDirVariable);
  if (!dir || !*dir) return;
  if (onlyExisting && ::access((std::string(dir) + "/" + std::string(kHeadCacheFile)).c_str(), F_OK) != 0) return;
  THeadCacheKey key{RunSettings.host, RunSettings.port, RunSettings.user, topLines, {}};
  if (PopClient) key.serverKey = PopClient->Sock().PeerKeyDigest();
  TCacheFailure why;
  cache_ = THeadCache::Open(dir, key, kDecodingVersion, why);
  if (!cache_ && RunSettings.verbose) TraceLine(ReasonLine("head cache not used: " + why.text));
  reported_ = !cache_;
}

void TRunCache::Report() {
  if (reported_ || !cache_ || cache_->Failure().kind == TCacheFault::none) return;
  reported_ = true;
  if (!RunSettings.verbose) return;
  const char* what = cache_->Reading() ? "head cache not written: " : "head cache not used: ";
  TraceLine(ReasonLine(what + cache_->Failure().text));
}

void TRunCache::BeginSearch(const TStringList& uids, const std::vector<std::int64_t>& sizes,
                            std::vector<bool>& cached) {
  cached.assign(uids.size(), false);
  if (!cache_) return;
  if (sizes.size() != uids.size()) {
    // Without sizes no reading can be told from another message's under
    // the same UID: none is used, and none is kept.
    if (RunSettings.verbose && !reported_)
      TraceLine(ReasonLine("head cache not used: no message sizes" +
                           (SizeListFailure.empty() ? std::string() : " (" + SizeListFailure + ")")));
    reported_ = true;
    cache_.reset();
    return;
  }
  cache_->BeginSearch(uids, sizes, cached);
  Report();
}

bool TRunCache::Lookup(std::size_t i, TMessageReading& r) {
  if (!cache_) return false;
  const bool ok = cache_->Lookup(i, swap_);
  if (ok) SwapFields(r, swap_);
  Report();
  return ok;
}

void TRunCache::Store(std::string_view uid, std::int64_t size, TMessageReading& r) {
  if (!Writing()) return;
  SwapFields(r, swap_);
  cache_->Store(uid, size, swap_);
  SwapFields(r, swap_);
  Report();
}

void TRunCache::Remove(std::string_view uid) {
  if (!cache_) return;
  cache_->Remove(uid);
  Report();
}

void TRunCache::Finish(bool prune) {
  if (!cache_) return;
  cache_->Finish(prune);
  Report();
}

}  // namespace trawlbox
