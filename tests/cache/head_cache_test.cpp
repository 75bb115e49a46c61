#include "cache/head_cache.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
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
  THeadCacheKey key_{"pop.example", 995, "ada", 125, "key-a"};
};

// The size LIST gives for every message of these tests.
constexpr std::int64_t kSize = 1000;

// BeginSearch with every message of size kSize.
bool Begin(THeadCache& cache, const TStringList& uids, std::vector<bool>& cached) {
  return cache.BeginSearch(uids, std::vector<std::int64_t>(uids.size(), kSize), cached);
}

THeadReading Reading(const std::string& subject, bool found = true) {
  THeadReading r;
  r.From = "Ada <ada@example>";
  r.ToList = {"bob@example", "carol@example"};
  r.Subject = subject;
  r.TextPartFound = found;
  if (found) r.TextLines = {"first line", "", "third"};
  r.CcList = {"dave@example"};
  r.HeaderFields = {"From: Ada <ada@example>", "X-Ticket: \xE2\x9C\x93 done", ""};
  r.Parts = {"0\ttext/plain\t", "1\tapplication/pdf\tM\xC3\xA4rz.pdf"};
  return r;
}

void ExpectSame(const THeadReading& a, const THeadReading& b) {
  EXPECT_EQ(a.From, b.From);
  EXPECT_EQ(a.ToList, b.ToList);
  EXPECT_EQ(a.Subject, b.Subject);
  EXPECT_EQ(a.TextPartFound, b.TextPartFound);
  EXPECT_EQ(a.TextLines, b.TextLines);
  EXPECT_EQ(a.CcList, b.CcList);
  EXPECT_EQ(a.HeaderFields, b.HeaderFields);
  EXPECT_EQ(a.Parts, b.Parts);
}

// Writes readings for `uids` through a cache of its own and finishes it.
void Fill(std::unique_ptr<THeadCache> cache, const TStringList& uids) {
  std::vector<bool> cached;
  ASSERT_TRUE(Begin(*cache, uids, cached));
  for (const std::string& uid : uids) cache->Store(uid, kSize, Reading("subject of " + uid));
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
      {"empty entries kept", THeadReading{"", {"", ""}, "", true, {"", "", ""}, {""}, {"", ""}, {}}},
      {"raw bytes and line breaks in values",
       THeadReading{binary, {"a\nb", binary}, "x\r\ny", true, {binary}, {binary}, {"X: " + binary}, {"1\t" + binary}}},
      {"many lines", THeadReading{"f",
                                  {"t"},
                                  "s",
                                  true,
                                  TLineBlock(TStringList(125, std::string(200, 'x'))),
                                  {},
                                  TStringList(40, std::string(100, 'h')),
                                  {}}},
  };
  TStringList uids;
  for (std::size_t i = 0; i < std::size(cases); ++i) uids.push_back("uid" + std::to_string(i));
  {
    auto cache = Open(key_);
    std::vector<bool> cached;
    ASSERT_TRUE(Begin(*cache, uids, cached));
    EXPECT_EQ(cached, std::vector<bool>(uids.size(), false));
    for (std::size_t i = 0; i < uids.size(); ++i) cache->Store(uids[i], kSize, cases[i].reading);
    cache->Finish(true);
    EXPECT_EQ(cache->Failure().kind, TCacheFault::none) << cache->Failure().text;
  }
  auto cache = Open(key_);
  std::vector<bool> cached;
  ASSERT_TRUE(Begin(*cache, uids, cached));
  EXPECT_EQ(cached, std::vector<bool>(uids.size(), true));
  // One reading object reused across lookups, as the search does: nothing
  // of a longer reading may stay behind in a shorter one.
  THeadReading got = Reading("left over");
  got.TextLines = TLineBlock(TStringList(300, "stale"));
  for (std::size_t i = 0; i < uids.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_TRUE(cache->Lookup(i, got));
    ExpectSame(got, cases[i].reading);
  }
  cache->Finish(false);
  // A search that reads no other header field and no parts gets the rest.
  auto some = Open(key_);
  ASSERT_TRUE(Begin(*some, uids, cached));
  for (std::size_t i = 0; i < uids.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_TRUE(some->Lookup(i, got, false));
    THeadReading want = cases[i].reading;
    want.HeaderFields.clear();
    want.Parts.clear();
    ExpectSame(got, want);
  }
  some->Finish(false);
  // A UID the server lists twice shares its reading.
  auto again = Open(key_);
  ASSERT_TRUE(Begin(*again, {uids[0], "new", uids[0]}, cached));
  EXPECT_EQ(cached, (std::vector<bool>{true, false, true}));
  ASSERT_TRUE(again->Lookup(2, got));
  ExpectSame(got, cases[0].reading);
}

