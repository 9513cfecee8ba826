// Opening, checking and sharing the store's SQLite connection. A file that is not a
// sound store (not SQLite, damaged, any table or index that is not the store's) is
// reported and never written to; only an empty file gets the store's tables.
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
  // Checked before anything is written: a file that is not a store (not SQLite, damaged,
  // another program's database) fails here and stays exactly as it is.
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
