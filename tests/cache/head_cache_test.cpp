#include "cache/head_cache.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace trawlbox {
namespace {

namespace fs = std::filesystem;

class HeadCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/trawlbox-cache-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dir_ = root_ + "/a/b";
  }
  void TearDown() override { fs::remove_all(root_); }

  std::unique_ptr<THeadCache> Open(const THeadCacheKey& key, std::string_view decoding = "d1",
                                   const THeadCacheLimits& limits = {}) {
    TCacheFailure why;
    auto cache = THeadCache::Open(dir_, key, decoding, why, limits);
    EXPECT_TRUE(cache) << why.text;
    return cache;
  }
  std::string File() const { return dir_ + "/" + std::string(kHeadCacheFile); }

  std::string root_;
  std::string dir_;
  THeadCacheKey key_{"pop.example", 995, "ada", 125};
};

THeadReading Reading(const std::string& subject, bool found = true) {
  THeadReading r;
  r.From = "Ada <ada@example>";
  r.ToList = {"bob@example", "carol@example"};
  r.Subject = subject;
  r.TextPartFound = found;
  if (found) r.TextLines = {"first line", "", "third"};
  return r;
}

void ExpectSame(const THeadReading& a, const THeadReading& b) {
  EXPECT_EQ(a.From, b.From);
  EXPECT_EQ(a.ToList, b.ToList);
  EXPECT_EQ(a.Subject, b.Subject);
  EXPECT_EQ(a.TextPartFound, b.TextPartFound);
  EXPECT_EQ(a.TextLines, b.TextLines);
}

// Writes readings for `uids` through a cache of its own and finishes it.
void Fill(std::unique_ptr<THeadCache> cache, const TStringList& uids) {
  std::vector<bool> cached;
  ASSERT_TRUE(cache->BeginSearch(uids, cached));
  for (const std::string& uid : uids) cache->Store(uid, Reading("subject of " + uid));
  cache->Finish(false);
  EXPECT_EQ(cache->Failure().kind, TCacheFault::none) << cache->Failure().text;
}

TEST_F(HeadCacheTest, ReadingsComeBackAsStored) {
  const std::string binary("nul\0byte\xff\x80", 10);
  struct Case {
    const char* name;
    THeadReading reading;
  } cases[] = {
      {"plain", Reading("Lunch")},
      {"no text part", Reading("Picture", false)},
      {"empty everything", THeadReading{}},
      {"empty entries kept", THeadReading{"", {"", ""}, "", true, {"", "", ""}}},
      {"raw bytes and line breaks in values", THeadReading{binary, {"a\nb", binary}, "x\r\ny", true, {binary}}},
      {"many lines", THeadReading{"f", {"t"}, "s", true, TStringList(125, std::string(200, 'x'))}},
  };
  TStringList uids;
  for (std::size_t i = 0; i < std::size(cases); ++i) uids.push_back("uid" + std::to_string(i));
  {
    auto cache = Open(key_);
    std::vector<bool> cached;
    ASSERT_TRUE(cache->BeginSearch(uids, cached));
    EXPECT_EQ(cached, std::vector<bool>(uids.size(), false));
    for (std::size_t i = 0; i < uids.size(); ++i) cache->Store(uids[i], cases[i].reading);
    cache->Finish(true);
    EXPECT_EQ(cache->Failure().kind, TCacheFault::none) << cache->Failure().text;
  }
  auto cache = Open(key_);
  std::vector<bool> cached;
  ASSERT_TRUE(cache->BeginSearch(uids, cached));
  EXPECT_EQ(cached, std::vector<bool>(uids.size(), true));
  // One reading object reused across lookups, as the search does: nothing
  // of a longer reading may stay behind in a shorter one.
  THeadReading got = Reading("left over");
  got.TextLines.assign(300, "stale");
  for (std::size_t i = 0; i < uids.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_TRUE(cache->Lookup(i, got));
    ExpectSame(got, cases[i].reading);
  }
  cache->Finish(false);
  // A UID the server lists twice shares its reading.
  auto again = Open(key_);
  ASSERT_TRUE(again->BeginSearch({uids[0], "new", uids[0]}, cached));
  EXPECT_EQ(cached, (std::vector<bool>{true, false, true}));
  ASSERT_TRUE(again->Lookup(2, got));
  ExpectSame(got, cases[0].reading);
}

