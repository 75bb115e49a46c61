#include "cache/head_cache.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <system_error>

namespace trawlbox {

namespace {

// Appends a list as one blob: each entry its length (4 bytes, little
// endian), then its bytes.
void AppendList(std::string& out, const TStringList& list) {
  std::size_t bytes = 0;
  for (const std::string& s : list) bytes += 4 + s.size();
  std::size_t at = out.size();
  out.resize(at + bytes);
  char* p = out.data();
  for (const std::string& s : list) {
    const auto n = static_cast<std::uint32_t>(s.size());
    for (int b = 0; b < 4; ++b) p[at++] = static_cast<char>((n >> (8 * b)) & 0xFF);
    std::memcpy(p + at, s.data(), s.size());
    at += s.size();
  }
}

// The inverse of AppendList; false when the blob is cut short.
bool GetList(std::string_view blob, TStringList& out) {
  std::size_t used = 0;
  std::size_t pos = 0;
  while (pos < blob.size()) {
    if (blob.size() - pos < 4) return false;
    std::uint32_t n = 0;
    for (int b = 0; b < 4; ++b) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(blob[pos + b])) << (8 * b);
    pos += 4;
    if (blob.size() - pos < n) return false;
    // Entries of the list are reused, so a warm search allocates little.
    if (used < out.size()) out[used].assign(blob.substr(pos, n));
    else out.emplace_back(blob.substr(pos, n));
    ++used;
    pos += n;
  }
  out.resize(used);
  return true;
}

std::string_view Blob(sqlite3_stmt* st, int col) {
  const void* p = sqlite3_column_blob(st, col);
  const int n = sqlite3_column_bytes(st, col);
  return p ? std::string_view(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string_view();
}

void BindBlob(sqlite3_stmt* st, int col, std::string_view v) {
  sqlite3_bind_blob64(st, col, v.data(), v.size(), SQLITE_TRANSIENT);
}

// Binds without a copy: the bytes must stay until the statement is stepped
// and reset, or bound anew.
void BindBlobInPlace(sqlite3_stmt* st, int col, std::string_view v) {
  sqlite3_bind_blob64(st, col, v.data(), v.size(), SQLITE_STATIC);
}

TCacheFault FaultOf(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return TCacheFault::locked;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return TCacheFault::corrupt;
    case SQLITE_FULL: return TCacheFault::full;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH: return TCacheFault::cannot_open;
    default: return TCacheFault::failed;
  }
}

// The failure of `what` on the file at `path`, with SQLite's text for `rc`
// (the connection's own message when it is of that code).
TCacheFailure FailureOf(int rc, sqlite3* db, std::string_view what, const std::string& path) {
  const char* text = db && sqlite3_extended_errcode(db) == rc ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return {FaultOf(rc), std::string(what) + " " + path + ": " + text};
}

// Makes `dir` and every missing folder above it, each with mode 0700.
bool MakeFolders(const std::string& dir, std::string& error) {
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    error = "not a folder";
    return false;
  }
  for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    const std::string part = dir.substr(0, pos);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      error = std::strerror(errno);
      return false;
    }
  }
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = "not a folder";
    return false;
  }
  return true;
}

// What is wrong with a folder or file of the cache that `st` describes, or
// empty: it must belong to this user, a folder be writable by no one else,
// a file be a regular file with one link.
std::string Unsafe(const struct stat& st, bool folder) {
  const uid_t me = geteuid();
  if (st.st_uid != me)
    return "is owned by another user (uid " + std::to_string(st.st_uid) + ", not " + std::to_string(me) + ")";
  if (folder) {
    if (!S_ISDIR(st.st_mode)) return "is not a folder";
    if ((st.st_mode & 022) != 0) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      return std::string("is writable by group or others (mode ") + mode + ")";
    }
    return {};
  }
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  if (st.st_nlink != 1) return "has " + std::to_string(st.st_nlink) + " links (another name of a file of yours?)";
  return {};
}

// A file descriptor closed at the end of its scope.
class TFd {
 public:
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) close(fd_);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Runs SQL without results; the SQLite code.
int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// A prepared statement finalized at the end of its scope.
class TStmt {
 public:
  TStmt(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &st_, nullptr); }
  ~TStmt() { sqlite3_finalize(st_); }
  TStmt(const TStmt&) = delete;
  TStmt& operator=(const TStmt&) = delete;
  sqlite3_stmt* get() const { return st_; }
  int rc() const { return rc_; }

 private:
  sqlite3_stmt* st_ = nullptr;
  int rc_;
};

// Reads the generation the file holds: SQLite's code (SQLITE_ROW or
// SQLITE_DONE when it could be read), `same` when it is `generation`.
int ReadGeneration(sqlite3* db, std::string_view generation, bool& same) {
  TStmt get(db, "SELECT value FROM meta WHERE name = 'generation'");
  int rc = get.rc();
  if (rc == SQLITE_OK) rc = sqlite3_step(get.get());
  same = rc == SQLITE_ROW && Blob(get.get(), 0) == generation;
  return rc;
}

// The tables, as SQLite keeps their statements in the schema (without IF NOT
// EXISTS): a database of this format holds these and their indexes only.
constexpr const char* kMetaTable = "CREATE TABLE meta(name TEXT PRIMARY KEY, value BLOB)";
constexpr const char* kMailboxesTable =
    "CREATE TABLE mailboxes(id INTEGER PRIMARY KEY, server BLOB NOT NULL,"
    " port INTEGER NOT NULL, user BLOB NOT NULL, server_key BLOB NOT NULL, login_flight INTEGER NOT NULL DEFAULT 0,"
    " UNIQUE(server, port, user, server_key))";
constexpr const char* kHeadsTable =
    "CREATE TABLE heads(mailbox INTEGER NOT NULL, uid BLOB NOT NULL,"
    " top_lines INTEGER NOT NULL, size INTEGER NOT NULL, from_value BLOB NOT NULL, to_list BLOB NOT NULL,"
    " subject BLOB NOT NULL, cc_list BLOB NOT NULL, header_fields BLOB NOT NULL, parts BLOB NOT NULL,"
    " text_found INTEGER NOT NULL, text_lines BLOB NOT NULL, UNIQUE(mailbox, uid, top_lines, size))";
