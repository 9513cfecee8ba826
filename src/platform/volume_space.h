// Size and free space of the file system that holds a folder (statvfs). Stateless;
// callable from any thread.
#pragma once

#include <cstdint>
#include <filesystem>

namespace platform {

// Bytes of the file system: all of it, free, and free to an unprivileged caller.
struct VolumeSpace {
  uint64_t totalBytes = 0;
  uint64_t freeBytes = 0;
  uint64_t availableBytes = 0;
};

// Reads the space of the file system holding `folder`. False with `error` set to the
// errno (ENOENT for a missing folder) on failure.
bool readVolumeSpace(const std::filesystem::path& folder, VolumeSpace& out, int& error);

}  // namespace platform
