// The swap runs as renames inside the cache folder, with the previous store kept at
// "leveldb.migrated.bak" until the new one is in place; a later run finishes or undoes a
// swap that was cut short. Times are counted in 100 ns units since 1601.
#include "common/ls_migrate.h"

#include <chrono>
#include <string>
#include <system_error>

#include "common/logger.h"

namespace fs = std::filesystem;

namespace {

// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochInFileTime = 116444736000000000;
// Ten million units make a second, so the tolerance below is 86400 times this.
constexpr int64_t kUnitsPerSecond = 10000000;
// Clock tolerance: 24 hours.
constexpr int64_t kFutureTolerance = 864000000000;

int64_t toFileTime(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count() /
             100 +
         kUnixEpochInFileTime;
}

// The file clock may have another epoch than the system clock; converting first makes file times
// comparable with `now` in migrate.
int64_t toFileTime(fs::file_time_type time) {
  return toFileTime(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(time)));
}

// Negative for a time in the future; used only in the log text.
int64_t ageSeconds(int64_t fileTime, int64_t now) {
  return (now - fileTime) / kUnitsPerSecond;
}

void removeAll(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

}  // namespace

// LevelDB names its live manifest in "CURRENT". A folder without that file counts as absent, and
// migrate may then delete it to make room.
bool LSMigrate::isLevelDbStore(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec) || ec)
    return false;
  bool current = fs::is_regular_file(folder / "CURRENT", ec);
  return current && !ec;
}

std::optional<int64_t> LSMigrate::newestMtime(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    LOG(WARNING) << "[LSMigrate] failed to list " << folder.string() << ec.message();
    return std::nullopt;
  }
  int64_t newest = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec)
      break;
    const fs::path entry = it->path();
    // Does not follow links, so a symbolic link is skipped below and its target's time never
    // counts.
    fs::file_status status = it->symlink_status(ec);
    if (ec) {
      LOG(WARNING) << "[LSMigrate] failed to stat " << entry.string() << ec.message();
      return std::nullopt;
    }
    if (!fs::is_regular_file(status))
      continue;
    fs::file_time_type time = fs::last_write_time(entry, ec);
    if (ec) {
      LOG(WARNING) << "[LSMigrate] failed to read mtime of " << entry.string() << ec.message();
      return std::nullopt;
    }
    newest = std::max(newest, toFileTime(time));
  }
  // A failed increment turns the iterator into the end iterator, so the loop simply stops and the
  // error shows only here. Without this test a partial listing would pass as complete.
  if (ec) {
    LOG(WARNING) << "[LSMigrate] failed to list " << folder.string() << ec.message();
    return std::nullopt;
  }
  return newest;
}

// Works in a fixed order: settle a leftover backup, date both copies, decide, then swap. Dating
// comes after the recovery because that step can change which store stands at `target`.
void LSMigrate::migrate(const fs::path& cacheFolder) {
  if (cacheFolder.empty()) {
    LOG(WARNING) << "[LSMigrate] cache root is empty";
    return;
  }
  const fs::path target = cacheFolder / "Local Storage" / "leveldb";
  const fs::path other = cacheFolder / "Default" / "Local Storage" / "leveldb";
  fs::path backup = target;
  backup += ".migrated.bak";
  std::error_code ec;

  // A backup store at this point means an earlier swap did not reach its end. With a store at
  // `target` the backup is surplus; without one it holds the previous data and goes back.
  if (isLevelDbStore(backup)) {
    if (isLevelDbStore(target)) {
      removeAll(backup);
    } else {
      LOG(WARNING) << "[LSMigrate] target missing but backup present; restoring "
                   << backup.string();
      // A directory cannot be renamed onto a non-empty one, so remains without "CURRENT" must go
      // first.
      removeAll(target);
      fs::rename(backup, target, ec);
      if (ec)
        LOG(ERROR) << "[LSMigrate] failed to restore backup: " << ec.message();
    }
  }

  if (!isLevelDbStore(other)) {
    LOG(WARNING) << "[LSMigrate] leveldb dir not present in " << other.string()
                 << ", nothing to migrate";
    return;
  }
  std::optional<int64_t> otherTime = newestMtime(other);
  if (!otherTime) {
    LOG(INFO) << "[LSMigrate] other copy unreadable; keeping " << target.string();
    return;
  }
  const bool targetPresent = isLevelDbStore(target);
  int64_t targetTime = 0;
  if (targetPresent) {
    std::optional<int64_t> time = newestMtime(target);
    if (!time) {
      LOG(INFO) << "[LSMigrate] current copy unreadable; keeping " << target.string();
      return;
    }
    targetTime = *time;
  }

  const int64_t now = toFileTime(std::chrono::system_clock::now());
  const std::string targetState =
      targetPresent ? "modified " + std::to_string(ageSeconds(targetTime, now)) + "s ago"
                    : std::string("absent");
  LOG(INFO) << "[LSMigrate] freshness before copy: other " << other.string() << " modified "
            << ageSeconds(*otherTime, now) << "s ago, target " << target.string() << " "
            << targetState;

  if (targetPresent) {
    // Times far ahead make the comparison meaningless, so neither copy is touched. With a stamp 25
    // hours ahead the difference is 900000000000, above the tolerance; 23 hours ahead still
    // passes. Without a current store there is nothing to compare and the check is skipped.
    if (*otherTime - now > kFutureTolerance || targetTime - now > kFutureTolerance) {
      LOG(WARNING) << "[LSMigrate] implausible future timestamp; keeping current Local Storage";
      return;
    }
    // A tie keeps the store in use.
    if (targetTime >= *otherTime) {
      LOG(INFO) << "[LSMigrate] current Local Storage is freshest; removing stale other copy "
                << other.string();
      removeAll(other);
      return;
    }
  }

  LOG(INFO) << "[LSMigrate] migrating fresher Local Storage from " << other.string() << " into "
            << target.string();

  if (!targetPresent) {
    // Clears whatever non-store stands in the way; the parent folder is then created because
    // rename does not make it.
    removeAll(target);
    std::error_code ignored;
    fs::create_directories(target.parent_path(), ignored);
  } else {
    removeAll(backup);
    // From here until the next rename succeeds no store stands at `target`. A run cut short in
    // between leaves only the backup, which the recovery step of the next run puts back.
    fs::rename(target, backup, ec);
    if (ec) {
      LOG(ERROR) << "[LSMigrate] failed to back up " << target.string() << ": " << ec.message();
      return;
    }
  }

  fs::rename(other, target, ec);
  if (ec) {
    LOG(ERROR) << "[LSMigrate] failed to move Local Storage into place (" << ec.message() << ")";
    // Undoes the first rename so the engine finds its previous store; should that fail too, the
    // backup stays on disk for the next run.
    if (targetPresent) {
      std::error_code restore;
      fs::rename(backup, target, restore);
      if (restore)
        LOG(ERROR) << "[LSMigrate] restore also failed: " << restore.message()
                   << "; data preserved at " << backup.string();
    }
    return;
  }
  // Deleted only once the new store is in place; if the run ends just before this, the next one
  // finds both and drops the backup.
  if (targetPresent)
    removeAll(backup);
  LOG(INFO) << "[LSMigrate] migration complete";
}
