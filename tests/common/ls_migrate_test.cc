#include "common/ls_migrate.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/logger.h"
#include "support/file_text.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using velkor::test::readFile;

// Log lines written from construction on, without the process id.
class LogCapture {
 public:
  LogCapture() : start_(Logger::snapshot().size()) {}
  std::vector<std::string> lines() const {
    auto all = Logger::snapshot();
    std::vector<std::string> out;
    const std::string prefix = std::to_string(getpid()) + " ";
    for (size_t i = start_; i < all.size(); ++i)
      out.push_back(all[i].text.substr(prefix.size()));
    return out;
  }

 private:
  size_t start_;
};

void writeFile(const fs::path& p,
               const std::string& text,
               std::chrono::file_clock::duration offset) {
  std::ofstream(p) << text;
  fs::last_write_time(p, std::chrono::file_clock::now() + offset);
}

// A store whose files were last written `offset` from now; its log file holds `marker`.
void makeStore(const fs::path& dir,
               const std::string& marker,
               std::chrono::file_clock::duration offset = -1h) {
  fs::create_directories(dir);
  writeFile(dir / "CURRENT", "MANIFEST-000001\n", offset - 10s);
  writeFile(dir / "000003.log", marker, offset);
}

struct Tree {
  fs::path cache = velkor::test::makeTempDir("cache") / "Velkor Signage Player";
  fs::path target = cache / "Local Storage" / "leveldb";
  fs::path other = cache / "Default" / "Local Storage" / "leveldb";
  fs::path backup = cache / "Local Storage" / "leveldb.migrated.bak";
};

// Sets the immutable flag on a file or folder while the object lives: it cannot be
// removed or renamed, nor can anything be renamed into or out of a folder. Not every
// file system or user may set it.
class Immutable {
 public:
  explicit Immutable(const fs::path& path) : fd_(open(path.c_str(), O_RDONLY)) {
    int flags = 0;
    if (fd_ >= 0 && ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      ok_ = ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }
  }
  ~Immutable() {
    int flags = 0;
    if (ok_ && ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ioctl(fd_, FS_IOC_SETFLAGS, &flags);
    }
    if (fd_ >= 0)
      close(fd_);
  }
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_ = false;
};

// Checks the freshness line and returns the logged ages: other's, then target's (or -1
// for "absent").
std::pair<long, long> freshness(const std::string& line, const Tree& t) {
  std::smatch m;
  const std::regex pattern(
      "\\[INFO\\] \\[LSMigrate\\] freshness before copy: other  (.*)  modified  (-?[0-9]+) s "
      "ago, target  (.*)   (absent|modified (-?[0-9]+)s ago)");
  if (!std::regex_match(line, m, pattern)) {
    ADD_FAILURE() << "not a freshness line: " << line;
    return {0, 0};
  }
  EXPECT_EQ(m[1].str(), t.other.string());
  EXPECT_EQ(m[3].str(), t.target.string());
  return {std::stol(m[2].str()), m[4].str() == "absent" ? -1 : std::stol(m[5].str())};
}

std::string notPresentLine(const Tree& t) {
  return "[WARNING] [LSMigrate] leveldb dir not present in  " + t.other.string() +
         " , nothing to migrate";
}

TEST(LSMigrateTest, EmptyCacheRootOnlyWarns) {
  LogCapture log;
  LSMigrate::migrate("");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[WARNING] [LSMigrate] cache root is empty"});
}

TEST(LSMigrateTest, NoDefaultCopyChangesNothing) {
  Tree t;
  makeStore(t.target, "current");
  LogCapture log;
  LSMigrate::migrate(t.cache);
  EXPECT_EQ(log.lines(), std::vector<std::string>{notPresentLine(t)});
  EXPECT_EQ(readFile(t.target / "000003.log"), "current");
  EXPECT_FALSE(fs::exists(t.backup));
}

TEST(LSMigrateTest, OnlyDefaultCopyMovesIn) {
  Tree t;
  makeStore(t.other, "default", -100s);
  LogCapture log;
  LSMigrate::migrate(t.cache);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  auto ages = freshness(lines[0], t);
  EXPECT_GE(ages.first, 100);
  EXPECT_LE(ages.first, 102);
  EXPECT_EQ(ages.second, -1);
  EXPECT_EQ(lines[1], "[INFO] [LSMigrate] migrating fresher Local Storage from  " +
                          t.other.string() + "  into  " + t.target.string());
  EXPECT_EQ(lines[2], "[INFO] [LSMigrate] migration complete");
  EXPECT_EQ(readFile(t.target / "000003.log"), "default");
  EXPECT_FALSE(fs::exists(t.other));
  EXPECT_FALSE(fs::exists(t.backup));
}