TEST_F(HeadCacheTest, FolderAndFilesArePrivate) {
  Fill(Open(key_), {"u1"});
  struct stat st {};
  ASSERT_EQ(stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((root_ + "/a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A file made by someone else with a wider mode is narrowed.
  ASSERT_EQ(chmod(File().c_str(), 0644), 0);
  auto cache = Open(key_);
  std::vector<bool> cached;
  ASSERT_TRUE(cache->BeginSearch({"u1"}, cached));
  cache->Store("u2", Reading("new"));
  cache->Finish(false);  // the log files exist while the cache is open
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string f = File() + suffix;
    if (stat(f.c_str(), &st) != 0) continue;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
}

TEST_F(HeadCacheTest, KeysKeepMailboxesAndTopSizesApart) {
  Fill(Open(key_), {"u1", "u2"});
  struct Case {
    const char* name;
    THeadCacheKey key;
    std::vector<bool> want;
  } cases[] = {
      {"same key", key_, {true, true}},
      {"other server", {"pop2.example", 995, "ada", 125}, {false, false}},
      {"other port", {"pop.example", 110, "ada", 125}, {false, false}},
      {"other user", {"pop.example", 995, "bob", 125}, {false, false}},
      {"other TOP size", {"pop.example", 995, "ada", 37}, {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cache = Open(c.key);
    std::vector<bool> cached;
    ASSERT_TRUE(cache->BeginSearch({"u1", "u2"}, cached));
    EXPECT_EQ(cached, c.want);
    cache->Finish(false);
  }
}

TEST_F(HeadCacheTest, PruneRemoveAndVersionChangeForgetReadings) {
  Fill(Open(key_), {"u1", "u2", "u3"});
  Fill(Open({"pop.example", 995, "ada", 12}), {"u2", "u3"});
  Fill(Open({"pop.example", 995, "bob", 125}), {"u1"});
  {
    // u2 is gone from the server: pruning drops it at every TOP size, and
    // leaves other users alone.
    auto cache = Open(key_);
    std::vector<bool> cached;
    ASSERT_TRUE(cache->BeginSearch({"u1", "u3"}, cached));
    EXPECT_EQ(cached, (std::vector<bool>{true, true}));
    cache->Remove("u3");  // a delete: every TOP size too
    cache->Finish(true);
    EXPECT_EQ(cache->Failure().kind, TCacheFault::none) << cache->Failure().text;
  }
  std::vector<bool> cached;
  auto big = Open(key_);
  ASSERT_TRUE(big->BeginSearch({"u1", "u2", "u3"}, cached));
  EXPECT_EQ(cached, (std::vector<bool>{true, false, false}));
  big->Finish(false);
  auto small = Open({"pop.example", 995, "ada", 12});
  ASSERT_TRUE(small->BeginSearch({"u1", "u2", "u3"}, cached));
  EXPECT_EQ(cached, (std::vector<bool>{false, false, false}));
  small->Finish(false);
  auto bob = Open({"pop.example", 995, "bob", 125});
  ASSERT_TRUE(bob->BeginSearch({"u1"}, cached));
  EXPECT_EQ(cached, (std::vector<bool>{true}));
  bob->Finish(false);

  // Another decoding version empties the file, and the build that filled it
  // stops writing rather than mix its readings into the new generation.
  auto oldBuild = Open(key_, "d1");
  ASSERT_TRUE(oldBuild->BeginSearch({"u1"}, cached));
  auto newBuild = Open(key_, "d2");
  ASSERT_TRUE(newBuild->BeginSearch({"u1"}, cached));
  EXPECT_EQ(cached, (std::vector<bool>{false}));
  oldBuild->Store("u9", Reading("old decoding"));
  oldBuild->Finish(false);
  EXPECT_FALSE(oldBuild->Writing());
  EXPECT_NE(oldBuild->Failure().text.find("another version"), std::string::npos) << oldBuild->Failure().text;
  newBuild->Finish(false);
  auto again = Open(key_, "d2");
  ASSERT_TRUE(again->BeginSearch({"u1", "u9"}, cached));
  EXPECT_EQ(cached, (std::vector<bool>{false, false}));
}

TEST_F(HeadCacheTest, TwoConnectionsAtOnce) {
  const TStringList uids = {"a", "b", "c", "d"};
  auto one = Open(key_);
  auto two = Open(key_);
  std::vector<bool> cached1, cached2;
  ASSERT_TRUE(one->BeginSearch(uids, cached1));
  ASSERT_TRUE(two->BeginSearch(uids, cached2));
  THeadCacheLimits small;
  small.batch = 1;  // every reading its own transaction, interleaved
  auto three = Open(key_, "d1", small);
  std::vector<bool> cached3;
  ASSERT_TRUE(three->BeginSearch(uids, cached3));
  for (const std::string& uid : uids) {
    one->Store(uid, Reading("one " + uid));
    three->Store(uid, Reading("three " + uid));
  }
  one->Finish(true);
  three->Finish(true);
  two->Finish(true);
  for (auto* c : {one.get(), two.get(), three.get()})
    EXPECT_EQ(c->Failure().kind, TCacheFault::none) << c->Failure().text;

  // A reader's snapshot keeps its readings while another run prunes them.
  auto reader = Open(key_);
  ASSERT_TRUE(reader->BeginSearch(uids, cached1));
  EXPECT_EQ(cached1, std::vector<bool>(4, true));
  auto pruner = Open(key_);
  ASSERT_TRUE(pruner->BeginSearch({"a"}, cached2));
  pruner->Finish(true);
  EXPECT_EQ(pruner->Failure().kind, TCacheFault::none) << pruner->Failure().text;
  THeadReading got;
  ASSERT_TRUE(reader->Lookup(3, got)) << reader->Failure().text;
  EXPECT_EQ(got.Subject.substr(got.Subject.find(' ')), " d");
  reader->Finish(false);
}

TEST_F(HeadCacheTest, LockedTooLongStopsWritingOnly) {
  Fill(Open(key_), {"u1"});
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(File().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  THeadCacheLimits quick;
  quick.busyMs = 50;
  TCacheFailure why;
  auto cache = THeadCache::Open(dir_, key_, "d1", why, quick);  // opening writes too
  EXPECT_EQ(cache, nullptr);
  EXPECT_EQ(why.kind, TCacheFault::locked) << why.text;
  sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  cache = Open(key_, "d1", quick);
  ASSERT_TRUE(cache);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::vector<bool> cached;
  ASSERT_TRUE(cache->BeginSearch({"u1", "u2"}, cached));
  cache->Store("u2", Reading("two"));
  cache->Finish(false);
  EXPECT_EQ(cache->Failure().kind, TCacheFault::locked);
  EXPECT_NE(cache->Failure().text.find(File()), std::string::npos) << cache->Failure().text;
  EXPECT_FALSE(cache->Writing());
  sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
}

TEST_F(HeadCacheTest, FullDiskStopsWriting) {
  THeadCacheLimits tiny;
  tiny.maxPages = 8;
  tiny.batch = 4;
  auto cache = Open(key_, "d1", tiny);
  ASSERT_TRUE(cache);
  TStringList uids;
  for (int i = 0; i < 64; ++i) uids.push_back("u" + std::to_string(i));
  std::vector<bool> cached;
  ASSERT_TRUE(cache->BeginSearch(uids, cached));
  THeadReading big = Reading("big");
  big.TextLines.assign(100, std::string(100, 'x'));
  for (const std::string& uid : uids) cache->Store(uid, big);
  cache->Finish(true);
  EXPECT_EQ(cache->Failure().kind, TCacheFault::full) << cache->Failure().text;
  EXPECT_FALSE(cache->Writing());
}

TEST_F(HeadCacheTest, UnusableFilesAreReportedNotFatal) {
  struct Case {
    const char* name;
    void (*make)(const std::string& dir, const std::string& file);
    TCacheFault kind;
    const char* says;
  } cases[] = {
      {"garbage file",
       [](const std::string& dir, const std::string& file) {
         fs::create_directories(dir);
         std::ofstream(file) << std::string(8192, 'g');
       },
       TCacheFault::corrupt, "not a database"},
      {"folder is a file",
       [](const std::string& dir, const std::string&) {
         fs::create_directories(fs::path(dir).parent_path());
         std::ofstream(dir) << "x";
       },
       TCacheFault::cannot_open, "not a folder"},
      {"file is a folder", [](const std::string&, const std::string& file) { fs::create_directories(file); },
       TCacheFault::cannot_open, "Is a directory"},
      {"file is a link",
       [](const std::string& dir, const std::string& file) {
         fs::create_directories(dir);
         fs::create_symlink(dir + "/elsewhere", file);
       },
       TCacheFault::cannot_open, "cannot open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ + "/a");
    c.make(dir_, File());
    TCacheFailure why;
    EXPECT_EQ(THeadCache::Open(dir_, key_, "d1", why), nullptr);
    EXPECT_EQ(why.kind, c.kind);
    EXPECT_NE(why.text.find(c.says), std::string::npos) << why.text;
  }
}

TEST_F(HeadCacheTest, DamagedPagesStopReading) {
  TStringList uids;
  for (int i = 0; i < 400; ++i) uids.push_back("uid-" + std::to_string(i));
  Fill(Open(key_), uids);
  // Every page after the first few is overwritten: the schema still reads,
  // the readings do not.
  {
    std::fstream f(File(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(0, std::ios::end);
    const auto size = static_cast<long>(f.tellg());
    ASSERT_GT(size, 4096 * 8);
    for (long pos = 4096 * 4; pos < size; pos += 4096) {
      f.seekp(pos);
      f << std::string(4096, '\x5a');
    }
  }
  TCacheFailure why;
  auto cache = THeadCache::Open(dir_, key_, "d1", why);
  if (!cache) {
    EXPECT_EQ(why.kind, TCacheFault::corrupt) << why.text;
    return;
  }
  std::vector<bool> cached;
  THeadReading got;
  bool read = cache->BeginSearch(uids, cached);
  for (std::size_t i = 0; read && i < uids.size(); ++i)
    if (cached[i]) read = cache->Lookup(i, got);
  EXPECT_FALSE(read);
  EXPECT_FALSE(cache->Reading());
  EXPECT_EQ(cache->Failure().kind, TCacheFault::corrupt) << cache->Failure().text;
  cache->Finish(true);  // nothing more happens, nothing crashes
}

}  // namespace
}  // namespace trawlbox