// The text comes last: a value read before it never walks the overflow pages
// of a long text.

// Each object a database of ours may hold: its type, its name, and for a
// table its statement (an index of ours is one that SQLite makes for a
// UNIQUE or PRIMARY KEY clause, and has none).
struct TOwnObject {
  const char* type;
  const char* name;
  const char* sql;
};
constexpr TOwnObject kOwnObjects[] = {
    {"table", "meta", kMetaTable},
    {"table", "mailboxes", kMailboxesTable},
    {"table", "heads", kHeadsTable},
    {"index", "sqlite_autoindex_meta_1", nullptr},
    {"index", "sqlite_autoindex_mailboxes_1", nullptr},
    {"index", "sqlite_autoindex_heads_1", nullptr},
};

// Pages of SQLite's cache per connection: 2 MiB at the largest page size.
constexpr int kCachePages = 32;

// Longest name or statement of a schema entry read: ours are far shorter.
constexpr int kMaxSchemaText = 4096;

// Most bytes of a stored UID that is compared with the listing; longer ones
// are of no listed message (the listing's are shorter) and are not read.
std::size_t LongestUid(const TStringList& uids) {
  std::size_t n = 0;
  for (const std::string& u : uids) n = std::max(n, u.size());
  return n;
}

// A thread of the cache's own, which takes no signal: the handlers of the
// run stay on the thread that set them, and so does the blocking of signals
// around them. Not joinable when no thread could be started.
template <typename TBody>
std::thread QuietThread(TBody body) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  std::thread thread;
  try {
    thread = std::thread(std::move(body));
  } catch (const std::system_error&) {
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return thread;
}

// The row of the index scan a statement stands on: its UID (none when not
// loaded), TOP size and message size (-1 where not integers).
struct TIndexEntry {
  std::int64_t row = 0;
  std::optional<std::string_view> uid;
  std::int64_t topLines = -1;
  std::int64_t size = -1;
};
TIndexEntry ReadIndexEntry(sqlite3_stmt* st) {
  const auto number = [st](int col) {
    return sqlite3_column_type(st, col) == SQLITE_INTEGER ? sqlite3_column_int64(st, col) : -1;
  };
  TIndexEntry e;
  e.row = sqlite3_column_int64(st, 0);
  if (sqlite3_column_type(st, 1) == SQLITE_BLOB) e.uid = Blob(st, 1);
  e.topLines = number(2);
  e.size = number(3);
  return e;
}

// Each UID's first place in a listing, in a table of places that probes
// from the UID's hash: no allocation per UID, as a map of nodes would make.
class TFirstPlaces {
 public:
  explicit TFirstPlaces(const TStringList& uids) : uids_(uids) {
    std::size_t n = 16;
    while (n < 2 * uids.size()) n *= 2;
    slots_.assign(n, kEmpty);
    mask_ = n - 1;
  }
  // The first place of uids[i], which is i when no place before it holds
  // that UID.
  std::size_t Add(std::size_t i) {
    for (std::size_t s = Hash(uids_[i]);; s = (s + 1) & mask_) {
      if (slots_[s] == kEmpty) {
        slots_[s] = i;
        return i;
      }
      if (uids_[slots_[s]] == uids_[i]) return slots_[s];
    }
  }
  // The first place of `uid`; npos when the listing lacks it.
  std::size_t Find(std::string_view uid) const {
    for (std::size_t s = Hash(uid);; s = (s + 1) & mask_) {
      if (slots_[s] == kEmpty) return std::string_view::npos;
      if (uids_[slots_[s]] == uid) return slots_[s];
    }
  }

 private:
  static constexpr std::size_t kEmpty = std::string_view::npos;
  std::size_t Hash(std::string_view uid) const { return std::hash<std::string_view>{}(uid)&mask_; }
  const TStringList& uids_;
  std::vector<std::size_t> slots_;  // places, kEmpty where none; at most half are used
  std::size_t mask_ = 0;
};

// a * b + c, held at `cap`.
std::size_t Bound(std::size_t a, std::size_t b, std::size_t c, std::size_t cap) {
  if (a != 0 && b > (cap - std::min(c, cap)) / a) return cap;
  return std::min(a * b + c, cap);
}

}  // namespace