TEST(LSMigrateTest, NewerDefaultCopyReplacesTarget) {
  Tree t;
  makeStore(t.target, "current", -2000s);
  makeStore(t.other, "default", -100s);
  LogCapture log;
  LSMigrate::migrate(t.cache);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  auto ages = freshness(lines[0], t);
  EXPECT_GE(ages.first, 100);
  EXPECT_LE(ages.first, 102);
  EXPECT_GE(ages.second, 2000);
  EXPECT_LE(ages.second, 2002);
  EXPECT_EQ(lines[2], "[INFO] [LSMigrate] migration complete");
  EXPECT_EQ(readFile(t.target / "000003.log"), "default");
  EXPECT_FALSE(fs::exists(t.other));
  EXPECT_FALSE(fs::exists(t.backup));
}

TEST(LSMigrateTest, CurrentStoreStaysWhenNotOlder) {
  // Same newest time, and a newer target.
  for (auto targetOffset :
       {std::chrono::file_clock::duration(-100s), std::chrono::file_clock::duration(-5s)}) {
    Tree t;
    makeStore(t.target, "current", targetOffset);
    makeStore(t.other, "default", -100s);
    fs::last_write_time(t.other / "000003.log", fs::last_write_time(t.target / "000003.log") -
                                                    (targetOffset == -100s ? 0s : 95s));
    LogCapture log;
    LSMigrate::migrate(t.cache);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    freshness(lines[0], t);
    EXPECT_EQ(lines[1],
              "[INFO] [LSMigrate] current Local Storage is freshest; removing stale other copy  " +
                  t.other.string());
    EXPECT_EQ(readFile(t.target / "000003.log"), "current");
    EXPECT_FALSE(fs::exists(t.other));
    EXPECT_TRUE(fs::exists(t.cache / "Default" / "Local Storage"));
  }
}

TEST(LSMigrateTest, FutureTimestampKeepsBothWhenTargetPresent) {
  const std::string warning =
      "[WARNING] [LSMigrate] implausible future timestamp; keeping current Local Storage";
  for (bool futureInOther : {true, false}) {
    Tree t;
    makeStore(t.target, "current", futureInOther ? -1h : 48h);
    makeStore(t.other, "default", futureInOther ? 48h : -1h);
    LogCapture log;
    LSMigrate::migrate(t.cache);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    auto ages = freshness(lines[0], t);
    EXPECT_LE(futureInOther ? ages.first : ages.second, -48 * 3600 + 2);
    EXPECT_EQ(lines[1], warning);
    EXPECT_EQ(readFile(t.target / "000003.log"), "current");
    EXPECT_EQ(readFile(t.other / "000003.log"), "default");
  }
  // Just inside the tolerance the fresher copy still wins.
  Tree near;
  makeStore(near.target, "current", -1h);
  makeStore(near.other, "default", 23h);
  LSMigrate::migrate(near.cache);
  EXPECT_EQ(readFile(near.target / "000003.log"), "default");
}

TEST(LSMigrateTest, FutureTimestampIgnoredWhenTargetAbsent) {
  Tree t;
  makeStore(t.other, "default", 48h);
  LogCapture log;
  LSMigrate::migrate(t.cache);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "[INFO] [LSMigrate] migration complete");
  EXPECT_EQ(readFile(t.target / "000003.log"), "default");
}

TEST(LSMigrateTest, LeftOverBackupWithTargetIsRemovedSilently) {
  Tree t;
  makeStore(t.target, "current");
  makeStore(t.backup, "old");
  LogCapture log;
  LSMigrate::migrate(t.cache);
  EXPECT_EQ(log.lines(), std::vector<std::string>{notPresentLine(t)});
  EXPECT_FALSE(fs::exists(t.backup));
  EXPECT_EQ(readFile(t.target / "000003.log"), "current");
}

TEST(LSMigrateTest, BackupWithoutTargetIsRestoredFirst) {
  // Target missing, and a target folder that is not a store.
  for (bool junkTarget : {false, true}) {
    Tree t;
    makeStore(t.backup, "old", -50s);
    if (junkTarget) {
      fs::create_directories(t.target / "sub");
      std::ofstream(t.target / "LOCK") << "";
    }
    makeStore(t.other, "default", -1000s);
    LogCapture log;
    LSMigrate::migrate(t.cache);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[WARNING] [LSMigrate] target missing but backup present; restoring  " +
                            t.backup.string());
    // The restored store is fresher than the Default copy, which goes.
    auto ages = freshness(lines[1], t);
    EXPECT_GE(ages.second, 50);
    EXPECT_LE(ages.second, 52);
    EXPECT_EQ(readFile(t.target / "000003.log"), "old");
    EXPECT_FALSE(fs::exists(t.target / "LOCK"));
    EXPECT_FALSE(fs::exists(t.backup));
    EXPECT_FALSE(fs::exists(t.other));
  }
}

