// Private temporary folders with mkdtemp, and exclusive file creation with O_EXCL and
// O_NOFOLLOW, so nothing that another user placed in the temporary folder is used.
#include "platform/private_temp_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace platform {

PrivateTempDir::~PrivateTempDir() {
  if (!path_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
}

int PrivateTempDir::create(const std::filesystem::path& parent, const std::string& prefix) {
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  if (!mkdtemp(pattern.data())) {
    return errno;
  }
  path_ = pattern;
  return 0;
}

int writeNewFile(const std::filesystem::path& path,
                 std::string_view bytes,
                 mode_t mode,
                 std::string* stage) {
  *stage = "create";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    return errno;
  }
  *stage = "write";
  // The mode is set explicitly: the umask may have taken bits away at creation.
  if (fchmod(fd, mode) != 0) {
    const int e = errno;
    close(fd);
    return e;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int e = errno;
      close(fd);
      return e;
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) {
    return errno;
  }
  stage->clear();
  return 0;
}

}  // namespace platform
