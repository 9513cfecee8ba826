// flock-based session locks. The lock file is opened without following links and is
// never removed: removing it would let a later taker lock a different file than a
// holder that still has the old one open.
#include "platform/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

NamedLock::~NamedLock() {
  release();
}

std::string NamedLock::fileNameFor(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string file;
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '_' || c == '-') {
      file.push_back(static_cast<char>(c));
    } else {
      file.push_back('%');
      file.push_back(kHex[c >> 4]);
      file.push_back(kHex[c & 0x0f]);
    }
  }
  return file + ".lock";
}

int NamedLock::preparePrivateFolder(const std::filesystem::path& folder) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return errno;
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return errno == ELOOP ? ENOTDIR : errno;
  struct stat st;
  int result = 0;
  if (fstat(fd, &st) != 0)
    result = errno;
  else if (st.st_uid != geteuid())
    result = EPERM;
  else if ((st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0)
    result = errno;
  close(fd);
  return result;
}

std::filesystem::path NamedLock::privateTmpFolder() {
  return "/tmp/velkor-signage-" + std::to_string(geteuid());
}

std::filesystem::path NamedLock::sessionFolder(int* error) {
  *error = 0;
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/')
    return runtime;
  std::filesystem::path folder = privateTmpFolder();
  *error = preparePrivateFolder(folder);
  return *error ? std::filesystem::path() : folder;
}

NamedLock::Status NamedLock::acquire(const std::string& name) {
  int error = 0;
  std::filesystem::path folder = sessionFolder(&error);
  if (folder.empty()) {
    error_ = error;
    return Status::kFailed;
  }
  return acquireIn(folder, name);
}

NamedLock::Status NamedLock::acquireIn(const std::filesystem::path& folder,
                                       const std::string& name) {
  const std::filesystem::path file = folder / fileNameFor(name);
  int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error_ = errno;
    return Status::kFailed;
  }
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    close(fd);
    if (err == EWOULDBLOCK)
      return Status::kAlreadyHeld;
    error_ = err;
    return Status::kFailed;
  }
  release();
  fd_ = fd;
  return Status::kAcquired;
}

void NamedLock::release() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

}  // namespace platform