std::unique_ptr<THeadCache> THeadCache::Open(std::string_view dir, const THeadCacheKey& key,
                                             std::string_view decodingVersion, TCacheFailure& why,
                                             const THeadCacheLimits& limits) {
  why = {};
  std::unique_ptr<THeadCache> cache(new THeadCache());
  cache->limits_ = limits;
  std::string folder(dir);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::string error;
  if (folder.empty() || !MakeFolders(folder, error)) {
    why = {TCacheFault::cannot_open,
           "cannot make the cache folder " + folder + ": " + (folder.empty() ? "empty name" : error)};
    return nullptr;
  }
  // The folder as it is reached: what is checked is the folder itself, not
  // a link to it, and SQLite opens nothing through a link.
  char* real = realpath(folder.c_str(), nullptr);
  if (!real) {
    why = {TCacheFault::cannot_open, "cannot resolve the cache folder " + folder + ": " + std::strerror(errno)};
    return nullptr;
  }
  folder = real;
  std::free(real);
  cache->path_ = (folder == "/" ? std::string() : folder) + "/" + std::string(kHeadCacheFile);
  const auto unsafe = [&](const std::string& name, const std::string& what) {
    why = {TCacheFault::unsafe, name + " " + what};
    return nullptr;
  };
  // Checked through one handle of the folder, so that each file checked is
  // the one in that folder; while the folder is the user's alone, no one
  // else can change them before SQLite opens them.
  const TFd folderFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (folderFd.get() < 0 || fstat(folderFd.get(), &st) != 0) {
    why = {TCacheFault::cannot_open, "cannot open the cache folder " + folder + ": " + std::strerror(errno)};
    return nullptr;
  }
  if (std::string what = Unsafe(st, true); !what.empty()) return unsafe(folder, what);
  // The file is made here, so that it (and SQLite's -wal and -shm files,
  // which copy its mode) is private from the start; a link is not followed.
  const std::string file(kHeadCacheFile);
  // This descriptor is closed before SQLite opens the file: closing any
  // descriptor of a file drops every POSIX lock the process holds on it,
  // SQLite's included, and a run that lost its lock on the file lets
  // another run's close remove the log and its index under it.
  TFd fd(openat(folderFd.get(), file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    if (errno == ELOOP) return unsafe(cache->path_, "is a symbolic link");
    why = {TCacheFault::cannot_open, "cannot open " + cache->path_ + ": " + std::strerror(errno)};
    return nullptr;
  }
  if (fstat(fd.get(), &st) != 0) {
    why = {TCacheFault::cannot_open, "cannot open " + cache->path_ + ": " + std::strerror(errno)};
    return nullptr;
  }
  if (std::string what = Unsafe(st, false); !what.empty()) return unsafe(cache->path_, what);
  // The user's own file, with a wider mode (made by hand, or by another
  // program): narrowed before mail goes into it.
  if ((st.st_mode & 077) != 0) fchmod(fd.get(), 0600);
  fd.Close();
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string name = file + suffix;
    if (fstatat(folderFd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      why = {TCacheFault::cannot_open, "cannot open " + cache->path_ + suffix + ": " + std::strerror(errno)};
      return nullptr;
    }
    if (S_ISLNK(st.st_mode)) return unsafe(cache->path_ + suffix, "is a symbolic link");
    // No link left: another run closing the cache removed it right now
    // (SQLite makes it anew), so it is no other name of anything.
    if (st.st_nlink == 0 && S_ISREG(st.st_mode)) continue;
    if (std::string what = Unsafe(st, false); !what.empty()) return unsafe(cache->path_ + suffix, what);
  }
  if (!cache->Setup(key, decodingVersion)) {
    why = cache->failure_;
    return nullptr;
  }
  return cache;
}

int THeadCache::Connect(sqlite3** db) const {
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path_.c_str(), db, flags, nullptr);
  if (rc != SQLITE_OK) return rc;
  sqlite3_extended_result_codes(*db, 1);
  sqlite3_busy_timeout(*db, limits_.busyMs);
  sqlite3_limit(*db, SQLITE_LIMIT_LENGTH, static_cast<int>(longest_));
  sqlite3_limit(*db, SQLITE_LIMIT_SQL_LENGTH, 64 * 1024);
  sqlite3_limit(*db, SQLITE_LIMIT_ATTACHED, 0);
  // The file may come from anyone: nothing in it runs, and nothing we do
  // can damage it on purpose.
  sqlite3_db_config(*db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(*db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(*db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(*db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  sqlite3_db_config(*db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  Exec(*db, "PRAGMA trusted_schema=OFF");
  // At most 2 MiB of pages, whatever the file suggests (its header may
  // ask for any size). A count of pages, not of KiB: a size in KiB is
  // turned into pages at the page size of the moment, 4 KiB for a new
  // file, which would let the 64 KiB pages below take 32 MiB.
  Exec(*db, ("PRAGMA cache_size=" + std::to_string(kCachePages)).c_str());
  Exec(*db, "PRAGMA mmap_size=0");
  return SQLITE_OK;
}

bool THeadCache::Setup(const THeadCacheKey& key, std::string_view decodingVersion) {
  topLines_ = std::max(key.topLines, 0);
  maxText_ = Bound(static_cast<std::size_t>(topLines_) + 1, limits_.maxBytesPerLine, 0, limits_.maxTextBytes);
  // No value longer than the longest reading is ever loaded: SQLite refuses
  // it (SQLITE_TOOBIG) before it takes the memory.
  longest_ = std::min<std::size_t>(limits_.maxHeadBytes + maxText_ + 65536, INT_MAX);
  for (sqlite3** db : {&writer_, &reader_}) {
    const int rc = Connect(db);
    if (rc != SQLITE_OK) {
      Fail(rc, *db, "cannot open", true);
      return false;
    }
  }
  // Large pages for a new file: a warm search reads the whole file, and 64
  // KiB pages take it in a sixteenth of the reads that 4 KiB pages need
  // (ignored for a file that exists).
  Exec(writer_, "PRAGMA page_size=65536");
  // The write-ahead log lets readers go on while another run writes; it is
  // kept by the file, so only the first open pays for switching to it.
  {
    TStmt wal(writer_, "PRAGMA journal_mode=WAL");
    int rc = wal.rc();
    if (rc == SQLITE_OK) rc = sqlite3_step(wal.get());
    // Switching a new file to the log needs it alone, and SQLite does not
    // wait for that: while other runs open the same new file, the switch is
    // tried again for the busy time-out.
    for (int waited = 0; (rc & 0xFF) == SQLITE_BUSY && waited < limits_.busyMs; waited += 10) {
      sqlite3_reset(wal.get());
      sqlite3_sleep(10);
      rc = sqlite3_step(wal.get());
    }
    if (rc != SQLITE_ROW) {
      Fail(rc, writer_, "cannot use", true);
      return false;
    }
    const unsigned char* mode = sqlite3_column_text(wal.get(), 0);
    if (!mode || std::string_view(reinterpret_cast<const char*>(mode)) != "wal") {
      Fail(SQLITE_CANTOPEN, nullptr, "cannot switch to a write-ahead log in", true);
      return false;
    }
  }
  // A crash may lose the last batch, never corrupt the file.
  Exec(writer_, "PRAGMA synchronous=NORMAL");
  // Until the file's page size is known, the log is not copied into it.
  Exec(writer_, "PRAGMA wal_autocheckpoint=0");
  if (limits_.maxPages > 0) Exec(writer_, ("PRAGMA max_page_count=" + std::to_string(limits_.maxPages)).c_str());

  int rc = Exec(writer_, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) {
    Fail(rc, writer_, "cannot use", true);
    return false;
  }
  auto fail = [&](int code) {
    Fail(code, writer_, "cannot use", true);
    Exec(writer_, "ROLLBACK");
    return false;
  };
  bool current = false;
  if (!CheckSchema(current)) {
    Exec(writer_, "ROLLBACK");
    return false;
  }
  std::string format, decoding;
  if (current) {
    TStmt get(writer_,
              "SELECT name, CASE WHEN typeof(value) = 'blob' AND length(value) <= 256 THEN value END FROM meta"
              " WHERE typeof(name) = 'text'");
    if (get.rc() != SQLITE_OK) return fail(get.rc());
    while ((rc = sqlite3_step(get.get())) == SQLITE_ROW) {
      const std::string_view name = Blob(get.get(), 0);
      if (name == "format") format = Blob(get.get(), 1);
      else if (name == "decoding") decoding = Blob(get.get(), 1);
      else if (name == "generation") generation_ = Blob(get.get(), 1);
    }
    if (rc != SQLITE_DONE) return fail(rc);
  }
  // Readings of another format or another decoding are never served: the
  // database is emptied (an older layout rebuilt), and a new generation
  // tells runs that opened it before that their readings' home is gone.
  if (!current || format != std::to_string(kHeadCacheFormat) || decoding != decodingVersion || generation_.empty()) {
    rc = Exec(writer_, "DROP TABLE IF EXISTS heads; DROP TABLE IF EXISTS mailboxes; DROP TABLE IF EXISTS meta");
    if (rc != SQLITE_OK) return fail(rc);
    for (const char* table : {kMetaTable, kMailboxesTable, kHeadsTable})
      if ((rc = Exec(writer_, table)) != SQLITE_OK) return fail(rc);
    std::random_device rd;
    generation_ = std::to_string(rd()) + "-" + std::to_string(rd());
    TStmt put(writer_, "INSERT INTO meta(name, value) VALUES('format', ?1), ('decoding', ?2), ('generation', ?3)");
    if (put.rc() != SQLITE_OK) return fail(put.rc());
    BindBlob(put.get(), 1, std::to_string(kHeadCacheFormat));
    BindBlob(put.get(), 2, decodingVersion);
    BindBlob(put.get(), 3, generation_);
    if ((rc = sqlite3_step(put.get())) != SQLITE_DONE) return fail(rc);
  }
  {
    TStmt add(writer_, "INSERT OR IGNORE INTO mailboxes(server, port, user, server_key) VALUES(?1, ?2, ?3, ?4)");
    if (add.rc() != SQLITE_OK) return fail(add.rc());
    BindBlob(add.get(), 1, key.server);
    sqlite3_bind_int(add.get(), 2, key.port);
    BindBlob(add.get(), 3, key.user);
    BindBlob(add.get(), 4, key.serverKey);
    if ((rc = sqlite3_step(add.get())) != SQLITE_DONE) return fail(rc);
    TStmt id(writer_,
             "SELECT id, login_flight IS 1 FROM mailboxes WHERE server = ?1 AND port = ?2 AND user = ?3"
             " AND server_key = ?4");
    if (id.rc() != SQLITE_OK) return fail(id.rc());
    BindBlob(id.get(), 1, key.server);
    sqlite3_bind_int(id.get(), 2, key.port);
    BindBlob(id.get(), 3, key.user);
    BindBlob(id.get(), 4, key.serverKey);
    if ((rc = sqlite3_step(id.get())) != SQLITE_ROW) return fail(rc);
    mailbox_ = sqlite3_column_int64(id.get(), 0);
    loginFlight_ = sqlite3_column_int(id.get(), 1) == 1;
  }
  rc = Exec(writer_, "COMMIT");
  if (rc != SQLITE_OK) return fail(rc);
  // The log is copied into the file once it holds a piece's worth of
  // pages, so that closing copies little: by the commit that filled the
  // piece, or by the copying thread while batches go on being written
  // (HandOff).
  {
    TStmt size(writer_, "PRAGMA page_size");
    const int page =
        size.rc() == SQLITE_OK && sqlite3_step(size.get()) == SQLITE_ROW ? sqlite3_column_int(size.get(), 0) : 0;
    if (page > 0) {
      piecePages_ = std::max<std::size_t>(1, limits_.logPieceBytes / static_cast<std::size_t>(page));
      Exec(writer_, ("PRAGMA wal_autocheckpoint=" + std::to_string(piecePages_)).c_str());
    }
  }
  return true;
}

bool THeadCache::CheckSchema(bool& current) {
  current = false;
  TStmt list(writer_,
             "SELECT CASE WHEN length(type) <= ?1 THEN type END, CASE WHEN length(name) <= ?1 THEN name END,"
             " CASE WHEN length(sql) <= ?1 THEN sql END, sql IS NULL FROM sqlite_schema");
  if (list.rc() != SQLITE_OK) {
    Fail(list.rc(), writer_, "cannot use", true);
    return false;
  }
  sqlite3_bind_int(list.get(), 1, kMaxSchemaText);
  int rc;
  std::size_t tables = 0;
  bool layout = true;
  while ((rc = sqlite3_step(list.get())) == SQLITE_ROW) {
    const std::string_view type = Blob(list.get(), 0);
    const std::string_view name = Blob(list.get(), 1);
    const std::string_view sql = Blob(list.get(), 2);
    const bool noSql = sqlite3_column_int(list.get(), 3) != 0;
    const TOwnObject* own = nullptr;
    for (const TOwnObject& o : kOwnObjects)
      if (type == o.type && name == o.name) own = &o;
    if (!own || (own->sql == nullptr) != noSql) {
      failure_ = {TCacheFault::foreign,
                  path_ + " is not a head cache: it holds " +
                      (type.empty() ? std::string("an object") : (type == "index" ? "an " : "a ") + std::string(type)) +
                      (name.empty() ? std::string() : " named " + std::string(name)) + " that the cache never makes"};
      reading_ = writing_ = false;
      return false;
    }
    if (own->sql) {
      ++tables;
      layout = layout && sql == own->sql;
    }
  }
  if (rc != SQLITE_DONE) {
    Fail(rc, writer_, "cannot use", true);
    return false;
  }
  current = layout && tables == 3;
  return true;
}

THeadCache::~THeadCache() {
  StopWriter();
  JoinScan();
  sqlite3_finalize(scan_);
  sqlite3_finalize(lookup_);
  sqlite3_finalize(insert_);
  sqlite3_close_v2(reader_);
  sqlite3_close_v2(writer_);
}

void THeadCache::Fail(int rc, sqlite3* db, std::string_view what, bool stopReading) {
  Fail(FailureOf(rc, db, what, path_), stopReading);
}

void THeadCache::Fail(TCacheFailure failure, bool stopReading) {
  writing_ = false;
  if (stopReading) {
    reading_ = false;
    EndSnapshot();
  }
  pending_.bytes.clear();
  pending_.rows.clear();
  if (failure_.kind == TCacheFault::none) failure_ = std::move(failure);
}

bool THeadCache::SameGeneration(sqlite3* db) {
  bool same = false;
  const int rc = ReadGeneration(db, generation_, same);
  if (same) return true;
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    Fail(rc, db, db == writer_ ? "cannot write" : "cannot read", db == reader_);
    return false;
  }
  Fail({TCacheFault::failed, path_ + " was emptied by a run of another version"}, true);
  return false;
}

void THeadCache::EndSnapshot() {
  JoinScan();
  sqlite3_finalize(scan_);
  scan_ = nullptr;
  if (!snapshot_) return;
  snapshot_ = false;
  if (lookup_) sqlite3_reset(lookup_);
  scanRow_ = 0;
  Exec(reader_, "COMMIT");
}

bool THeadCache::BeginScan(std::size_t longestUid) {
  const int rc = Exec(reader_, "BEGIN");
  if (rc != SQLITE_OK) {
    Fail(rc, reader_, "cannot read", true);
    return false;
  }
  snapshot_ = true;
  if (!SameGeneration(reader_)) return false;
  // The index of UID, TOP size and message size answers this alone: the
  // readings themselves are not read (Lookup checks them). A UID longer
  // than the listing's longest (a length is known without loading the
  // value), or not stored as ours, is of no listed message. The types are
  // checked by the reader rather than by SQL functions, which cost more
  // than the scan itself.
  const int prepared =
      sqlite3_prepare_v2(reader_,
                         "SELECT rowid, CASE WHEN length(uid) <= ?2 THEN uid END, top_lines, size FROM heads"
                         " WHERE mailbox = ?1",
                         -1, &scan_, nullptr);
  if (prepared != SQLITE_OK) {
    Fail(prepared, reader_, "cannot read", true);
    return false;
  }
  sqlite3_bind_int64(scan_, 1, mailbox_);
  sqlite3_bind_int64(scan_, 2, static_cast<sqlite3_int64>(longestUid));
  scanRc_ = SQLITE_OK;
  return true;
}

void THeadCache::ScanAhead(THeadJudge judge, bool allFields) {
  if (!reading_ || snapshot_ || scan_ || sqlite3_threadsafe() == 0 || !BeginScan(kMaxScannedUid)) return;
  ahead_.clear();
  aheadUids_.clear();
  // Room for the whole bound at once, half for the rows and half for their
  // UIDs: neither grows (a buffer that grows holds its old copy too for a
  // while), and the pages of the room not filled cost no memory.
  ahead_.reserve(limits_.scanAheadBytes / 2 / sizeof(TIndexRow));
  aheadUids_.reserve(limits_.scanAheadBytes / 2);
  scanHeld_ = false;
  stopJudging_ = false;
  // Without the thread, BeginSearch reads the whole index.
  scanner_ = QuietThread([this, judge = std::move(judge), allFields] {
    ScanLoop();
    if (judge) JudgeLoop(judge, allFields);
  });
}

static_assert(kMaxScannedUid < UINT32_MAX, "a loaded UID's length fits TIndexRow::length");

void THeadCache::ScanLoop() {
  while ((scanRc_ = sqlite3_step(scan_)) == SQLITE_ROW) {
    const TIndexEntry e = ReadIndexEntry(scan_);
    const std::size_t uidBytes = e.uid ? e.uid->size() : 0;
    if (ahead_.size() == ahead_.capacity() || uidBytes > aheadUids_.capacity() - aheadUids_.size()) {
      // Past the bound: this row is left for BeginSearch to take.
      scanHeld_ = true;
      return;
    }
    // A loaded UID is at most kMaxScannedUid bytes long.
    TIndexRow r{e.row, aheadUids_.size(), e.uid ? static_cast<std::uint32_t>(uidBytes) : kUidNotLoaded,
                0,     e.topLines,        e.size};
    if (e.uid) aheadUids_.append(*e.uid);
    ahead_.push_back(r);
  }
}

void THeadCache::JudgeLoop(const THeadJudge& judge, bool allFields) {
  // The rows in their order, which is the order of the file: each reading
  // is one step of the lookup's scan. A reading of another TOP line count
  // serves no message of this search; one whose UID was not loaded serves
  // none either.
  std::vector<std::uint32_t> order;
  order.reserve(ahead_.size());
  for (std::size_t k = 0; k < ahead_.size(); ++k)
    if (ahead_[k].topLines == topLines_ && ahead_[k].length != kUidNotLoaded && ahead_[k].size >= 0)
      order.push_back(static_cast<std::uint32_t>(k));
  std::sort(order.begin(), order.end(),
            [this](std::uint32_t a, std::uint32_t b) { return ahead_[a].row < ahead_[b].row; });
  THeadReading reading;
  for (const std::uint32_t k : order) {
    if (stopJudging_.load(std::memory_order_relaxed)) break;
    const int rc = ReadRow(ahead_[k].row, reading, allFields);
    if (rc == SQLITE_TOOBIG) continue;
    // Anything else that fails is met again by Lookup, which says why.
    if (rc != SQLITE_ROW) break;
    ahead_[k].judged = judge(ahead_[k].size, reading);
  }
}

void THeadCache::JoinScan() {
  stopJudging_ = true;
  if (scanner_.joinable()) scanner_.join();
}

bool THeadCache::BeginSearch(const TStringList& uids, const std::vector<std::int64_t>& sizes,
                             std::vector<bool>& cached) {
  cached.assign(uids.size(), false);
  rowOf_.assign(uids.size(), 0);
  judgedOf_.assign(uids.size(), 0);
  stale_.clear();
  JoinScan();
  if (!reading_) return false;
  if (!scan_ && !BeginScan(LongestUid(uids))) return false;

  // Each UID's first place in the list; a UID listed twice (a broken
  // server) shares the reading of its first place when its size is the same.
  TFirstPlaces place(uids);
  std::vector<std::pair<std::size_t, std::size_t>> repeats;
  std::vector<bool> repeated(uids.size(), false);
  for (std::size_t i = 0; i < uids.size(); ++i) {
    const std::size_t first = place.Add(i);
    if (first != i) {
      repeats.emplace_back(i, first);
      repeated[i] = true;
    }
  }
  const auto sizeOf = [&](std::size_t i) { return i < sizes.size() ? sizes[i] : kNoMessageSize; };
  // Readings written by a search lie in the order of its listing: the
  // place after the last one found is tried before the table.
  std::size_t guess = 0;
  const auto take = [&](const TIndexEntry& e, std::uint8_t judged) {
    std::size_t at = uids.size();
    if (e.uid) {
      if (guess < uids.size() && uids[guess] == *e.uid && !repeated[guess]) {
        at = guess;
      } else if (const std::size_t first = place.Find(*e.uid); first != std::string_view::npos) {
        at = first;
      }
    }
    if (at == uids.size()) {
      if (stale_.size() < limits_.maxStale) stale_.push_back(e.row);
      return;
    }
    guess = at + 1;
    const std::int64_t listed = sizeOf(at);
    if (listed >= 0 && e.size == listed) {
      if (e.topLines == topLines_) {
        rowOf_[at] = e.row;
        judgedOf_[at] = judged;
      }
    } else if (listed >= 0 && stale_.size() < limits_.maxStale) {
      // Another size is another message under the same UID: its head is
      // read again, stored beside this reading, which goes at the end.
      // (Without a size from LIST nothing is known, and nothing goes.)
      stale_.push_back(e.row);
    }
  };
  // What the scan ahead read, then the rest of the index.
  for (const TIndexRow& r : ahead_) {
    TIndexEntry e{r.row, std::nullopt, r.topLines, r.size};
    if (r.length != kUidNotLoaded) e.uid = std::string_view(aheadUids_).substr(r.at, r.length);
    take(e, r.judged);
  }
  ahead_ = {};
  aheadUids_ = {};
  int rc = scanRc_;
  if (rc == SQLITE_ROW && scanHeld_) take(ReadIndexEntry(scan_), 0);
  scanHeld_ = false;
  if (rc == SQLITE_OK || rc == SQLITE_ROW) {
    while ((rc = sqlite3_step(scan_)) == SQLITE_ROW) take(ReadIndexEntry(scan_), 0);
  }
  sqlite3_finalize(scan_);
  scan_ = nullptr;
  if (rc != SQLITE_DONE) {
    Fail(rc, reader_, "cannot read", true);
    return false;
  }
  for (const auto& [i, first] : repeats) {
    if (sizeOf(i) != sizeOf(first)) continue;
    rowOf_[i] = rowOf_[first];
    judgedOf_[i] = judgedOf_[first];
  }
  bool any = false;
  for (std::size_t i = 0; i < uids.size(); ++i) {
    cached[i] = rowOf_[i] != 0;
    any = any || cached[i];
  }
  // A cold search keeps no snapshot: it would only hold the log's checkpoint
  // back while the new readings are written.
  if (!any) EndSnapshot();
  return true;
}

bool THeadCache::Lookup(std::size_t i, THeadReading& out, bool allFields) {
  if (!reading_ || !snapshot_ || i >= rowOf_.size() || rowOf_[i] == 0) return false;
  const int rc = ReadRow(rowOf_[i], out, allFields);
  if (rc == SQLITE_ROW) return true;
  // A reading of other types, or larger than its TOP line count allows, is
  // none of ours: that head comes from the server, which replaces it, and
  // the cache goes on.
  if (rc != SQLITE_TOOBIG) Fail(rc, reader_, "cannot read", true);
  return false;
}

int THeadCache::ReadRow(std::int64_t row, THeadReading& out, bool allFields) {
  int rc = SQLITE_OK;
  if (!lookup_) {
    // One scan in the order of the rows, which is the order a search wrote
    // them in: each lookup of the next reading is one step, and only one
    // out of that order seeks.
    rc = sqlite3_prepare_v2(reader_,
                            "SELECT rowid, from_value, to_list, subject, text_found, text_lines, cc_list,"
                            " header_fields, parts FROM heads WHERE rowid >= ?1 ORDER BY rowid",
                            -1, &lookup_, nullptr);
    if (rc != SQLITE_OK) return rc;
    scanRow_ = 0;
  }
  const auto step = [&] {
    rc = sqlite3_step(lookup_);
    scanRow_ = rc == SQLITE_ROW ? sqlite3_column_int64(lookup_, 0) : 0;
  };
  // A few rows ahead are stepped over; farther, or behind, the scan starts
  // anew at the row.
  for (int skipped = 0; scanRow_ != 0 && scanRow_ < row && skipped < kMaxScanSkip; ++skipped) step();
  if (scanRow_ != row) {
    sqlite3_reset(lookup_);
    sqlite3_bind_int64(lookup_, 1, row);
    step();
  }
  // SQLite refuses a value past the longest reading before loading it
  // (SQLITE_TOOBIG); the others are measured before a byte is copied.
  bool ok = scanRow_ == row;
  bool refused = rc == SQLITE_TOOBIG;
  if (ok) {
    // Each value is looked at once: every call into SQLite costs.
    std::string_view value[9];
    std::size_t headBytes = 0;
    for (const int col : {1, 2, 3, 5, 6, 7, 8}) {
      ok = sqlite3_column_type(lookup_, col) == SQLITE_BLOB;
      if (!ok) break;
      value[col] = Blob(lookup_, col);
      if (col != 5) headBytes += value[col].size();
    }
    ok = ok && headBytes <= limits_.maxHeadBytes && value[5].size() <= maxText_;
    refused = !ok;
    if (ok) {
      out.From.assign(value[1]);
      out.Subject.assign(value[3]);
      out.TextPartFound = sqlite3_column_int(lookup_, 4) != 0;
      ok = GetList(value[2], out.ToList) && out.TextLines.AssignBlock(value[5]) && GetList(value[6], out.CcList);
      if (allFields) {
        ok = ok && GetList(value[7], out.HeaderFields) && GetList(value[8], out.Parts);
      } else {
        out.HeaderFields.clear();
        out.Parts.clear();
      }
    }
    if (!ok && !refused) rc = SQLITE_CORRUPT;
  } else if (rc == SQLITE_DONE || rc == SQLITE_ROW) {
    rc = SQLITE_CORRUPT;  // the snapshot holds every row it listed
  }
  if (ok) return SQLITE_ROW;
  sqlite3_reset(lookup_);
  scanRow_ = 0;
  return refused ? SQLITE_TOOBIG : rc;
}

void THeadCache::Store(std::string_view uid, std::int64_t size, const THeadReading& reading) {
  if (!writing_ || size < 0) return;
  std::string& bytes = pending_.bytes;
  const std::size_t start = bytes.size();
  TBatch::TRow row;
  row.size = size;
  row.found = reading.TextPartFound;
  const auto field = [&](TBatch::TField f) { row.at[f] = bytes.size(); };
  field(TBatch::uid);
  bytes.append(uid);
  field(TBatch::from);
  bytes.append(reading.From);
  field(TBatch::to);
  AppendList(bytes, reading.ToList);
  field(TBatch::subject);
  bytes.append(reading.Subject);
  field(TBatch::text);
  bytes.append(reading.TextLines.Block());
  field(TBatch::cc);
  AppendList(bytes, reading.CcList);
  field(TBatch::headers);
  AppendList(bytes, reading.HeaderFields);
  field(TBatch::parts);
  AppendList(bytes, reading.Parts);
  field(TBatch::fields);
  // More than a TOP reply that kept to its line count can hold: the server
  // sent more than asked for, and none of it is kept.
  const std::size_t textBytes = row.at[TBatch::cc] - row.at[TBatch::text];
  const std::size_t headBytes = row.at[TBatch::fields] - row.at[TBatch::from] - textBytes;
  if (headBytes > limits_.maxHeadBytes || textBytes > maxText_) {
    bytes.resize(start);
    return;
  }
  pending_.rows.push_back(row);
  if (pending_.rows.size() >= limits_.batch || bytes.size() >= limits_.batchBytes) HandOff();
}

bool THeadCache::HandOff() {
  if (!Settle() || pending_.rows.empty()) return writing_;
  // A SQLite built without its locks cannot serve two threads, even on two
  // connections: the batches are then written here.
  if (!thread_.joinable() && !inline_ && sqlite3_threadsafe() == 0) inline_ = true;
  if (!thread_.joinable() && !inline_) {
    // The log is copied on a thread of its own, with a connection of its
    // own, beside the inserts: its copies and syncs then hold up neither
    // the writing nor the search. The commits only count the log's pages.
    if (piecePages_ > 0) copier_ = QuietThread([this] { CopierLoop(); });
    thread_ = QuietThread([this] { WriterLoop(); });
    inline_ = !thread_.joinable();
    if (copier_.joinable() && !inline_) sqlite3_wal_hook(writer_, &THeadCache::LogHook, this);
  }
  if (inline_) {
    TBatchOutcome outcome = WriteBatch(pending_);
    Empty(pending_, limits_.batchBytes);
    if (outcome.failure.kind != TCacheFault::none) Fail(std::move(outcome.failure), outcome.stopReading);
    return writing_;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::swap(inFlight_, pending_);  // the thread emptied the batch it wrote
    handed_ = true;
  }
  wake_.notify_one();
  return true;
}

void THeadCache::Empty(TBatch& batch, std::size_t keep) {
  batch.rows.clear();
  batch.bytes.clear();
  // A batch that one large reading made far larger than most is not kept.
  if (batch.bytes.capacity() > 2 * keep) std::string().swap(batch.bytes);
}

bool THeadCache::Settle() {
  if (!thread_.joinable()) return writing_;
  TBatchOutcome outcome;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    written_.wait(lock, [this] { return !handed_; });
    outcome = std::move(outcome_);
    outcome_ = {};
  }
  if (outcome.failure.kind != TCacheFault::none) Fail(std::move(outcome.failure), outcome.stopReading);
  return writing_;
}

bool THeadCache::Flush() { return HandOff() && Settle(); }

void THeadCache::WriterLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return handed_ || stop_; });
    if (!handed_) return;
    lock.unlock();
    TBatchOutcome outcome = WriteBatch(inFlight_);
    Empty(inFlight_, limits_.batchBytes);
    lock.lock();
    if (copier_.joinable() && logPages_ >= piecePages_) {
      copyWanted_ = true;
      copy_.notify_one();
      // A log of kLogPieces pieces waits for a copy of all of it, after
      // which the next batch starts the log anew: the log stays bounded
      // even when the copies fall behind.
      if (logPages_ >= kLogPieces * piecePages_) copied_.wait(lock, [this] { return !copyWanted_ && !copying_; });
    }
    outcome_ = std::move(outcome);
    handed_ = false;
    written_.notify_one();
  }
}

