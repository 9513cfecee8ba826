// Opening, checking and sharing the store's SQLite connection. A file that is not a
// sound store (not SQLite, damaged, any table or index that is not the store's) is
// reported and never written to, nor is the -wal beside it checkpointed or deleted;
// only an empty file without a -wal gets the store's tables.
#include "platform/registry_connection.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <system_error>

#include "platform/registry_key.h"

namespace platform {
namespace {

// Writers wait this long for another process's write to finish.
constexpr int kBusyTimeoutMs = 5000;

// The store's objects as sqlite_master keeps them: type, name and the statement that
// makes it (null for the indexes that SQLite makes for UNIQUE itself).
struct SchemaObject {
  const char* type;
  const char* name;
  const char* sql;
};
constexpr SchemaObject kSchema[] = {
    {"table", "keys",
     "CREATE TABLE keys("
     " id INTEGER PRIMARY KEY,"
     " parent INTEGER NOT NULL,"
     " fold BLOB NOT NULL UNIQUE,"
     " name BLOB NOT NULL)"},
    {"index", "sqlite_autoindex_keys_1", nullptr},
    {"index", "keys_parent", "CREATE INDEX keys_parent ON keys(parent)"},
    {"table", "entries",
     "CREATE TABLE entries("
     " key INTEGER NOT NULL,"
     " fold BLOB NOT NULL,"
     " name BLOB NOT NULL,"
     " type INTEGER NOT NULL,"
     " data BLOB NOT NULL,"
     " UNIQUE(key, fold))"},
    {"index", "sqlite_autoindex_entries_1", nullptr},
};

enum class Contents { Empty, Store, Other };

// What the file holds, read without writing anything: nothing yet, exactly the store's
// objects, or anything else. The SQLite result code when it cannot be read.
int readContents(sqlite3* db, Contents* contents) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT type, name, sql FROM sqlite_master", -1, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return rc;
  }
  size_t found = 0;
  bool other = false;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    const auto* sql = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2));
    bool known = false;
    for (const SchemaObject& object : kSchema) {
      if (type && name && strcmp(type, object.type) == 0 && strcmp(name, object.name) == 0 &&
          (object.sql ? sql && strcmp(sql, object.sql) == 0 : !sql)) {
        known = true;
        break;
      }
    }
    if (known)
      ++found;
    else
      other = true;
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE)
    return rc;
  if (!other && found == 0)
    *contents = Contents::Empty;
  else if (!other && found == std::size(kSchema))
    *contents = Contents::Store;
  else
    *contents = Contents::Other;
  return SQLITE_OK;
}

// The store file's header as SQLite writes it (offsets in the file format).
constexpr char kHeaderMagic[] = "SQLite format 3";  // with its terminating zero, 16 bytes
constexpr size_t kHeaderSize = 100;

uint32_t bigEndian(const unsigned char* bytes, size_t count) {
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i)
    value = value << 8 | bytes[i];
  return value;
}

// The file itself, without the -wal beside it: an SQLite header, whole pages, and at
// least the pages its header counts. A file cut short or overwritten fails here even
// when the -wal still holds copies of some of its pages.
bool fileLooksWhole(int fd, off_t size) {
  unsigned char header[kHeaderSize];
  if (size < static_cast<off_t>(kHeaderSize) ||
      pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
      memcmp(header, kHeaderMagic, sizeof kHeaderMagic) != 0)
    return false;
  uint32_t pageSize = bigEndian(header + 16, 2);
  if (pageSize == 1)
    pageSize = 65536;
  if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0 ||
      size % pageSize != 0)
    return false;
  // The page count is valid when the change counter matches its version.
  const uint32_t pages = bigEndian(header + 28, 4);
  if (pages != 0 && bigEndian(header + 24, 4) == bigEndian(header + 92, 4) &&
      size < static_cast<off_t>(pages) * pageSize)
    return false;
  return true;
}

// Whether the store file at `path` (and the -wal beside it) is sound, found without
// writing to either: the file as above, then SQLite's view of both through a read-only
// connection that never checkpoints: exactly the store's objects, or none yet, and a
// passing quick check. kErrorSuccess, kErrorRegistryCorrupt, or the error of a failed
// read. Called with the store's write lock held, so that no checkpoint of another
// process changes the file meanwhile.
int32_t checkStore(const std::filesystem::path& path) {
  const std::string wal = path.string() + "-wal";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return kErrorRegistryIoFailed;
  struct stat st;
  const bool known = fstat(fd, &st) == 0;
  const bool whole = known && (st.st_size == 0 || fileLooksWhole(fd, st.st_size));
  ::close(fd);
  if (!known)
    return kErrorRegistryIoFailed;
  if (!whole)
    return kErrorRegistryCorrupt;
  if (st.st_size == 0) {
    // A new store, unless a -wal was left beside it: then the file lost what it held
    // (and SQLite would delete the -wal).
    struct stat walStat;
    return stat(wal.c_str(), &walStat) == 0 ? kErrorRegistryCorrupt : kErrorSuccess;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  Contents contents = Contents::Other;
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    rc = readContents(db, &contents);
  }
  if (rc == SQLITE_OK && contents == Contents::Other)
    rc = SQLITE_CORRUPT;
  if (rc == SQLITE_OK && contents == Contents::Store) {
    sqlite3_stmt* stmt = nullptr;
    rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
      rc = sqlite3_step(stmt);
      const auto* result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      rc = rc != SQLITE_ROW ? rc : result && strcmp(result, "ok") == 0 ? SQLITE_OK : SQLITE_CORRUPT;
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return RegistryConnection::errorOf(rc);
}

struct Shared {
  std::mutex mutex;
  std::shared_ptr<RegistryConnection> connection;
};

Shared& shared() {
  static Shared* s = new Shared;  // never destroyed: other threads may still use the store at exit
  return *s;
}

bool sameFile(const std::filesystem::path& path, dev_t device, ino_t inode) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

}  // namespace