TEST(LSMigrateTest, TargetWithoutCurrentCountsAsAbsent) {
  Tree t;
  fs::create_directories(t.target);
  writeFile(t.target / "000005.ldb", "stale", 1h);
  makeStore(t.other, "default", -3h);
  LogCapture log;
  LSMigrate::migrate(t.cache);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(freshness(lines[0], t).second, -1);
  EXPECT_EQ(lines[2], "[INFO] [LSMigrate] migration complete");
  EXPECT_FALSE(fs::exists(t.target / "000005.ldb"));
  EXPECT_EQ(readFile(t.target / "000003.log"), "default");
}

TEST(LSMigrateTest, FailedBackupRenameLeavesBothCopies) {
  Tree t;
  makeStore(t.target, "current", -2h);
  makeStore(t.other, "default", -1h);
  // A backup folder that cannot be cleared blocks the rename.
  fs::create_directories(t.backup);
  std::ofstream(t.backup / "LOCK") << "";
  Immutable pinned(t.backup / "LOCK");
  if (!pinned.ok())
    GTEST_SKIP() << "cannot set the immutable flag here";
  LogCapture log;
  LSMigrate::migrate(t.cache);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "[ERROR] [LSMigrate] failed to back up  " + t.target.string() +
                          " :  Directory not empty");
  EXPECT_EQ(readFile(t.target / "000003.log"), "current");
  EXPECT_EQ(readFile(t.other / "000003.log"), "default");
}

TEST(LSMigrateTest, FailedMoveWithAbsentTarget) {
  Tree t;
  fs::create_directories(t.cache);
  std::ofstream(t.cache / "Local Storage") << "not a folder";
  makeStore(t.other, "default");
  LogCapture log;
  LSMigrate::migrate(t.cache);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2],
            "[ERROR] [LSMigrate] failed to move Local Storage into place ( Not a directory )");
  EXPECT_EQ(readFile(t.other / "000003.log"), "default");
}

TEST(LSMigrateTest, FailedMoveRestoresTheBackup) {
  Tree t;
  makeStore(t.target, "current", -2h);
  makeStore(t.other, "default", -1h);
  Immutable frozen(t.other.parent_path());
  if (!frozen.ok())
    GTEST_SKIP() << "cannot set the immutable flag here";
  LogCapture log;
  LSMigrate::migrate(t.cache);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2],
            "[ERROR] [LSMigrate] failed to move Local Storage into place ( "
            "Operation not permitted )");
  EXPECT_EQ(readFile(t.target / "000003.log"), "current");
  EXPECT_EQ(readFile(t.other / "000003.log"), "default");
  EXPECT_FALSE(fs::exists(t.backup));
}

TEST(LSMigrateTest, FailedRestoreOfBackupGoesOn) {
  Tree t;
  makeStore(t.backup, "old");
  Immutable frozen(t.backup.parent_path());
  if (!frozen.ok())
    GTEST_SKIP() << "cannot set the immutable flag here";
  LogCapture log;
  LSMigrate::migrate(t.cache);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "[ERROR] [LSMigrate] failed to restore backup:  Operation not permitted");
  EXPECT_EQ(lines[2], notPresentLine(t));
  EXPECT_EQ(readFile(t.backup / "000003.log"), "old");
}

TEST(LSMigrateTest, StoreDetection) {
  const fs::path base = velkor::test::makeTempDir("stores");
  fs::create_directories(base / "empty");
  fs::create_directories(base / "current-is-folder" / "CURRENT");
  std::ofstream(base / "file") << "x";
  makeStore(base / "store", "x");
  struct Case {
    const char* name;
    bool store;
  } cases[] = {{"missing", false},
               {"file", false},
               {"empty", false},
               {"current-is-folder", false},
               {"store", true}};
  for (const auto& c : cases)
    EXPECT_EQ(LSMigrate::isLevelDbStore(base / c.name), c.store) << c.name;
}

TEST(LSMigrateTest, NewestMtimeLooksOnlyAtRegularFilesDirectlyInside) {
  const fs::path dir = velkor::test::makeTempDir("mtime");
  EXPECT_EQ(LSMigrate::newestMtime(dir), 0);

  const auto base = std::chrono::file_clock::now() - 10h;
  std::ofstream(dir / "a") << "a";
  std::ofstream(dir / "b") << "b";
  fs::last_write_time(dir / "a", base);
  fs::last_write_time(dir / "b", base + 1h);
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "sub" / "newer") << "n";
  fs::create_symlink(dir / "sub" / "newer", dir / "link");
  fs::last_write_time(dir, std::chrono::file_clock::now());

  auto newest = LSMigrate::newestMtime(dir);
  ASSERT_TRUE(newest.has_value());
  // 100 ns units since 1601: the Unix epoch lies 11644473600 s after it.
  const auto sys = std::chrono::file_clock::to_sys(base + 1h);
  const int64_t expected =
      std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count() / 100 +
      11644473600LL * 10000000;
  EXPECT_EQ(*newest, expected);

  LogCapture log;
  EXPECT_FALSE(LSMigrate::newestMtime(dir / "missing").has_value());
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"[WARNING] [LSMigrate] failed to list  " +
                                     (dir / "missing").string() + " No such file or directory"});
}

}  // namespace