// Readings are read in one scan in the order they were written; a listing
// in another order, or with gaps wider than a few rows, still finds each
// reading of its own, and so does another mailbox's listing whose rows lie
// between.
TEST_F(HeadCacheTest, ListingsInAnyOrderFindTheirReadings) {
  TStringList all;
  for (int n = 0; n < 60; ++n) all.push_back("u" + std::to_string(n));
  const THeadCacheKey other{"pop.example", 995, "bob", 125, "key-a"};
  // Two mailboxes written in turns, ten readings at a time.
  for (int from = 0; from < 60; from += 10) {
    const TStringList part(all.begin() + from, all.begin() + from + 10);
    Fill(Open(key_), part);
    Fill(Open(other), part);
  }
  TStringList reversed(all.rbegin(), all.rend());
  TStringList gaps;
  for (int n = 0; n < 60; n += 25) gaps.push_back(all[static_cast<std::size_t>(n)]);
  TStringList mixed;
  for (int n = 0; n < 30; ++n) {
    mixed.push_back(all[static_cast<std::size_t>(n)]);
    mixed.push_back(all[static_cast<std::size_t>(59 - n)]);
  }
  const struct {
    const char* name;
    THeadCacheKey key;
    TStringList uids;
  } cases[] = {{"in order", key_, all},
               {"reversed", key_, reversed},
               {"wide gaps", key_, gaps},
               {"back and forth", key_, mixed},
               {"the other mailbox", other, all}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cache = Open(c.key);
    std::vector<bool> cached;
    ASSERT_TRUE(Begin(*cache, c.uids, cached));
    EXPECT_EQ(cached, std::vector<bool>(c.uids.size(), true));
    THeadReading got;
    for (std::size_t i = 0; i < c.uids.size(); ++i) {
      ASSERT_TRUE(cache->Lookup(i, got)) << cache->Failure().text;
      EXPECT_EQ(got.Subject, "subject of " + c.uids[i]);
    }
    cache->Finish(false);
  }
}

