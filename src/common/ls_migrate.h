// Keeps the fresher of the two Local Storage copies inside a cache folder in use: the
// store "Local Storage/leveldb" and the second copy "Default/Local Storage/leveldb".
// Swaps them through a backup folder and resolves what an interrupted run left behind.
// Main thread, once per start, before the browser engine opens the cache folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

class LSMigrate {
 public:
  // Makes the fresher copy the one in use inside `cacheFolder`. Every failure is logged
  // and ends the run; nothing is thrown.
  static void migrate(const std::filesystem::path& cacheFolder);

  // Whether `folder` is a directory holding a regular file named "CURRENT".
  static bool isLevelDbStore(const std::filesystem::path& folder);

  // The newest last-write time of the regular files directly in `folder`, in 100 ns units
  // since 1601-01-01 UTC; 0 when it holds none. Empty (after a WARNING) when the folder or
  // one of its entries cannot be read.
  static std::optional<int64_t> newestMtime(const std::filesystem::path& folder);
};
