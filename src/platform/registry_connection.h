// The SQLite connection behind RegistryKey. A process keeps one connection to the store
// file and reuses it while the environment names the same file and the file on disk is
// the one it opened; no value is ever cached, so each statement sees the last write of
// every process. Used only by registry_key.cc.
// Thread-safety: current() may be called from any thread; every use of db() and
// statement() must hold mutex().
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace platform {

class RegistryConnection {
 public:
  ~RegistryConnection();
  RegistryConnection(const RegistryConnection&) = delete;
  RegistryConnection& operator=(const RegistryConnection&) = delete;

  // The connection to the file that RegistryKey::storePath() names now, opened (and the
  // store's tables created in an empty file) when needed. Null with `*error` set when the
  // file cannot be opened or is not a sound store; such a file is left as it is.
  static std::shared_ptr<RegistryConnection> current(int32_t* error);

  // The store error code of an SQLite result code.
  static int32_t errorOf(int rc);

  // The store's write lock, shared by every process: writers take it in turn, so a busy
  // store cannot starve one of them. Held until the object goes; taken with mutex() held.
  // Blocks while another process writes (microseconds; a process killed while holding it
  // frees it).
  class WriteLock {
   public:
    explicit WriteLock(int fd);
    ~WriteLock();
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

   private:
    int fd_;
  };
  WriteLock lockWrites() { return WriteLock(lockFd_); }

  std::mutex& mutex() { return mutex_; }
  sqlite3* db() { return db_; }
  // A prepared statement for `sql` (a string literal), reset and unbound, kept for the
  // life of the connection. Null when it cannot be prepared; `*error` is then set.
  sqlite3_stmt* statement(const char* sql, int32_t* error);

 private:
  RegistryConnection() = default;
  static std::shared_ptr<RegistryConnection> open(const std::filesystem::path& path,
                                                  int32_t* error);
  int32_t initialise();

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  int lockFd_ = -1;  // the lock file beside the store; -1 when it cannot be opened
  std::filesystem::path path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  pid_t pid_ = 0;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

}  // namespace platform