// The index read ahead of the listing (whole, cut at its bound, or not at
// all) finds what BeginSearch finds alone, under the snapshot taken when
// the scan began, and notes the UIDs the listing lacks for the prune.
TEST_F(HeadCacheTest, IndexReadAheadFindsWhatBeginSearchFinds) {
  TStringList listed;
  for (int n = 1; n < 40; ++n) listed.push_back("u" + std::to_string(n));
  const struct {
    const char* name;
    std::size_t bound;
  } cases[] = {{"all of it ahead", kHeadCacheScanAheadBytes}, {"cut at its bound", 300}, {"nothing ahead", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    TStringList stored = {"u0"};
    stored.insert(stored.end(), listed.begin(), listed.end());
    Fill(Open(key_), stored);
    THeadCacheLimits limits;
    limits.scanAheadBytes = c.bound;
    auto cache = Open(key_, "d1", limits);
    cache->ScanAhead();
    // Written after the scan began: not in its snapshot.
    Fill(Open(key_), {"u40"});
    TStringList uids = listed;
    uids.push_back("u40");
    std::vector<bool> cached;
    ASSERT_TRUE(Begin(*cache, uids, cached)) << cache->Failure().text;
    std::vector<bool> want(listed.size(), true);
    want.push_back(false);
    EXPECT_EQ(cached, want);
    THeadReading got;
    for (std::size_t i = 0; i < listed.size(); ++i) {
      ASSERT_TRUE(cache->Lookup(i, got)) << cache->Failure().text;
      EXPECT_EQ(got.Subject, "subject of " + uids[i]);
    }
    cache->Finish(true);
    auto again = Open(key_);
    ASSERT_TRUE(Begin(*again, {"u0", "u40"}, cached));
    EXPECT_EQ(cached, (std::vector<bool>{false, true}));
    again->Finish(false);
  }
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
  ASSERT_TRUE(Begin(*cache, {"u1"}, cached));
  cache->Store("u2", kSize, Reading("new"));
  cache->Finish(false);  // the log files exist while the cache is open
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string f = File() + suffix;
    if (stat(f.c_str(), &st) != 0) continue;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
}

// What the server allowed of the login is kept per mailbox (whatever the
// TOP size), as the readings are.
TEST_F(HeadCacheTest, KeysKeepMailboxesAndTopSizesApart) {
  {
    auto cache = Open(key_);
    EXPECT_FALSE(cache->LoginFlight());
    cache->NoteLoginFlight(true);
    Fill(std::move(cache), {"u1", "u2"});
  }
  struct Case {
    const char* name;
    THeadCacheKey key;
    std::vector<bool> want;
    bool flight;
  } cases[] = {
      {"same key", key_, {true, true}, true},
      {"other server", {"pop2.example", 995, "ada", 125, "key-a"}, {false, false}, false},
      {"other port", {"pop.example", 110, "ada", 125, "key-a"}, {false, false}, false},
      {"other user", {"pop.example", 995, "bob", 125, "key-a"}, {false, false}, false},
      {"other TOP size", {"pop.example", 995, "ada", 37, "key-a"}, {false, false}, true},
      {"other server key (the name now leads elsewhere)",
       {"pop.example", 995, "ada", 125, "key-b"},
       {false, false},
       false},
      {"no server key (plain connection)", {"pop.example", 995, "ada", 125, ""}, {false, false}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cache = Open(c.key);
    std::vector<bool> cached;
    ASSERT_TRUE(Begin(*cache, {"u1", "u2"}, cached));
    EXPECT_EQ(cached, c.want);
    EXPECT_EQ(cache->LoginFlight(), c.flight);
    cache->Finish(false);
  }
  // Unlearned as it was learned.
  {
    auto cache = Open(key_);
    cache->NoteLoginFlight(false);
    EXPECT_EQ(cache->Failure().kind, TCacheFault::none) << cache->Failure().text;
  }
  EXPECT_FALSE(Open(key_)->LoginFlight());
}

TEST_F(HeadCacheTest, PruneRemoveAndVersionChangeForgetReadings) {
  Fill(Open(key_), {"u1", "u2", "u3"});
  Fill(Open({"pop.example", 995, "ada", 12, "key-a"}), {"u2", "u3"});
  Fill(Open({"pop.example", 995, "bob", 125, "key-a"}), {"u1"});
  {
    // u2 is gone from the server: pruning drops it at every TOP size, and
    // leaves other users alone.
    auto cache = Open(key_);
    std::vector<bool> cached;
    ASSERT_TRUE(Begin(*cache, {"u1", "u3"}, cached));
    EXPECT_EQ(cached, (std::vector<bool>{true, true}));
    cache->Remove("u3");  // a delete: every TOP size too
    cache->Finish(true);
    EXPECT_EQ(cache->Failure().kind, TCacheFault::none) << cache->Failure().text;
  }
  std::vector<bool> cached;
  auto big = Open(key_);
  ASSERT_TRUE(Begin(*big, {"u1", "u2", "u3"}, cached));
  EXPECT_EQ(cached, (std::vector<bool>{true, false, false}));
  big->Finish(false);
  auto small = Open({"pop.example", 995, "ada", 12, "key-a"});
  ASSERT_TRUE(Begin(*small, {"u1", "u2", "u3"}, cached));
  EXPECT_EQ(cached, (std::vector<bool>{false, false, false}));
  small->Finish(false);
  auto bob = Open({"pop.example", 995, "bob", 125, "key-a"});
  ASSERT_TRUE(Begin(*bob, {"u1"}, cached));
  EXPECT_EQ(cached, (std::vector<bool>{true}));
  bob->Finish(false);

  // Another decoding version empties the file, and the build that filled it
  // stops writing rather than mix its readings into the new generation.
  auto oldBuild = Open(key_, "d1");
  ASSERT_TRUE(Begin(*oldBuild, {"u1"}, cached));
  auto newBuild = Open(key_, "d2");
  ASSERT_TRUE(Begin(*newBuild, {"u1"}, cached));
  EXPECT_EQ(cached, (std::vector<bool>{false}));
  oldBuild->Store("u9", kSize, Reading("old decoding"));
  oldBuild->Finish(false);
  EXPECT_FALSE(oldBuild->Writing());
  EXPECT_NE(oldBuild->Failure().text.find("another version"), std::string::npos) << oldBuild->Failure().text;
  newBuild->Finish(false);
  auto again = Open(key_, "d2");
  ASSERT_TRUE(Begin(*again, {"u1", "u9"}, cached));
  EXPECT_EQ(cached, (std::vector<bool>{false, false}));
}

TEST_F(HeadCacheTest, TwoConnectionsAtOnce) {
  const TStringList uids = {"a", "b", "c", "d"};
  auto one = Open(key_);
  auto two = Open(key_);
  std::vector<bool> cached1, cached2;
  ASSERT_TRUE(Begin(*one, uids, cached1));
  ASSERT_TRUE(Begin(*two, uids, cached2));
  THeadCacheLimits small;
  small.batch = 1;  // every reading its own transaction, interleaved
  auto three = Open(key_, "d1", small);
  std::vector<bool> cached3;
  ASSERT_TRUE(Begin(*three, uids, cached3));
  for (const std::string& uid : uids) {
    one->Store(uid, kSize, Reading("one " + uid));
    three->Store(uid, kSize, Reading("three " + uid));
  }
  one->Finish(true);
  three->Finish(true);
  two->Finish(true);
  for (auto* c : {one.get(), two.get(), three.get()})
    EXPECT_EQ(c->Failure().kind, TCacheFault::none) << c->Failure().text;

  // A reader's snapshot keeps its readings while another run prunes them.
  auto reader = Open(key_);
  ASSERT_TRUE(Begin(*reader, uids, cached1));
  EXPECT_EQ(cached1, std::vector<bool>(4, true));
  auto pruner = Open(key_);
  ASSERT_TRUE(Begin(*pruner, {"a"}, cached2));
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
  ASSERT_TRUE(Begin(*cache, {"u1", "u2"}, cached));
  cache->Store("u2", kSize, Reading("two"));
  cache->Finish(false);
  EXPECT_EQ(cache->Failure().kind, TCacheFault::locked);
  EXPECT_NE(cache->Failure().text.find(File()), std::string::npos) << cache->Failure().text;
  EXPECT_FALSE(cache->Writing());
  sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
}

TEST_F(HeadCacheTest, WriteFailureShowsAtTheNextHandOff) {
  // Batches are written while the caller goes on: a batch that cannot be
  // written shows when the next is handed over (however fast the writing
  // went), and nothing after it is kept.
  Fill(Open(key_), {"u0"});
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(File().c_str(), &holder), SQLITE_OK);
  THeadCacheLimits quick;
  quick.busyMs = 50;
  quick.batch = 2;
  auto cache = Open(key_, "d1", quick);
  ASSERT_TRUE(cache);
  const TStringList uids = {"u0", "u1", "u2", "u3", "u4", "u5"};
  std::vector<bool> cached;
  ASSERT_TRUE(Begin(*cache, uids, cached));
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  cache->Store("u1", kSize, Reading("one"));
  cache->Store("u2", kSize, Reading("two"));  // the first batch, which waits for the lock in vain
  EXPECT_EQ(cache->Failure().kind, TCacheFault::none) << cache->Failure().text;
  EXPECT_TRUE(cache->Writing());
  cache->Store("u3", kSize, Reading("three"));
  cache->Store("u4", kSize, Reading("four"));
  EXPECT_EQ(cache->Failure().kind, TCacheFault::locked) << cache->Failure().text;
  EXPECT_EQ(cache->Failure().text, "cannot write " + cache->Path() + ": database is locked");
  EXPECT_FALSE(cache->Writing());
  sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  cache->Store("u5", kSize, Reading("five"));
  cache->Finish(false);
  cache.reset();
  sqlite3_close(holder);
  auto again = Open(key_);
  ASSERT_TRUE(Begin(*again, uids, cached));
  EXPECT_EQ(cached, (std::vector<bool>{true, false, false, false, false, false}));
}

TEST_F(HeadCacheTest, LogIsCopiedIntoTheFileWhileWriting) {
  // A cold search of a large mailbox writes all it reads: the log is copied
  // into the file a piece at a time, so it stays small and closing has
  // little left to copy.
  THeadCacheLimits pieces;
  pieces.logPieceBytes = 256 * 1024;
  pieces.batch = 16;
  auto cache = Open(key_, "d1", pieces);
  ASSERT_TRUE(cache);
  TStringList uids;
  for (int i = 0; i < 600; ++i) uids.push_back("u" + std::to_string(i));
  std::vector<bool> cached;
  ASSERT_TRUE(Begin(*cache, uids, cached));
  THeadReading big = Reading("big");
  big.TextLines = TLineBlock(TStringList(80, std::string(100, 'x')));  // 8 KB a reading, 4.8 MB in all
  std::uintmax_t largestLog = 0;
  for (const std::string& uid : uids) {
    cache->Store(uid, kSize, big);
    std::error_code ec;
    const std::uintmax_t log = fs::file_size(File() + "-wal", ec);
    if (!ec) largestLog = std::max(largestLog, log);
  }
  cache->Finish(true);
  EXPECT_EQ(cache->Failure().kind, TCacheFault::none) << cache->Failure().text;
  cache.reset();
  EXPECT_LT(largestLog, 2u * 1024 * 1024) << "the log grew with the readings";
  EXPECT_FALSE(fs::exists(File() + "-wal"));
  auto again = Open(key_);
  ASSERT_TRUE(Begin(*again, uids, cached));
  EXPECT_EQ(cached, std::vector<bool>(uids.size(), true));
  THeadReading got;
  ASSERT_TRUE(again->Lookup(599, got)) << again->Failure().text;
  ExpectSame(got, big);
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
  ASSERT_TRUE(Begin(*cache, uids, cached));
  THeadReading big = Reading("big");
  big.TextLines = TLineBlock(TStringList(100, std::string(100, 'x')));
  for (const std::string& uid : uids) cache->Store(uid, kSize, big);
  cache->Finish(true);
  EXPECT_EQ(cache->Failure().kind, TCacheFault::full) << cache->Failure().text;
  EXPECT_FALSE(cache->Writing());
}

// A private folder (0700, whatever the umask).
void MakeDir(const std::string& dir) {
  fs::create_directories(dir);
  chmod(dir.c_str(), 0700);
}

// Hands `path` to the user nobody (the tests that need it run as root).
void GiveAway(const std::string& path) { ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0) << path; }

