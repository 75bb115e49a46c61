#include "actions/run_cache.h"

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "actions/message_head.h"
#include "core/quit.h"
#include "core/run_settings.h"
#include "decoding_version.h"

namespace trawlbox {

namespace {

// The reading fields change places, so that buffers are reused both ways;
// the parts are kept as lines "1" or "0" (an attachment or not), a tab, the
// type, a tab and the file name (a type holds no tab).
void SwapFields(TMessageReading& r, THeadReading& h) {
  std::swap(r.from, h.From);
  std::swap(r.to, h.ToList);
  std::swap(r.subject, h.Subject);
  std::swap(r.hasText, h.TextPartFound);
  std::swap(r.text, h.TextLines);
  std::swap(r.cc, h.CcList);
  std::swap(r.headers, h.HeaderFields);
}

void PutParts(const std::vector<TPartFacts>& parts, TStringList& lines) {
  lines.clear();
  for (const TPartFacts& p : parts)
    lines.push_back(std::string(p.attachment ? "1" : "0") + "\t" + p.type + "\t" + p.fileName);
}

void GetParts(const TStringList& lines, std::vector<TPartFacts>& parts) {
  parts.clear();
  for (const std::string& line : lines) {
    const std::size_t tab = line.find('\t', 2);
    if (line.size() < 2 || line[1] != '\t' || tab == std::string::npos) continue;
    parts.push_back({line.substr(2, tab - 2), line.substr(tab + 1), line[0] == '1'});
  }
}

}  // namespace

bool CacheRequested() { return !RunSettings.cacheDir.empty(); }

THeadCacheKey MailboxCacheKey(const TRunSettings& rs, std::string_view serverKey, std::int32_t topLines) {
  return {rs.host, rs.port, rs.user, topLines, std::string(serverKey)};
}

TRunCache::TRunCache(std::string_view dir, const THeadCacheKey& key, TTrace trace, bool onlyExisting)
    : serverKey_(key.serverKey), trace_(std::move(trace)) {
  if (dir.empty()) return;
  if (onlyExisting && ::access((std::string(dir) + "/" + std::string(kHeadCacheFile)).c_str(), F_OK) != 0) return;
  TCacheFailure why;
  cache_ = THeadCache::Open(dir, key, kDecodingVersion, why);
  if (!cache_) openFailure_ = "head cache not used: " + why.text;
  reported_ = !cache_;
}

void TRunCache::ReportOpen() {
  if (!openFailure_.empty() && trace_) trace_(ReasonLine(openFailure_), TPrintable::terminal);
  openFailure_.clear();
}

void TRunCache::Report() {
  if (reported_ || !cache_ || cache_->Failure().kind == TCacheFault::none) return;
  reported_ = true;
  if (!trace_) return;
  const char* what = cache_->Reading() ? "head cache not written: " : "head cache not used: ";
  trace_(ReasonLine(what + cache_->Failure().text), TPrintable::terminal);
}

void TRunCache::BeginSearch(const TStringList& uids, const std::vector<std::int64_t>& sizes,
                            std::vector<bool>& cached) {
  cached.assign(uids.size(), false);
  if (!cache_) return;
  if (sizes.size() != uids.size()) {
    // Without sizes no reading can be told from another message's under
    // the same UID: none is used, and none is kept.
    if (trace_ && !reported_)
      trace_(ReasonLine("head cache not used: no message sizes" +
                        (SizeListFailure.empty() ? std::string() : " (" + SizeListFailure + ")")),
             TPrintable::terminal);
    reported_ = true;
    cache_.reset();
    return;
  }
  cache_->BeginSearch(uids, sizes, cached);
  Report();
}

bool TRunCache::Lookup(std::size_t i, TMessageReading& r, bool allFields) {
  if (!cache_) return false;
  const bool ok = cache_->Lookup(i, swap_, allFields);
  if (ok) {
    SwapFields(r, swap_);
    GetParts(swap_.Parts, r.parts);
  }
  Report();
  return ok;
}

void TRunCache::ScanAhead() {
  if (!cache_) return;
  if (!judgeCriteria_) {
    cache_->ScanAhead();
    return;
  }
  // The verdict kept as its value plus one: 0 is "not judged". The reading
  // is taken apart into the search's form as Lookup does, on the cache's
  // thread, which alone uses the criteria until the search begins.
  const TSearchCriteria& criteria = *judgeCriteria_;
  cache_->ScanAhead(
      [&criteria, r = TMessageReading()](std::int64_t size, THeadReading& h) mutable {
        SwapFields(r, h);
        GetParts(h.Parts, r.parts);
        r.size = size;
        return static_cast<std::uint8_t>(static_cast<std::uint8_t>(Match(criteria, r)) + 1);
      },
      judgeAllFields_);
}

std::optional<TMatch> TRunCache::Verdict(std::size_t i) const {
  const std::uint8_t judged = cache_ ? cache_->Judged(i) : 0;
  if (judged == 0) return std::nullopt;
  return static_cast<TMatch>(judged - 1);
}

void TRunCache::Store(std::string_view uid, std::int64_t size, TMessageReading& r) {
  if (!Writing()) return;
  SwapFields(r, swap_);
  PutParts(r.parts, swap_.Parts);
  cache_->Store(uid, size, swap_);
  SwapFields(r, swap_);
  Report();
}

void TRunCache::Remove(std::string_view uid) {
  if (!cache_) return;
  cache_->Remove(uid);
  Report();
}

void TRunCache::NoteLoginFlight(bool fits) {
  if (!cache_) return;
  cache_->NoteLoginFlight(fits);
  Report();
}

void TRunCache::Close(bool prune) {
  if (!cache_) return;
  cache_->Finish(prune);
  Report();
  cache_.reset();
}

}  // namespace trawlbox