void THeadCache::StopWriter() {
  if (!thread_.joinable() && !copier_.joinable()) return;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    written_.wait(lock, [this] { return !handed_; });
    stop_ = true;
  }
  wake_.notify_one();
  copy_.notify_one();
  if (thread_.joinable()) thread_.join();
  if (copier_.joinable()) copier_.join();
}

void THeadCache::CopierLoop() {
  sqlite3* db = nullptr;
  if (Connect(&db) != SQLITE_OK) {
    sqlite3_close_v2(db);
    db = nullptr;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    copy_.wait(lock, [this] { return copyWanted_ || stop_; });
    if (!copyWanted_) break;
    copyWanted_ = false;
    copying_ = true;
    lock.unlock();
    // As far as every reader allows, without waiting for anyone: what is
    // left is copied by a later pass, or when the file is closed.
    if (db) sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    lock.lock();
    copying_ = false;
    copied_.notify_all();
  }
  lock.unlock();
  sqlite3_close_v2(db);
}

int THeadCache::LogHook(void* self, sqlite3*, const char*, int pages) {
  static_cast<THeadCache*>(self)->logPages_ = static_cast<std::size_t>(std::max(pages, 0));
  return SQLITE_OK;
}

THeadCache::TBatchOutcome THeadCache::WriteBatch(const TBatch& batch) {
  TBatchOutcome outcome;
  int rc = Exec(writer_, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) {
    outcome.failure = FailureOf(rc, writer_, "cannot write", path_);
    return outcome;
  }
  auto fail = [&](int code) {
    outcome.failure = FailureOf(code, writer_, "cannot write", path_);
    Exec(writer_, "ROLLBACK");
    return outcome;
  };
  // A run of another version may have emptied the file since it was opened.
  bool same = false;
  rc = ReadGeneration(writer_, generation_, same);
  if (!same) {
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(rc);
    Exec(writer_, "ROLLBACK");
    outcome.failure = {TCacheFault::failed, path_ + " was emptied by a run of another version"};
    outcome.stopReading = true;
    return outcome;
  }
  if (!insert_) {
    rc = sqlite3_prepare_v2(writer_,
                            "INSERT OR REPLACE INTO heads(mailbox, uid, top_lines, size, from_value, to_list, subject,"
                            " text_found, text_lines, cc_list, header_fields, parts)"
                            " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                            -1, &insert_, nullptr);
    if (rc != SQLITE_OK) return fail(rc);
  }
  // The batch stays until it is committed, so its bytes are bound where
  // they lie: SQLite copies each once, into its record.
  for (const TBatch::TRow& r : batch.rows) {
    sqlite3_bind_int64(insert_, 1, mailbox_);
    BindBlobInPlace(insert_, 2, batch.Field(r, TBatch::uid));
    sqlite3_bind_int(insert_, 3, topLines_);
    sqlite3_bind_int64(insert_, 4, r.size);
    BindBlobInPlace(insert_, 5, batch.Field(r, TBatch::from));
    BindBlobInPlace(insert_, 6, batch.Field(r, TBatch::to));
    BindBlobInPlace(insert_, 7, batch.Field(r, TBatch::subject));
    sqlite3_bind_int(insert_, 8, r.found ? 1 : 0);
    BindBlobInPlace(insert_, 9, batch.Field(r, TBatch::text));
    BindBlobInPlace(insert_, 10, batch.Field(r, TBatch::cc));
    BindBlobInPlace(insert_, 11, batch.Field(r, TBatch::headers));
    BindBlobInPlace(insert_, 12, batch.Field(r, TBatch::parts));
    rc = sqlite3_step(insert_);
    sqlite3_reset(insert_);
    if (rc != SQLITE_DONE) return fail(rc);
  }
  // The commit copies the log into the file once it holds a piece's worth
  // (wal_autocheckpoint).
  rc = Exec(writer_, "COMMIT");
  if (rc != SQLITE_OK) return fail(rc);
  return outcome;
}

void THeadCache::NoteLoginFlight(bool fits) {
  if (!writing_ || fits == loginFlight_ || !Flush()) return;
  TStmt put(writer_, "UPDATE mailboxes SET login_flight = ?1 WHERE id = ?2");
  int rc = put.rc();
  if (rc == SQLITE_OK) {
    sqlite3_bind_int(put.get(), 1, fits ? 1 : 0);
    sqlite3_bind_int64(put.get(), 2, mailbox_);
    rc = sqlite3_step(put.get());
  }
  if (rc != SQLITE_DONE) {
    Fail(rc, writer_, "cannot write", false);
    return;
  }
  loginFlight_ = fits;
}

void THeadCache::Remove(std::string_view uid) {
  if (!Flush()) return;
  TStmt del(writer_, "DELETE FROM heads WHERE mailbox = ?1 AND uid = ?2");
  int rc = del.rc();
  if (rc == SQLITE_OK) {
    sqlite3_bind_int64(del.get(), 1, mailbox_);
    BindBlob(del.get(), 2, uid);
    rc = sqlite3_step(del.get());
  }
  if (rc != SQLITE_DONE) Fail(rc, writer_, "cannot write", false);
}

void THeadCache::Finish(bool prune) {
  EndSnapshot();
  if (!Flush() || !prune || stale_.empty()) return;
  int rc = Exec(writer_, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) {
    Fail(rc, writer_, "cannot write", false);
    return;
  }
  TStmt del(writer_, "DELETE FROM heads WHERE rowid = ?1 AND mailbox = ?2");
  rc = del.rc();
  for (std::size_t k = 0; rc == SQLITE_OK && k < stale_.size(); ++k) {
    sqlite3_bind_int64(del.get(), 1, stale_[k]);
    sqlite3_bind_int64(del.get(), 2, mailbox_);
    rc = sqlite3_step(del.get());
    sqlite3_reset(del.get());
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  if (rc == SQLITE_OK) rc = Exec(writer_, "COMMIT");
  if (rc != SQLITE_OK) {
    Fail(rc, writer_, "cannot write", false);
    Exec(writer_, "ROLLBACK");
  }
  stale_.clear();
}

}  // namespace trawlbox
