// The head cache (TRAWLBOX_CACHE_DIR) end to end: against the private
// Dovecot, a search with the cache prints, traces and ends exactly as one
// without it, cold or warm, while the mailbox changes between runs, with two
// runs at once, with a database that cannot be used, with files and
// databases that someone else made, and when the server's name or port
// leads to another server; a warm search sends no TOP (Dovecot's log counts
// them). Against the scripted server: a refused TOP is not kept, a UID
// reused for another message is read again, a server that ignores TOP's
// line count does not fill the disk.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/scripted_support.h"

namespace trawlbox::e2e {
namespace {

namespace fs = std::filesystem;

// A folder of its own for a test's cache, removed at the end.
class TTempDir {
 public:
  TTempDir() {
    char tmpl[] = "/tmp/trawlbox-e2e-cache-XXXXXX";
    if (mkdtemp(tmpl)) path_ = tmpl;
  }
  ~TTempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }
  std::string Env() const { return "TRAWLBOX_CACHE_DIR=" + path_; }

 private:
  std::string path_;
};

// Runs of one user, with and without the cache.
struct TUser {
  std::string name;
  TRun Run(std::vector<std::string> args, const std::string& cacheEnv = "") const {
    const TSandbox& box = TSandbox::Get();
    args.insert(args.begin(), {"-l", box.Login(name)});
    std::vector<std::string> env = {box.Trust()};
    if (!cacheEnv.empty()) env.push_back(cacheEnv);
    return RunTrawlbox(args, env);
  }
};

void ExpectSameRun(const TRun& got, const TRun& want, const std::string& what) {
  EXPECT_EQ(got.status, want.status) << what << "\n" << got.err;
  EXPECT_EQ(got.out, want.out) << what;
  EXPECT_EQ(got.err, want.err) << what;
}

// Dovecot logs each session's TOP count ("top=N/bytes") when it ends.
std::vector<std::string> SessionEnds(const std::string& user) {
  std::vector<std::string> ends;
  std::istringstream log(TSandbox::Get().Log());
  const std::string tag = "pop3(" + user + ")";
  for (std::string line; std::getline(log, line);)
    if (line.find(tag) != std::string::npos && line.find("top=") != std::string::npos) ends.push_back(line);
  return ends;
}

// The number of TOP commands of the session that ended after `before`
// sessions had ended; -1 when none shows up within two seconds.
int TopsOfNextSession(const std::string& user, std::size_t before) {
  for (int tries = 0; tries < 100; ++tries) {
    const std::vector<std::string> ends = SessionEnds(user);
    if (ends.size() > before) {
      const std::string& line = ends[before];
      return std::atoi(line.c_str() + line.find("top=") + 4);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

// Sessions of `user` that logged in so far.
std::size_t Logins(const std::string& user) {
  std::istringstream log(TSandbox::Get().Log());
  const std::string tag = "Login: user=<" + user + ">";
  std::size_t n = 0;
  for (std::string line; std::getline(log, line);) n += line.find(tag) != std::string::npos;
  return n;
}

// A run of `user` with the cache, and the TOP count Dovecot saw for it.
struct TCounted {
  TRun run;
  int tops = -1;
};
TCounted CountedRun(const TUser& user, const std::vector<std::string>& args, const std::string& cacheEnv) {
  // Dovecot may log the end of an earlier session a moment after the
  // client is gone: wait until every session that began has ended.
  std::size_t before = SessionEnds(user.name).size();
  for (int tries = 0; tries < 100 && before < Logins(user.name); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    before = SessionEnds(user.name).size();
  }
  TCounted c;
  c.run = user.Run(args, cacheEnv);
  c.tops = TopsOfNextSession(user.name, before);
  return c;
}

// Readings the database holds for `uid` (any mailbox, any TOP size).
int StoredReadings(const std::string& dir, const std::string& uid) {
  sqlite3* db = nullptr;
  int count = -1;
  if (sqlite3_open_v2((dir + "/heads.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM heads WHERE uid = ?1", -1, &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_blob(st, 1, uid.data(), static_cast<int>(uid.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(st) == SQLITE_ROW) count = sqlite3_column_int(st, 0);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return count;
}

std::string AllUids(const std::vector<int>& numbers) {
  std::string s;
  for (int n : numbers) s += Uid(n) + "\n";
  return s;
}

void Sandbox(const std::string& command) {
  const TSandbox& box = TSandbox::Get();
  const std::string script = std::string(TRAWLBOX_E2E_SOURCE_DIR) + "/scripts/sandbox-server.sh";
  const std::string cmd = "'" + script + "' -d '" + box.dir + "' " + command + " >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST(DovecotCache, OutputAndTracesAsWithoutIt) {
  const TUser alice{"alice"};
  const std::vector<std::vector<std::string>> queries = {
      {"--verbose", "--range", "all", "budget"},
      {"--verbose", "thick scarves"},  // range first
      {"--verbose", "--range", "all", "--from", "example", "--subject", "re"},
      {"--verbose", "--range", "all", "lake.png"},                    // no text part, no match: code 1
      {"--verbose", "--range", "all", "--maxsize", "0", "zeppelin"},  // header only
      {"--range", "all", "--to", "bob"},
      {"--range", "all"},
      // Without a trace the stored readings are judged while the listing
      // comes.
      {"--range", "all", "budget"},
      {"--range", "all", "--from", "example", "--subject", "re"},
      {"--range", "all", "lake.png"},
      {"--range", "all", "--maxsize", "0", "zeppelin"},
  };
  TTempDir shared;  // warmed by the first query, used by all
  for (const auto& q : queries) {
    std::string what;
    for (const std::string& a : q) what += a + " ";
    const TRun plain = alice.Run(q);
    TTempDir own;
    ExpectSameRun(alice.Run(q, own.Env()), plain, "cold: " + what);
    ExpectSameRun(alice.Run(q, own.Env()), plain, "warm: " + what);
    ExpectSameRun(alice.Run(q, shared.Env()), plain, "shared: " + what);
  }
}

TEST(DovecotCache, FollowsTheMailboxBetweenRuns) {
  const TSandbox& box = TSandbox::Get();
  const TUser cache{"cache"};
  box.Reset("cache");
  TTempDir dir;
  // The folder is reached through a symbolic link, as a home or /tmp in
  // another place often is.
  fs::create_directory_symlink(dir.Path(), dir.Path() + "/link");
  const std::string viaLink = "TRAWLBOX_CACHE_DIR=" + dir.Path() + "/link";
  std::vector<int> listed;
  for (int n = 1; n <= kFixtureMessages; ++n) listed.push_back(n);
  const std::vector<std::string> all = {"--range", "all"};
  const std::vector<std::string> word = {"--range", "all", "--verbose", "budget"};

  // Cold: every head read and kept; warm: not one TOP.
  const TRun plainWord = cache.Run(word);
  TCounted cold = CountedRun(cache, word, viaLink);
  ExpectSameRun(cold.run, plainWord, "cold");
  EXPECT_EQ(cold.tops, kFixtureMessages);
  TCounted warm = CountedRun(cache, word, viaLink);
  ExpectSameRun(warm.run, plainWord, "warm");
  EXPECT_EQ(warm.tops, 0);

  // One message gone (another client deleted it), one new: only the new
  // one is read, the gone one's reading is dropped.
  Sandbox("remove cache 3");
  const std::string added = dir.Path() + "/added.eml";
  std::ofstream(added) << "From: Newcomer <new@example.org>\nTo: cache@example.org\n"
                          "Subject: arrived later\n\nThe budget of the newcomer.\n";
  Sandbox("add cache '" + added + "'");
  listed.erase(listed.begin() + 2);
  listed.push_back(kFixtureMessages + 1);
  const TRun plainAfter = cache.Run(word);
  EXPECT_NE(plainAfter.out.find(Uid(kFixtureMessages + 1)), std::string::npos) << plainAfter.out;
  TCounted changed = CountedRun(cache, word, viaLink);
  ExpectSameRun(changed.run, plainAfter, "after the change");
  EXPECT_EQ(changed.tops, 1);
  EXPECT_EQ(StoredReadings(dir.Path(), Uid(3)), 0);
  EXPECT_EQ(StoredReadings(dir.Path(), Uid(kFixtureMessages + 1)), 1);

  // A delete of our own forgets the UID at once.
  const TRun del = cache.Run({"--action", "delete", Uid(4)}, viaLink);
  EXPECT_EQ(del.status, 0) << del.err;
  EXPECT_EQ(StoredReadings(dir.Path(), Uid(4)), 0);
  listed.erase(listed.begin() + 2);
  TCounted afterDelete = CountedRun(cache, all, viaLink);
  EXPECT_EQ(afterDelete.run.status, 0) << afterDelete.run.err;
  EXPECT_EQ(afterDelete.run.out, AllUids(listed));
  EXPECT_EQ(afterDelete.tops, 0);

  // Another --maxsize reads other TOP replies: a cache of its own, and the
  // readings of the default size stay.
  const std::vector<std::string> small = {"--range", "all", "--maxsize", "0", "--verbose", "budget"};
  const TRun plainSmall = cache.Run(small);
  TCounted coldSmall = CountedRun(cache, small, viaLink);
  ExpectSameRun(coldSmall.run, plainSmall, "--maxsize 0, cold");
  EXPECT_EQ(coldSmall.tops, static_cast<int>(listed.size()));
  TCounted warmSmall = CountedRun(cache, small, viaLink);
  ExpectSameRun(warmSmall.run, plainSmall, "--maxsize 0, warm");
  EXPECT_EQ(warmSmall.tops, 0);
  EXPECT_EQ(CountedRun(cache, word, viaLink).tops, 0);

  // View and delete store nothing: no cache is made for them.
  const std::string unmade = "TRAWLBOX_CACHE_DIR=" + dir.Path() + "/unmade";
  const TRun view = cache.Run({"--action", "view", Uid(5)}, unmade);
  EXPECT_EQ(view.status, 0) << view.err;
  const TRun del6 = cache.Run({"--action", "delete", Uid(6)}, unmade);
  EXPECT_EQ(del6.status, 0) << del6.err;
  EXPECT_FALSE(fs::exists(dir.Path() + "/unmade"));
  box.Reset("cache");
}

TEST(DovecotCache, TwoRunsAtOnce) {
  const TUser alice{"alice"};
  const std::vector<std::string> q = {"--verbose", "--range", "all", "budget"};
  const TRun plain = alice.Run(q);
  TTempDir dir;
  const TSandbox& box = TSandbox::Get();
  std::vector<std::string> args = {"-l", box.Login("alice")};
  args.insert(args.end(), q.begin(), q.end());
  for (int round = 0; round < 2; ++round) {  // cold, then warm
    std::vector<std::unique_ptr<TChild>> runs;
    for (int k = 0; k < 4; ++k) {
      runs.push_back(std::make_unique<TChild>());
      ASSERT_TRUE(runs.back()->Start(args, {box.Trust(), dir.Env()}));
    }
    for (auto& child : runs) ExpectSameRun(child->Finish(), plain, "round " + std::to_string(round));
  }
  for (int n = 1; n <= kFixtureMessages; ++n) EXPECT_EQ(StoredReadings(dir.Path(), Uid(n)), 1) << n;
}

TEST(DovecotCache, UnusableCacheIsPassedBy) {
  const TUser alice{"alice"};
  const std::vector<std::string> q = {"--range", "all", "budget"};
  std::vector<std::string> verbose = q;
  verbose.insert(verbose.begin(), "--verbose");
  const TRun plain = alice.Run(q);
  const TRun plainVerbose = alice.Run(verbose);
  TTempDir dir;
  const std::string file = dir.Path() + "/heads.db";
  struct TCase {
    const char* name;
    std::string cacheDir;
    std::string reason;  // the verbose run's reason line
  } cases[] = {
      {"corrupt file", dir.Path(), "Reason: head cache not used: cannot use " + file + ": file is not a database"},
      {"folder under a file", file + "/sub",
       "Reason: head cache not used: cannot make the cache folder " + file + "/sub: Not a directory"},
  };
  std::ofstream(file) << std::string(10000, 'x');
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSameRun(alice.Run(q, "TRAWLBOX_CACHE_DIR=" + c.cacheDir), plain, "quiet");
    // Verbose: one reason line, right after the search's first trace.
    std::string err = plainVerbose.err;
    const std::string first = "Searching messages for match...\n";
    ASSERT_NE(err.find(first), std::string::npos);
    err.insert(err.find(first) + first.size(), c.reason + "\n");
    const TRun v = alice.Run(verbose, "TRAWLBOX_CACHE_DIR=" + c.cacheDir);
    EXPECT_EQ(v.status, plainVerbose.status);
    EXPECT_EQ(v.out, plainVerbose.out);
    EXPECT_EQ(v.err, err);
  }
  // The damaged file is left as it was, for the user to look at or remove.
  EXPECT_EQ(fs::file_size(file), 10000u);
}

// Runs `sql` on the cache database of `dir`.
void ChangeDatabase(const std::string& dir, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir + "/heads.db").c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

TEST(DovecotCache, ReadingThatFailsMidwayIsFetchedAfterAll) {
  // A stored reading that does not parse (message 5): the search
  // takes it and every later head from the server, with TOPs pipelined
  // again from there, and prints and traces what a run without the cache
  // does, plus one reason line.
  const TUser alice{"alice"};
  const std::vector<std::string> q = {"--verbose", "--range", "all", "alice,"};
  const TRun plain = alice.Run(q);
  TTempDir dir;
  ExpectSameRun(alice.Run(q, dir.Env()), plain, "cold");
  ChangeDatabase(dir.Path(), "UPDATE heads SET to_list = x'ffffff' WHERE CAST(uid AS TEXT) = '" + Uid(5) + "'");
  const std::string processing = "Processing msg 5 (" + Uid(5) + "): \n";
  std::string err = plain.err;
  ASSERT_NE(err.find(processing), std::string::npos);
  err.insert(err.find(processing) + processing.size(), "Reason: head cache not used: cannot read " + dir.Path() +
                                                           "/heads.db: database disk image is malformed\n");
  const TRun broken = alice.Run(q, dir.Env());
  EXPECT_EQ(broken.status, plain.status);
  EXPECT_EQ(broken.out, plain.out);
  EXPECT_EQ(broken.err, err);
}

TEST(ScriptedCache, RefusedTopIsNotKept) {
  using test::TScript;
  const std::vector<std::string> uidl = {"1 uid-1", "2 uid-2", "3 uid-3"};
  const auto reply = [](TScript& s, const std::string& body) { s.Line("+OK").Data(Message("hello", body)); };
  // With the cache on, LIST follows UIDL (this server does not pipeline).
  const std::vector<std::string> sizes = {"1 100", "2 100", "3 100"};
  TScript s = Opening(kCapa, uidl);
  s.Expect("LIST").Line("+OK").Data(sizes);
  s.Expect("TOP 1 125");
  reply(s, "a needle");
  s.Expect("TOP 2 125").Line("-ERR no such message");
  s.Expect("TOP 3 125");
  reply(s, "a needle too");
  s.Expect("QUIT").Line("+OK");
  // The second run asks only for the message refused before.
  s.Connection();
  AppendOpening(s, kCapa, uidl);
  s.Expect("LIST").Line("+OK").Data(sizes);
  s.Expect("TOP 2 125");
  reply(s, "a needle at last");
  s.Expect("QUIT").Line("+OK");

  test::TScriptServer server(std::move(s));
  ASSERT_TRUE(server.Start());
  TTempDir dir;
  const std::vector<std::string> args = {"-l", server.Host() + ",u,p," + server.PortText(), "--range", "all", "needle"};
  const std::vector<std::string> env = {"SSL_CERT_FILE=" + test::TTestCa::Instance().CaFile(), dir.Env()};
  const TRun first = RunTrawlbox(args, env);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "uid-1\nuid-3\n");
  const TRun second = RunTrawlbox(args, env);
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "uid-1\nuid-2\nuid-3\n");
  server.Finish();
  for (const std::string& e : server.Errors()) ADD_FAILURE() << e;
}

// Whether the database of `dir` is whole: no write-ahead log or shared
// memory file left beside it.
void ExpectClosedDatabase(const std::string& dir, const std::string& what) {
  EXPECT_TRUE(fs::exists(dir + "/heads.db")) << what;
  EXPECT_FALSE(fs::exists(dir + "/heads.db-wal")) << what;
  EXPECT_FALSE(fs::exists(dir + "/heads.db-shm")) << what;
}

TEST(ScriptedCache, FinishedOnEveryRoad) {
  using test::TScript;
  const std::vector<std::string> uidl = {"1 uid-1", "2 uid-2", "3 uid-3"};
  const struct {
    const char* road;
    const char* word;
    bool lost;  // the connection breaks at the third TOP
    int status;
  } cases[] = {
      {"found", "needle", false, 0},
      {"nothing found", "absent", false, 1},
      {"connection lost", "needle", true, 23},
  };
  for (const auto& c : cases) {
    TScript s = Opening(kCapa, uidl);
    s.Expect("LIST").Line("+OK").Data({"1 100", "2 100", "3 100"});
    s.Expect("TOP 1 125").Line("+OK").Data(Message("one", "a needle"));
    s.Expect("TOP 2 125").Line("+OK").Data(Message("two", "hay"));
    s.Expect("TOP 3 125");
    if (c.lost) s.Close();
    else s.Line("+OK").Data(Message("three", "hay"));
    if (c.status == 0) s.Expect("QUIT").Line("+OK");
    test::TScriptServer server(std::move(s));
    ASSERT_TRUE(server.Start());
    TTempDir dir;
    const TRun r = RunTrawlbox({"-l", server.Host() + ",u,p," + server.PortText(), "--range", "all", c.word},
                               {"SSL_CERT_FILE=" + test::TTestCa::Instance().CaFile(), dir.Env()});
    EXPECT_EQ(r.status, c.status) << c.road << "\n" << r.err;
    server.Finish();
    // What was read before the end is kept, in the database file itself.
    ExpectClosedDatabase(dir.Path(), c.road);
    EXPECT_EQ(StoredReadings(dir.Path(), "uid-1"), 1) << c.road;
    EXPECT_EQ(StoredReadings(dir.Path(), "uid-2"), 1) << c.road;
    EXPECT_EQ(StoredReadings(dir.Path(), "uid-3"), c.lost ? 0 : 1) << c.road;
  }
}

// The largest resident size of any child this process has waited for, in
// KiB.
long LargestChildKiB() {
  rusage use{};
  getrusage(RUSAGE_CHILDREN, &use);
  return use.ru_maxrss;
}

// The cache folder of a test, under the name it really has (the reason lines
// name it so), made 0700 by a first cached run.
std::string CacheFolder(const TTempDir& dir) { return fs::canonical(dir.Path()).string() + "/c"; }

TEST(DovecotCache, FilesAndDatabasesOfOthersAreNotTrusted) {
  // Each row warms a cache, then makes it what another user or a hostile
  // file would: the search prints, traces and ends as one without the cache,
  // with one reason line naming the file, and no forged reading is used
  // (every stored Subject says "budget": a search that used them would
  // print every UID).
  const TUser alice{"alice"};
  const std::vector<std::string> q = {"--verbose", "--range", "all", "--subject", "budget"};
  const TRun plain = alice.Run(q);
  ASSERT_EQ(plain.status, 1) << plain.err;
  const long plainKiB = LargestChildKiB();
  const bool root = geteuid() == 0;
  struct TCase {
    const char* name;
    std::function<void(const std::string& c)> make;
    std::string reason;  // after "Reason: head cache not used: " and the folder; empty: no reason line
    bool asRoot = false;
    bool forged = true;  // the stored readings forged, as another user would
  } cases[] = {
      {"folder writable by all", [](const std::string& c) { chmod(c.c_str(), 0777); },
       " is writable by group or others (mode 0777)"},
      {"folder of another user", [](const std::string& c) { ASSERT_EQ(chown(c.c_str(), 65534, 65534), 0); },
       " is owned by another user (uid 65534, not 0)", true},
      {"planted heads.db", [](const std::string& c) { ASSERT_EQ(chown((c + "/heads.db").c_str(), 65534, 65534), 0); },
       "/heads.db is owned by another user (uid 65534, not 0)", true},
      {"planted heads.db-wal",
       [](const std::string& c) {
         std::ofstream(c + "/heads.db-wal") << "";
         ASSERT_EQ(chown((c + "/heads.db-wal").c_str(), 65534, 65534), 0);
       },
       "/heads.db-wal is owned by another user (uid 65534, not 0)", true},
      {"heads.db a hard link to another file",
       [](const std::string& c) {
         fs::remove(c + "/heads.db");
         std::ofstream(c + "/notes") << "my notes";
         chmod((c + "/notes").c_str(), 0644);
         fs::create_hard_link(c + "/notes", c + "/heads.db");
       },
       "/heads.db has 2 links (another name of a file of yours?)"},
      {"a view named meta",
       [](const std::string& c) {
         ChangeDatabase(c, "DROP TABLE meta; CREATE VIEW meta AS SELECT 'format' AS name, x'32' AS value");
       },
       "/heads.db is not a head cache: it holds a view named meta that the cache never makes"},
      {"a trigger on insert",
       [](const std::string& c) {
         ChangeDatabase(c,
                        "CREATE TRIGGER grow AFTER INSERT ON heads BEGIN INSERT INTO heads SELECT * FROM heads; END");
       },
       "/heads.db is not a head cache: it holds a trigger named grow that the cache never makes"},
      // A value far past what a reading may hold: that head comes from the
      // server, without a word, and no memory is spent on the value.
      {"a huge value",
       [](const std::string& c) {
         ChangeDatabase(c,
                        "UPDATE heads SET text_lines = zeroblob(120000000) WHERE CAST(uid AS TEXT) = '" + Uid(2) + "'");
       },
       "", false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.asRoot && !root) {
      std::cerr << "row skipped, it needs root to make a file of another user: " << c.name << "\n";
      continue;
    }
    TTempDir dir;
    const std::string env = dir.Env() + "/c";
    ASSERT_EQ(alice.Run(q, env).status, 1);
    const std::string folder = CacheFolder(dir);
    if (c.forged) ChangeDatabase(folder, "UPDATE heads SET subject = CAST('forged budget' AS BLOB)");
    c.make(folder);
    std::string err = plain.err;
    if (!c.reason.empty()) {
      const std::string first = "Searching messages for match...\n";
      err.insert(err.find(first) + first.size(), "Reason: head cache not used: " + folder + c.reason + "\n");
    }
    const TRun got = alice.Run(q, env);
    EXPECT_EQ(got.status, plain.status);
    EXPECT_EQ(got.out, plain.out);
    EXPECT_EQ(got.err, err);
    if (fs::exists(folder + "/notes")) {
      // The other name of the file is left as it was.
      EXPECT_EQ(fs::file_size(folder + "/notes"), 8u);
      EXPECT_EQ(fs::status(folder + "/notes").permissions(), fs::perms(0644));
    }
  }
  // A few MiB above a run without the cache, whatever the database holds
  // (16 leave room for a sanitizer's quarantine, and are far below the
  // 120 MB value).
  EXPECT_LT(LargestChildKiB(), plainKiB + 16 * 1024);
}

TEST(DovecotCache, PollsThatFindNothingLeaveNoGrowingLog) {
  // The README's polling use: 300 searches that match nothing (code 1),
  // each as a run without the cache ends, leave the database as the first
  // left it, with no write-ahead log beside it.
  const TUser alice{"alice"};
  const std::vector<std::string> q = {"--range", "all", "never-in-any-message"};
  const TRun plain = alice.Run(q);
  ASSERT_EQ(plain.status, 1) << plain.err;
  TTempDir dir;
  std::uintmax_t first = 0;
  for (int poll = 1; poll <= 300; ++poll) {
    const TRun r = alice.Run(q, dir.Env());
    if (r.status != plain.status || r.out != plain.out || r.err != plain.err) {
      ExpectSameRun(r, plain, "poll " + std::to_string(poll));
      break;
    }
    if (poll == 1) first = fs::file_size(dir.Path() + "/heads.db");
  }
  ExpectClosedDatabase(dir.Path(), "after 300 polls");
  EXPECT_EQ(fs::file_size(dir.Path() + "/heads.db"), first);
}

TEST(DovecotCache, NameOrPortThatLeadsToAnotherServer) {
  // Two mailboxes of the same user, with the same UIDs and message sizes:
  // only which server answers tells them apart. The first is searched with
  // the cache; then the same address and port lead to another server (a
  // certificate of the same CA, another key), or another port of the same
  // address does (the same key). Either search prints what one without the
  // cache prints, not the first server's matches.
  struct TCase {
    const char* name;
    bool moved;  // the first server stops and the second takes its address and port
  } cases[] = {{"same name and port, another server", true}, {"same address, another port", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    const std::string d = dir.Path();
    for (const char* word : {"apple", "grape"}) {
      fs::create_directories(d + "/" + word);
      for (int n = 1; n <= 3; ++n)
        std::ofstream(d + "/" + word + "/" + std::to_string(n) + ".eml")
            << "From: a@example.org\nTo: mover@example.org\nSubject: pie " << n << "\n\nWe bake an " << word
            << " pie.\n";
    }
    // An address outside the 127.0.0.N that sandboxes choose from: none
    // takes it while the first server is gone and the second not yet there.
    const std::string address = "127.0.2." + std::to_string(10 + getpid() % 240);
    TOwnSandbox first(d + "/one", "-a " + address + " -p 0 -t 995 -m '" + d + "/apple'");
    ASSERT_TRUE(first.Started());
    const std::string trust = "SSL_CERT_FILE=" + first.Tls() + "/ca.crt";
    const std::string cacheEnv = "TRAWLBOX_CACHE_DIR=" + d + "/cache";
    const auto run = [&](const std::string& port, const std::vector<std::string>& env) {
      return RunTrawlbox({"-l", first.Address() + ",mover,wonderland," + port, "--range", "all", "apple"}, env);
    };
    const TRun warm = run("995", {trust, cacheEnv});
    EXPECT_EQ(warm.status, 0) << warm.err;
    EXPECT_EQ(warm.out, AllUids({1, 2, 3}));
    // The second server: the first's CA, and for another port its key too.
    fs::create_directories(d + "/ca");
    for (const char* f : {"ca.crt", "ca.key", "server.key"})
      if (std::string(f) != "server.key" || !c.moved) fs::copy_file(first.Tls() + "/" + f, d + "/ca/" + f);
    if (c.moved) first.Stop();
    const std::string port = c.moved ? "995" : "1995";
    TOwnSandbox second(d + "/two",
                       "-a " + first.Address() + " -p 0 -t " + port + " -m '" + d + "/grape' -c '" + d + "/ca'");
    ASSERT_TRUE(second.Started());
    const TRun plain = run(port, {trust});
    EXPECT_EQ(plain.status, 1) << plain.err;
    ExpectSameRun(run(port, {trust, cacheEnv}), plain, c.name);
  }
}

// Runs the binary with the cache of `cacheDir` against `script` (a search of
// every message for "needle").
TScripted RunCached(test::TScript script, const std::string& cacheEnv) {
  TScripted result;
  test::TScriptServer server(std::move(script));
  if (!server.Start()) {
    ADD_FAILURE() << "scripted server did not start";
    return result;
  }
  std::vector<std::string> env = {"SSL_CERT_FILE=" + test::TTestCa::Instance().CaFile()};
  if (!cacheEnv.empty()) env.push_back(cacheEnv);
  result.run = RunTrawlbox({"-l", server.Host() + ",u,p," + server.PortText(), "--range", "all", "needle"}, env);
  server.Finish();
  result.log = server.Log();
  result.errors = server.Errors();
  for (const std::string& e : result.errors) ADD_FAILURE() << e;
  return result;
}

using TMessages = std::vector<std::pair<std::string, std::vector<std::string>>>;

// A mailbox of messages (UID, lines) added to the script `s`: the opening,
// LIST (when the cache is on, it follows UIDL) and a TOP reply for each
// message in turn, or for those numbered in `tops`; QUIT when `quit` (a
// search that finds nothing ends without it).
void AppendMailbox(test::TScript& s, const TMessages& messages, bool cached, bool quit,
                   std::vector<std::size_t> tops = {}) {
  std::vector<std::string> uidl, sizes;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    std::size_t size = 0;
    for (const std::string& line : messages[i].second) size += line.size() + 2;
    uidl.push_back(std::to_string(i + 1) + " " + messages[i].first);
    sizes.push_back(std::to_string(i + 1) + " " + std::to_string(size));
  }
  AppendOpening(s, kCapa, uidl);
  if (cached) s.Expect("LIST").Line("+OK").Data(sizes);
  if (tops.empty())
    for (std::size_t n = 1; n <= messages.size(); ++n) tops.push_back(n);
  for (const std::size_t n : tops)
    s.Expect("TOP " + std::to_string(n) + " 125").Line("+OK").Data(messages[n - 1].second);
  if (quit) s.Expect("QUIT").Line("+OK");
}

test::TScript Mailbox(const TMessages& messages, bool cached, bool quit) {
  test::TScript s;
  AppendMailbox(s, messages, cached, quit);
  return s;
}

TEST(ScriptedCache, UidReusedForAnotherMessage) {
  // uid-1 first names a message with the word, then (the mailbox rebuilt,
  // or a server that numbers its UIDs) another one without it: its size
  // differs, so its head is read again; uid-2 is still the message it was.
  const TMessages before = {{"uid-1", Message("hello", "a needle")}, {"uid-2", Message("hi", "hay")}};
  const TMessages after = {{"uid-1", Message("family photos", "nothing to see here")}, {"uid-2", Message("hi", "hay")}};
  const TScripted plain = RunCached(Mailbox(after, false, false), "");
  EXPECT_EQ(plain.run.status, 1);
  // One server (one port, one certificate) for both runs with the cache.
  test::TScript s = Mailbox(before, true, true);
  s.Connection();
  AppendMailbox(s, after, true, false, {1});
  TTempDir dir;
  test::TScriptServer server(std::move(s));
  ASSERT_TRUE(server.Start());
  const std::vector<std::string> args = {"-l", server.Host() + ",u,p," + server.PortText(), "--range", "all", "needle"};
  const std::vector<std::string> env = {"SSL_CERT_FILE=" + test::TTestCa::Instance().CaFile(), dir.Env()};
  const TRun warm = RunTrawlbox(args, env);
  EXPECT_EQ(warm.out, "uid-1\n");
  ExpectSameRun(RunTrawlbox(args, env), plain.run, "UID reused");
  server.Finish();
  for (const std::string& e : server.Errors()) ADD_FAILURE() << e;
  // The new reading replaced the old one.
  EXPECT_EQ(StoredReadings(dir.Path(), "uid-1"), 1);
}

TEST(ScriptedCache, RefusedListLeavesTheCacheOut) {
  // Without sizes no reading can be matched to its message: the search runs
  // as one without the cache, says why when verbose, and keeps nothing.
  const TMessages messages = {{"uid-1", Message("hello", "a needle")}, {"uid-2", Message("hi", "hay")}};
  test::TScript refused = Opening(kCapa, {"1 uid-1", "2 uid-2"});
  refused.Expect("LIST").Line("-ERR not now");
  for (int n = 1; n <= 2; ++n)
    refused.Expect("TOP " + std::to_string(n) + " 125").Line("+OK").Data(messages[n - 1].second);
  refused.Expect("QUIT").Line("+OK");
  const std::vector<std::string> args = {"--verbose", "--range", "all", "needle"};
  const TScripted plain = RunAgainst(Mailbox(messages, false, true), args);
  TTempDir dir;
  test::TScriptServer server(std::move(refused));
  ASSERT_TRUE(server.Start());
  std::vector<std::string> all = {"-l", server.Host() + ",u,p," + server.PortText()};
  all.insert(all.end(), args.begin(), args.end());
  const TRun r = RunTrawlbox(all, {"SSL_CERT_FILE=" + test::TTestCa::Instance().CaFile(), dir.Env()});
  server.Finish();
  for (const std::string& e : server.Errors()) ADD_FAILURE() << e;
  EXPECT_EQ(r.status, plain.run.status);
  EXPECT_EQ(r.out, plain.run.out);
  std::string err = plain.run.err;
  // The parameter dump names each server's port: the traces are compared
  // from the session on.
  const std::string first = "Searching messages for match...\n";
  err.insert(err.find(first) + first.size(),
             "Reason: head cache not used: no message sizes (server refused LIST: -ERR not now)\n");
  EXPECT_EQ(r.err.substr(r.err.find("Opening mailbox")), err.substr(err.find("Opening mailbox")));
  EXPECT_EQ(StoredReadings(dir.Path(), "uid-1"), 0);
}

TEST(ScriptedCache, ServerIgnoringTopLineCountDoesNotFillTheDisk) {
  // Twelve messages of 2 MB each, sent whole for "TOP n 125".
  TMessages messages;
  for (int n = 1; n <= 12; ++n) {
    std::vector<std::string> lines = Message("big " + std::to_string(n), "first line");
    lines.resize(lines.size() + 20000, std::string(98, 'x'));
    lines.push_back(n == 7 ? "a needle at the end" : "the end");
    messages.emplace_back("uid-" + std::to_string(n), std::move(lines));
  }
  // The client keeps of each reply what TOP asked for: the needle past line
  // 125 is not seen, with the cache or without (and a run without a match
  // ends without QUIT).
  const TScripted plain = RunCached(Mailbox(messages, false, false), "");
  EXPECT_EQ(plain.run.status, 1);
  TTempDir dir;
  const TScripted cached = RunCached(Mailbox(messages, true, false), dir.Env());
  ExpectSameRun(cached.run, plain.run, "cold");
  std::uintmax_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(dir.Path())) bytes += entry.file_size();
  // At most the header and 125 lines a message are kept: far below 1 MiB.
  EXPECT_LT(bytes, 1024u * 1024) << "the cache holds " << bytes << " bytes";
}

}  // namespace
}  // namespace trawlbox::e2e
