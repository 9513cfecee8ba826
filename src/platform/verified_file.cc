// The real path of an open descriptor comes from /proc/self/fd, so the folder check is
// made on the file that was opened, not on a name that could point elsewhere by now.
// Copies use copy_file_range, and read/write where the kernel cannot do it in place.
#include "platform/verified_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string.h>

#include "platform/child_process.h"

namespace platform {

int openRegularFileInside(const std::filesystem::path& path,
                          const std::filesystem::path& root,
                          std::string* why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *why = errno == ENOENT ? "not found" : errorText(errno);
    return -1;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *why = "not a regular file";
    ::close(fd);
    return -1;
  }
  std::error_code ec;
  const std::filesystem::path real =
      std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  std::error_code rootError;
  const std::filesystem::path realRoot = std::filesystem::canonical(root, rootError);
  const std::string inside = realRoot.string() + "/";
  if (ec || rootError || root.empty() || real.string().compare(0, inside.size(), inside) != 0) {
    *why = "outside the folder";
    ::close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int copyToNewFile(int fd, const std::filesystem::path& destination, mode_t mode) {
  const int out =
      ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (out < 0) {
    return errno;
  }
  int error = 0;
  bool inPlace = true;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = -1;
    if (inPlace) {
      n = copy_file_range(fd, nullptr, out, nullptr, 1 << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        inPlace = false;
        continue;
      }
    } else {
      n = ::read(fd, buffer, sizeof buffer);
      for (ssize_t done = 0; n > 0 && done < n;) {
        const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
        if (w < 0 && errno != EINTR) {
          n = -1;
          break;
        }
        done += w > 0 ? w : 0;
      }
    }
    if (n == 0) {
      break;
    }
    if (n < 0 && errno != EINTR) {
      error = errno;
      break;
    }
  }
  if (fchmod(out, mode) != 0 && error == 0) {
    error = errno;
  }
  if (::close(out) != 0 && error == 0) {
    error = errno;
  }
  if (error != 0) {
    ::unlink(destination.c_str());
  }
  return error;
}

}  // namespace platform
