// statvfs sizes count in fragment-size blocks (f_frsize).
#include "platform/volume_space.h"

#include <sys/statvfs.h>

#include <cerrno>

namespace platform {

bool readVolumeSpace(const std::filesystem::path& folder, VolumeSpace& out, int& error) {
  struct statvfs info {};
  int result;
  do {
    result = statvfs(folder.c_str(), &info);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    error = errno;
    return false;
  }
  const uint64_t block = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  out.totalBytes = static_cast<uint64_t>(info.f_blocks) * block;
  out.freeBytes = static_cast<uint64_t>(info.f_bfree) * block;
  out.availableBytes = static_cast<uint64_t>(info.f_bavail) * block;
  return true;
}

}  // namespace platform