TEST_F(HeadCacheTest, UnusableFilesAreReportedNotFatal) {
  using TMake = void (*)(const std::string& dir, const std::string& file);
  struct Case {
    const char* name;
    TMake make;
    TCacheFault kind;
    std::string says;  // after the folder's name
    bool asRoot = false;
  } cases[] = {
      {"garbage file",
       [](const std::string& dir, const std::string& file) {
         MakeDir(dir);
         std::ofstream(file) << std::string(8192, 'g');
       },
       TCacheFault::corrupt, "/heads.db: file is not a database"},
      {"folder is a file",
       [](const std::string& dir, const std::string&) {
         MakeDir(fs::path(dir).parent_path());
         std::ofstream(dir) << "x";
       },
       TCacheFault::cannot_open, ": not a folder"},
      {"file is a folder",
       [](const std::string& dir, const std::string& file) {
         MakeDir(dir);
         MakeDir(file);
       },
       TCacheFault::cannot_open, "/heads.db: Is a directory"},
      {"file is a link",
       [](const std::string& dir, const std::string& file) {
         MakeDir(dir);
         fs::create_symlink(dir + "/elsewhere", file);
       },
       TCacheFault::unsafe, "/heads.db is a symbolic link"},
      {"file is a hard link",
       [](const std::string& dir, const std::string& file) {
         MakeDir(dir);
         std::ofstream(dir + "/notes.txt") << "my notes";
         fs::create_hard_link(dir + "/notes.txt", file);
       },
       TCacheFault::unsafe, "/heads.db has 2 links (another name of a file of yours?)"},
      {"file is a FIFO",
       [](const std::string& dir, const std::string& file) {
         MakeDir(dir);
         mkfifo(file.c_str(), 0600);
       },
       TCacheFault::unsafe, "/heads.db is not a regular file"},
      {"folder writable by others",
       [](const std::string& dir, const std::string&) {
         MakeDir(dir);
         chmod(dir.c_str(), 0777);
       },
       TCacheFault::unsafe, " is writable by group or others (mode 0777)"},
      {"folder writable by the group",
       [](const std::string& dir, const std::string&) {
         MakeDir(dir);
         chmod(dir.c_str(), 0770);
       },
       TCacheFault::unsafe, " is writable by group or others (mode 0770)"},
      {"-wal is a link",
       [](const std::string& dir, const std::string& file) {
         MakeDir(dir);
         fs::create_symlink("/dev/null", file + "-wal");
       },
       TCacheFault::unsafe, "/heads.db-wal is a symbolic link"},
      {"-shm is a hard link",
       [](const std::string& dir, const std::string& file) {
         MakeDir(dir);
         std::ofstream(dir + "/other") << "x";
         fs::create_hard_link(dir + "/other", file + "-shm");
       },
       TCacheFault::unsafe, "/heads.db-shm has 2 links (another name of a file of yours?)"},
      {"folder of another user",
       [](const std::string& dir, const std::string&) {
         MakeDir(dir);
         GiveAway(dir);
       },
       TCacheFault::unsafe, " is owned by another user (uid 65534, not 0)", true},
      {"file of another user",
       [](const std::string& dir, const std::string& file) {
         MakeDir(dir);
         std::ofstream(file) << "";
         GiveAway(file);
       },
       TCacheFault::unsafe, "/heads.db is owned by another user (uid 65534, not 0)", true},
      {"-wal of another user",
       [](const std::string& dir, const std::string& file) {
         MakeDir(dir);
         std::ofstream(file + "-wal") << "";
         GiveAway(file + "-wal");
       },
       TCacheFault::unsafe, "/heads.db-wal is owned by another user (uid 65534, not 0)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.asRoot && geteuid() != 0) {
      std::cerr << "skipped, needs root: " << c.name << "\n";
      continue;
    }
    fs::remove_all(root_ + "/a");
    c.make(dir_, File());
    TCacheFailure why;
    EXPECT_EQ(THeadCache::Open(dir_, key_, "d1", why), nullptr);
    EXPECT_EQ(why.kind, c.kind);
    EXPECT_EQ(why.text.substr(why.text.find(dir_) + dir_.size()), c.says) << why.text;
  }
  // Another name of a file is left as it was: not made private, not filled.
  struct stat st {};
  fs::remove_all(root_ + "/a");
  cases[4].make(dir_, File());
  chmod((dir_ + "/notes.txt").c_str(), 0644);
  TCacheFailure why;
  EXPECT_EQ(THeadCache::Open(dir_, key_, "d1", why), nullptr);
  ASSERT_EQ(stat((dir_ + "/notes.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  std::ifstream notes(dir_ + "/notes.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(notes), {}), "my notes");
}

TEST_F(HeadCacheTest, FolderReachedThroughALink) {
  // A folder behind symbolic links (a home in another place, /tmp a link)
  // is used, under the name it really has.
  MakeDir(root_ + "/real/cache");
  fs::create_symlink(root_ + "/real", root_ + "/link");
  const std::string viaLink = root_ + "/link/cache/";
  TCacheFailure why;
  auto cache = THeadCache::Open(viaLink, key_, "d1", why);
  ASSERT_TRUE(cache) << why.text;
  EXPECT_EQ(cache->Path(), fs::canonical(root_ + "/real/cache").string() + "/heads.db");
  Fill(std::move(cache), {"u1"});
  auto again = THeadCache::Open(viaLink, key_, "d1", why);
  ASSERT_TRUE(again) << why.text;
  std::vector<bool> cached;
  ASSERT_TRUE(Begin(*again, {"u1"}, cached));
  EXPECT_EQ(cached, std::vector<bool>{true});
  // A missing folder behind a link is made, 0700.
  auto made = THeadCache::Open(root_ + "/link/new/cache", key_, "d1", why);
  ASSERT_TRUE(made) << why.text;
  struct stat st {};
  ASSERT_EQ(stat((root_ + "/real/new/cache").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Runs `sql` on the database file.
void Change(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

TEST_F(HeadCacheTest, ReadingServesOnlyAMessageOfItsSize) {
  Fill(Open(key_), {"u1", "u2", "u3"});
  {
    // u2 now names another message (another size): not served, read again
    // and replaced; u3 has no size (LIST did not name it): not served.
    auto cache = Open(key_);
    std::vector<bool> cached;
    ASSERT_TRUE(cache->BeginSearch({"u1", "u2", "u3"}, {kSize, kSize + 1, kNoMessageSize}, cached));
    EXPECT_EQ(cached, (std::vector<bool>{true, false, false}));
    cache->Store("u2", kSize + 1, Reading("the new u2"));
    cache->Store("u3", kNoMessageSize, Reading("unsized"));  // not kept
    cache->Finish(true);
  }
  auto cache = Open(key_);
  std::vector<bool> cached;
  ASSERT_TRUE(cache->BeginSearch({"u1", "u2", "u3", "u2"}, {kSize, kSize + 1, kSize, kSize}, cached));
  // A UID listed twice with two sizes is served only where the size fits.
  EXPECT_EQ(cached, (std::vector<bool>{true, true, true, false}));
  THeadReading got;
  ASSERT_TRUE(cache->Lookup(1, got));
  EXPECT_EQ(got.Subject, "the new u2");
  ASSERT_TRUE(cache->Lookup(2, got));
  EXPECT_EQ(got.Subject, "subject of u3");  // the old reading stayed
  cache->Finish(false);
}

TEST_F(HeadCacheTest, ReadingsAreBoundedByTheTopLineCount) {
  // 3 TOP lines of at most 100 bytes each allow 400 bytes of text (one line
  // more, for a last line without its end), 64 of header fields.
  THeadCacheLimits small;
  small.maxBytesPerLine = 100;
  small.maxHeadBytes = 64;
  const THeadCacheKey key{"pop.example", 995, "ada", 3, "key-a"};
  const auto text = [](std::size_t bytes) {
    THeadReading r = Reading("s");
    r.CcList.clear();
    r.HeaderFields.clear();
    r.Parts.clear();
    r.TextLines = {std::string(bytes - 1, 't')};  // its LF after it
    return r;
  };
  THeadReading bigHead = Reading(std::string(40, 's'));
  bigHead.CcList.clear();
  bigHead.HeaderFields.clear();
  bigHead.Parts.clear();
  {
    auto cache = Open(key, "d1", small);
    std::vector<bool> cached;
    ASSERT_TRUE(Begin(*cache, {"fits", "too much text", "too big a head"}, cached));
    cache->Store("fits", kSize, text(400));
    cache->Store("too much text", kSize, text(401));
    cache->Store("too big a head", kSize, bigHead);
    cache->Finish(true);
  }
  auto cache = Open(key, "d1", small);
  std::vector<bool> cached;
  ASSERT_TRUE(Begin(*cache, {"fits", "too much text", "too big a head"}, cached));
  EXPECT_EQ(cached, (std::vector<bool>{true, false, false}));
  cache->Finish(false);

  // A reading made larger in the file than its TOP line count allows (or of
  // another type) is not served: that head comes from the server, and the
  // cache goes on. A UID not stored as ours, or a TOP size or message size
  // that is not a number, is of no listed message.
  Fill(Open(key_), {"u1", "u2", "u3", "u4", "u5", "u6", "u7"});
  Change(File(),
         "UPDATE heads SET text_lines = zeroblob(20000000) WHERE uid = CAST('u2' AS BLOB);"
         "UPDATE heads SET subject = zeroblob(300000) WHERE uid = CAST('u3' AS BLOB);"
         "UPDATE heads SET subject = 'text, not a blob' WHERE uid = CAST('u4' AS BLOB);"
         "UPDATE heads SET uid = 'u5' WHERE uid = CAST('u5' AS BLOB);"
         "UPDATE heads SET top_lines = CAST(top_lines AS BLOB) WHERE uid = CAST('u6' AS BLOB);"
         "UPDATE heads SET size = CAST(size AS BLOB) WHERE uid = CAST('u7' AS BLOB);");
  auto hostile = Open(key_);
  ASSERT_TRUE(Begin(*hostile, {"u1", "u2", "u3", "u4", "u5", "u6", "u7"}, cached));
  EXPECT_EQ(cached, (std::vector<bool>{true, true, true, true, false, false, false}));
  THeadReading got;
  for (std::size_t i : {1, 2, 3}) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(hostile->Lookup(i, got));
    EXPECT_TRUE(hostile->Reading());
  }
  EXPECT_TRUE(hostile->Lookup(0, got));
  EXPECT_EQ(got.Subject, "subject of u1");
  hostile->Store("u2", kSize, Reading("from the server"));
  hostile->Finish(true);
  EXPECT_EQ(hostile->Failure().kind, TCacheFault::none) << hostile->Failure().text;
  auto after = Open(key_);
  ASSERT_TRUE(Begin(*after, {"u1", "u2"}, cached));
  EXPECT_EQ(cached, (std::vector<bool>{true, true}));
  ASSERT_TRUE(after->Lookup(1, got));
  EXPECT_EQ(got.Subject, "from the server");
}

// The judge of the scan ahead sees each stored reading as Lookup reads it,
// and BeginSearch hands its value to the listed message of that reading
// only. What it cannot read it leaves unjudged; a reading that does not
// parse ends the judging, and Lookup still says why.
TEST_F(HeadCacheTest, ReadingsJudgedAheadAsLookupReadsThem) {
  TStringList stored;
  for (int n = 1; n <= 8; ++n) stored.push_back("u" + std::to_string(n));
  Fill(Open(key_), stored);
  {
    // u8 is also stored at another size.
    auto other = Open(key_);
    std::vector<bool> cached;
    ASSERT_TRUE(other->BeginSearch({"u8"}, {kSize + 1}, cached));
    other->Store("u8", kSize + 1, Reading("the other u8"));
    other->Finish(false);
  }
  Change(File(),
         "UPDATE heads SET subject = zeroblob(300000) WHERE uid = CAST('u3' AS BLOB);"
         "UPDATE heads SET to_list = x'05000000' WHERE uid = CAST('u6' AS BLOB);");
  // The value a reading is judged to: its subject's length, and whether
  // its header fields were read.
  struct TSeen {
    std::atomic<int> calls{0};
    std::atomic<bool> fields{false};
  };
  const auto judge = [](TSeen& seen, int sleepMs) {
    return [&seen, sleepMs](std::int64_t size, THeadReading& r) {
      if (sleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
      if (!r.HeaderFields.empty()) seen.fields = true;
      ++seen.calls;
      return static_cast<std::uint8_t>(r.Subject.size() + (size == kSize + 1 ? 100 : 0));
    };
  };
  const auto waitFor = [](const TSeen& seen, int calls) {
    for (int k = 0; k < 1000 && seen.calls < calls; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  // Listed: u1 .. u7 at kSize, u8 at the other size, u9 never stored.
  TStringList uids = stored;
  uids.push_back("u9");
  std::vector<std::int64_t> sizes(uids.size(), kSize);
  sizes[7] = kSize + 1;
  const std::uint8_t subject = sizeof("subject of u1") - 1;
  // Judges ahead (each reading after `sleepMs`), waits for `calls`
  // judgements, begins the search: each listed UID's value.
  const auto judgedAhead = [&](THeadCache& cache, TSeen& seen, int sleepMs, bool allFields, int calls) {
    cache.ScanAhead(judge(seen, sleepMs), allFields);
    waitFor(seen, calls);
    std::vector<bool> cached;
    EXPECT_TRUE(cache.BeginSearch(uids, sizes, cached)) << cache.Failure().text;
    std::vector<std::uint8_t> got;
    for (std::size_t i = 0; i < uids.size(); ++i) got.push_back(cache.Judged(i));
    return got;
  };
  {
    // u3 is refused (past its bounds) and left; u6 does not parse: the
    // judging ends there.
    TSeen seen;
    auto cache = Open(key_);
    EXPECT_EQ(judgedAhead(*cache, seen, 0, false, 4),
              (std::vector<std::uint8_t>{subject, subject, 0, subject, subject, 0, 0, 0, 0}));
    EXPECT_EQ(seen.calls, 4);
    EXPECT_FALSE(seen.fields);
    THeadReading reading;
    EXPECT_TRUE(cache->Lookup(4, reading));
    EXPECT_FALSE(cache->Lookup(5, reading));
    EXPECT_EQ(cache->Failure().kind, TCacheFault::corrupt) << cache->Failure().text;
    cache->Finish(false);
  }
  Change(File(), "DELETE FROM heads WHERE uid = CAST('u6' AS BLOB)");
  {
    // Every reading judged, with the header fields; the listed u8 gets the
    // value of its reading at its size.
    TSeen seen;
    auto cache = Open(key_);
    const std::uint8_t other = sizeof("the other u8") - 1 + 100;
    EXPECT_EQ(judgedAhead(*cache, seen, 0, true, 7),
              (std::vector<std::uint8_t>{subject, subject, 0, subject, subject, 0, subject, other, 0}));
    EXPECT_TRUE(seen.fields);
    cache->Finish(false);
  }
  {
    // A slow judge is stopped by BeginSearch, after the reading in hand.
    TSeen seen;
    auto cache = Open(key_);
    const std::vector<std::uint8_t> got = judgedAhead(*cache, seen, 100, true, 1);
    EXPECT_LT(seen.calls, 7);
    EXPECT_EQ(got[0], subject);
    EXPECT_EQ(got[7], 0);
    cache->Finish(false);
  }
}

TEST_F(HeadCacheTest, ForeignDatabasesAreNotUsed) {
  struct Case {
    const char* name;
    std::string sql;
    std::string says;
  } cases[] = {
      {"a view named meta", "DROP TABLE meta; CREATE VIEW meta AS SELECT 'format' AS name, 2 AS value",
       "a view named meta"},
      {"a trigger on insert",
       "CREATE TRIGGER grow AFTER INSERT ON heads BEGIN INSERT INTO heads SELECT * FROM heads; END",
       "a trigger named grow"},
      {"a table of someone else", "CREATE TABLE notes(x)", "a table named notes"},
      {"an index of someone else", "CREATE INDEX by_subject ON heads(subject)", "an index named by_subject"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ + "/a");
    Fill(Open(key_), {"u1"});
    Change(File(), c.sql);
    TCacheFailure why;
    EXPECT_EQ(THeadCache::Open(dir_, key_, "d1", why), nullptr);
    EXPECT_EQ(why.kind, TCacheFault::foreign);
    EXPECT_EQ(why.text, File() + " is not a head cache: it holds " + c.says + " that the cache never makes");
  }
  // A schema too large to read is refused without reading it.
  fs::remove_all(root_ + "/a");
  Fill(Open(key_), {"u1"});
  Change(File(), "CREATE TABLE big(a DEFAULT '" + std::string(2000000, 'y') + "')");
  TCacheFailure why;
  EXPECT_EQ(THeadCache::Open(dir_, key_, "d1", why), nullptr);
  EXPECT_NE(why.text.find("too big"), std::string::npos) << why.text;
}

TEST_F(HeadCacheTest, OlderLayoutIsRebuilt) {
  // The layout of format 1: no sizes, no server key.
  MakeDir(dir_);
  Change(File(),
         "CREATE TABLE meta(name TEXT PRIMARY KEY, value BLOB);"
         "INSERT INTO meta VALUES('format', CAST('1' AS BLOB)), ('decoding', CAST('d1' AS BLOB)),"
         " ('generation', CAST('g' AS BLOB));"
         "CREATE TABLE mailboxes(id INTEGER PRIMARY KEY, server BLOB NOT NULL, port INTEGER NOT NULL,"
         " user BLOB NOT NULL, UNIQUE(server, port, user));"
         "CREATE TABLE heads(mailbox INTEGER NOT NULL, uid BLOB NOT NULL, top_lines INTEGER NOT NULL,"
         " from_value BLOB NOT NULL, to_list BLOB NOT NULL, subject BLOB NOT NULL, text_found INTEGER NOT NULL,"
         " text_lines BLOB NOT NULL, UNIQUE(mailbox, uid, top_lines));"
         "INSERT INTO mailboxes VALUES(1, CAST('pop.example' AS BLOB), 995, CAST('ada' AS BLOB));"
         "INSERT INTO heads VALUES(1, CAST('u1' AS BLOB), 125, x'', x'', x'', 0, x'');");
  auto cache = Open(key_);
  ASSERT_TRUE(cache);
  std::vector<bool> cached;
  ASSERT_TRUE(Begin(*cache, {"u1"}, cached));
  EXPECT_EQ(cached, std::vector<bool>{false});
  cache->Store("u1", kSize, Reading("new"));
  cache->Finish(true);
  EXPECT_EQ(cache->Failure().kind, TCacheFault::none) << cache->Failure().text;
  auto again = Open(key_);
  ASSERT_TRUE(Begin(*again, {"u1"}, cached));
  EXPECT_EQ(cached, std::vector<bool>{true});
}

TEST_F(HeadCacheTest, TextThatIsNotLinesIsCorrupt) {
  // The stored text is its lines, each ended by LF, with no CR: anything
  // else was not written by the cache, and the cache stops reading.
  for (const char* text : {"CAST('last line without its end' AS BLOB)",
                           "CAST('a' || char(13) || 'b' || char(10) AS BLOB)", "x'0300000061626303000000646566'"}) {
    SCOPED_TRACE(text);
    fs::remove_all(root_ + "/a");
    Fill(Open(key_), {"u1", "u2"});
    Change(File(), std::string("UPDATE heads SET text_lines = ") + text + " WHERE uid = CAST('u2' AS BLOB)");
    auto cache = Open(key_);
    std::vector<bool> cached;
    ASSERT_TRUE(Begin(*cache, {"u1", "u2"}, cached));
    THeadReading got;
    EXPECT_TRUE(cache->Lookup(0, got));
    EXPECT_FALSE(cache->Lookup(1, got));
    EXPECT_FALSE(cache->Reading());
    EXPECT_EQ(cache->Failure().kind, TCacheFault::corrupt) << cache->Failure().text;
  }
}

TEST_F(HeadCacheTest, TextOfTheListFormatIsNotRead) {
  // Format 3 kept the text as a list (each line's length, then its bytes) in
  // the same tables: such a file is emptied, not read as lines.
  Fill(Open(key_), {"u1"});
  Change(File(),
         "UPDATE meta SET value = CAST('3' AS BLOB) WHERE name = 'format';"
         "UPDATE heads SET text_lines = x'0300000061626300000000';");
  auto cache = Open(key_);
  std::vector<bool> cached;
  ASSERT_TRUE(Begin(*cache, {"u1"}, cached));
  EXPECT_EQ(cached, std::vector<bool>{false});
  EXPECT_EQ(cache->Failure().kind, TCacheFault::none) << cache->Failure().text;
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
  bool read = Begin(*cache, uids, cached);
  for (std::size_t i = 0; read && i < uids.size(); ++i)
    if (cached[i]) read = cache->Lookup(i, got);
  EXPECT_FALSE(read);
  EXPECT_FALSE(cache->Reading());
  EXPECT_EQ(cache->Failure().kind, TCacheFault::corrupt) << cache->Failure().text;
  cache->Finish(true);  // nothing more happens, nothing crashes
}

}  // namespace
}  // namespace trawlbox
