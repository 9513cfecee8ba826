// A named lock of the user's session: an exclusive flock on a lock file in the session's
// runtime folder ($XDG_RUNTIME_DIR, else a private per-user folder in /tmp). Held while
// the object holds it or until the process ends in any way; the system drops it then.
// The file descriptor is close-on-exec, so child processes never hold the lock.
// Not thread-safe; one owner.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

class NamedLock {
 public:
  enum class Status {
    kAcquired,     // this object now holds the lock
    kAlreadyHeld,  // another holder (any process, or another object here) has it
    kFailed,       // the lock file could not be made or locked; see error()
  };

  NamedLock() = default;
  // Releases the lock when held.
  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // Tries once, without waiting, to take the lock `name` in the session's lock folder.
  // Taking the name this object already holds reports kAlreadyHeld and keeps it; taking
  // another name drops the one held before.
  Status acquire(const std::string& name);
  // The same in `folder`, which must exist.
  Status acquireIn(const std::filesystem::path& folder, const std::string& name);
  // Drops the lock when held; the lock file stays for the next holder.
  void release();
  bool held() const { return fd_ >= 0; }
  // The errno of the last kFailed.
  int error() const { return error_; }

  // The session's lock folder: $XDG_RUNTIME_DIR when it is an absolute path, else
  // privateTmpFolder(), made private to the user. Empty with `*error` set
  // when the fallback folder cannot be made or is not the user's own.
  static std::filesystem::path sessionFolder(int* error);
  // The private per-user folder in /tmp: "/tmp/velkor-signage-" + uid. Made and checked
  // by preparePrivateFolder, not here.
  static std::filesystem::path privateTmpFolder();
  // Makes `folder` (mode 0700) or checks that an existing one is a real folder owned by
  // this user, tightening its mode to 0700. 0 on success, else an errno value.
  static int preparePrivateFolder(const std::filesystem::path& folder);
  // The lock file name for `name`: letters, digits, '.', '_' and '-' kept, every other
  // byte as "%" + two hexadecimal digits, then ".lock".
  static std::string fileNameFor(const std::string& name);

 private:
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace platform