RegistryConnection::~RegistryConnection() {
  // A connection inherited across fork belongs to the parent's SQLite state; closing it
  // here could release the parent's file locks.
  if (pid_ != getpid())
    return;
  for (auto& [sql, stmt] : statements_)
    sqlite3_finalize(stmt);
  if (db_)
    sqlite3_close_v2(db_);
  if (lockFd_ >= 0)
    ::close(lockFd_);
}

RegistryConnection::WriteLock::WriteLock(int fd) : fd_(fd) {
  // Without the lock file, SQLite's own busy wait still keeps writes apart.
  while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR)
      fd_ = -1;
  }
}

RegistryConnection::WriteLock::~WriteLock() {
  if (fd_ >= 0)
    flock(fd_, LOCK_UN);
}

int32_t RegistryConnection::errorOf(int rc) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return kErrorSuccess;
    case SQLITE_NOMEM:
      return kErrorOutOfMemory;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return kErrorBusy;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return kErrorAccessDenied;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
    case SQLITE_MISMATCH:
    case SQLITE_CONSTRAINT:
    case SQLITE_ERROR:  // our statements are fixed: an error means the file's tables are not ours
      return kErrorRegistryCorrupt;
    default:
      return kErrorRegistryIoFailed;
  }
}

std::shared_ptr<RegistryConnection> RegistryConnection::current(int32_t* error) {
  const std::filesystem::path path = RegistryKey::storePath();
  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto& c = s.connection;
  if (c && c->pid_ == getpid() && c->path_ == path && sameFile(path, c->device_, c->inode_))
    return c;
  // Keys still open on the old connection keep it until they close.
  c = open(path, error);
  return c;
}

std::shared_ptr<RegistryConnection> RegistryConnection::open(const std::filesystem::path& path,
                                                             int32_t* error) {
  if (path.empty()) {
    *error = kErrorRegistryIoFailed;
    return nullptr;
  }
  // The store holds the pairing token: its folder and file are the user's alone.
  const std::filesystem::path folder = path.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  mkdir(folder.c_str(), 0700);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0)
    ::close(fd);

  std::shared_ptr<RegistryConnection> c(new RegistryConnection);
  c->pid_ = getpid();
  c->path_ = path;
  c->lockFd_ = ::open((path.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  int rc =
      sqlite3_open_v2(path.c_str(), &c->db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Closing never checkpoints: a connection dropped because the store proved damaged
  // must not write the -wal into it (nor delete the side files). The automatic
  // checkpoints of a sound store's writes are not affected.
  if (rc == SQLITE_OK)
    rc = sqlite3_db_config(c->db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  if (rc != SQLITE_OK) {
    *error = errorOf(rc);
    return nullptr;
  }
  *error = c->initialise();
  if (*error != kErrorSuccess)
    return nullptr;
  return c;
}

int32_t RegistryConnection::initialise() {
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // Another process may be creating the tables or switching the journal mode.
  WriteLock lock(lockFd_);
  // Checked before anything is written or read for writing: a file that is not a store
  // (not SQLite, damaged, another program's database), with or without the -wal of an
  // earlier run, fails here and stays exactly as it is, side files included.
  if (const int32_t sound = checkStore(path_); sound != kErrorSuccess)
    return sound;
  Contents contents = Contents::Other;
  int rc = readContents(db_, &contents);
  if (rc != SQLITE_OK)
    return errorOf(rc);
  if (contents == Contents::Other)
    return kErrorRegistryCorrupt;
  if (contents == Contents::Empty) {
    rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
      return errorOf(rc);
    // Again inside the transaction: a process without the lock file may have come first.
    rc = readContents(db_, &contents);
    if (rc == SQLITE_OK && contents == Contents::Other)
      rc = SQLITE_CORRUPT;
    if (rc == SQLITE_OK && contents == Contents::Empty) {
      for (const SchemaObject& object : kSchema) {
        if (object.sql && rc == SQLITE_OK)
          rc = sqlite3_exec(db_, object.sql, nullptr, nullptr, nullptr);
      }
    }
    if (rc == SQLITE_OK)
      rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return errorOf(rc);
    }
  }
  rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK)
    return errorOf(rc);
  // Commits reach the WAL without a sync each; a crashed process loses nothing, a power
  // cut at most the last moments' writes, never the store's consistency.
  rc = sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK)
    return errorOf(rc);

  struct stat st;
  if (stat(path_.c_str(), &st) != 0)
    return kErrorRegistryIoFailed;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  return kErrorSuccess;
}

sqlite3_stmt* RegistryConnection::statement(const char* sql, int32_t* error) {
  auto it = statements_.find(sql);
  if (it != statements_.end())
    return it->second;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    *error = errorOf(rc);
    return nullptr;
  }
  statements_.emplace(sql, stmt);
  return stmt;
}

}  // namespace platform
