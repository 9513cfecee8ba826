/*
 * Drives NamedLock against real files and checks the status, errno and folder modes it leaves
 * behind. Two lock objects in one process play two competing programs, which works because a lock
 * belongs to its object and not to the process. Names passed to acquire carry the process id
 * through uniqueName, so parallel runs keep off each other's lock files. The tests that change
 * XDG_RUNTIME_DIR do so for the whole process and restore it before their first check.
 */
#include "platform/named_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/test_env.h"

namespace fs = std::filesystem;
using Status = platform::NamedLock::Status;

namespace {

std::string uniqueName(const std::string& stem) {
  return stem + "-" + std::to_string(getpid());
}

// An escape is a percent sign and a byte's two hex digits: # (0x23) becomes %23, and the two UTF-8
// bytes of ü become %C3%BC. The percent sign is escaped too, or "a/b" and "a%2Fb" would share a
// file. Dots can stay because the suffix turns ".." into an ordinary file name.
TEST(NamedLockTest, FileNamesAreSafeAndDistinct) {
  struct Case {
    std::string name;
    std::string file;
  } cases[] = {
      {"velkor-signage-player_mutex", "velkor-signage-player_mutex.lock"},
      {"velkor-signage#3-player_mutex", "velkor-signage%233-player_mutex.lock"},
      {"a/../b", "a%2F..%2Fb.lock"},
      {"..", "...lock"},
      {"50%", "50%25.lock"},
      {"two words", "two%20words.lock"},
      {"Grüße", "Gr%C3%BC%C3%9Fe.lock"},
      {"", ".lock"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::NamedLock::fileNameFor(c.name), c.file) << c.name;
}

TEST(NamedLockTest, SecondTakerIsRefusedUntilRelease) {
  const std::string name = uniqueName("velkor-signage#2-player_mutex");
  platform::NamedLock first, second;
  ASSERT_EQ(first.acquire(name), Status::kAcquired);
  EXPECT_TRUE(first.held());
  EXPECT_TRUE(fs::is_regular_file(fs::path(getenv("XDG_RUNTIME_DIR")) /
                                  platform::NamedLock::fileNameFor(name)));
  EXPECT_EQ(second.acquire(name), Status::kAlreadyHeld);
  EXPECT_FALSE(second.held());
  // The holder asking again is refused too and keeps its lock.
  EXPECT_EQ(first.acquire(name), Status::kAlreadyHeld);
  EXPECT_TRUE(first.held());
  // Shows that the refused second call did not drop the lock underneath, which held() alone would
  // not reveal.
  EXPECT_EQ(second.acquire(name), Status::kAlreadyHeld);

  first.release();
  EXPECT_FALSE(first.held());
  EXPECT_EQ(second.acquire(name), Status::kAcquired);
}

TEST(NamedLockTest, DestructionReleases) {
  const std::string name = uniqueName("scoped");
  {
    platform::NamedLock scoped;
    ASSERT_EQ(scoped.acquire(name), Status::kAcquired);
  }
  platform::NamedLock again;
  EXPECT_EQ(again.acquire(name), Status::kAcquired);
}

TEST(NamedLockTest, FailuresCarryTheSystemError) {
  platform::NamedLock lock;
  EXPECT_EQ(lock.acquireIn(velkor::test::sandboxRoot() / "missing", "x"), Status::kFailed);
  EXPECT_EQ(lock.error(), ENOENT);
  EXPECT_FALSE(lock.held());

  // A link in place of the lock file is not followed.
  const fs::path folder = velkor::test::makeTempDir("linked");
  fs::create_symlink(velkor::test::sandboxRoot() / "target", folder / "x.lock");
  EXPECT_EQ(lock.acquireIn(folder, "x"), Status::kFailed);
  EXPECT_EQ(lock.error(), ELOOP);
  // Opening through the dangling link with creation allowed would have made this file.
  EXPECT_FALSE(fs::exists(velkor::test::sandboxRoot() / "target"));
}

TEST(NamedLockTest, PrivateFolderChecks) {
  const fs::path base = velkor::test::makeTempDir("private");
  const fs::path fresh = base / "fresh";
  EXPECT_EQ(platform::NamedLock::preparePrivateFolder(fresh), 0);
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms::owner_all);

  const fs::path loose = base / "loose";
  fs::create_directory(loose);
  // An existing folder open to everybody is narrowed to 0700 and accepted, not refused.
  fs::permissions(loose, fs::perms::all);
  EXPECT_EQ(platform::NamedLock::preparePrivateFolder(loose), 0);
  EXPECT_EQ(fs::status(loose).permissions() & fs::perms::all, fs::perms::owner_all);

  const fs::path link = base / "link";
  fs::create_directory_symlink(fresh, link);
  // The link leads to a folder that passed above, so it is refused for being a link.
  EXPECT_EQ(platform::NamedLock::preparePrivateFolder(link), ENOTDIR);

  const fs::path file = base / "file";
  std::ofstream(file) << "x";
  EXPECT_EQ(platform::NamedLock::preparePrivateFolder(file), ENOTDIR);

  // Just the last path component is created; a missing parent is an error.
  EXPECT_EQ(platform::NamedLock::preparePrivateFolder(base / "no" / "parent"), ENOENT);

  // Giving a folder to another owner needs root, so other users skip this part.
  if (geteuid() == 0) {
    const fs::path foreign = base / "foreign";
    fs::create_directory(foreign);
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_EQ(platform::NamedLock::preparePrivateFolder(foreign), EPERM);
  }
}

TEST(NamedLockTest, WithoutRuntimeFolderUsesPrivateTmpFolder) {
  const std::string saved = getenv("XDG_RUNTIME_DIR");
  unsetenv("XDG_RUNTIME_DIR");
  int error = -1;
  const fs::path folder = platform::NamedLock::sessionFolder(&error);
  const std::string name = uniqueName("fallback");
  platform::NamedLock first, second;
  // The results are kept and checked after the variable is restored, so a failing ASSERT cannot
  // leave it unset for later tests.
  Status firstStatus = first.acquire(name);
  Status secondStatus = second.acquire(name);
  setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);

  EXPECT_EQ(error, 0);
  EXPECT_EQ(folder, "/tmp/velkor-signage-" + std::to_string(geteuid()));
  struct stat st;
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(firstStatus, Status::kAcquired);
  EXPECT_EQ(secondStatus, Status::kAlreadyHeld);
  first.release();
  fs::remove(folder / platform::NamedLock::fileNameFor(name));
}

TEST(NamedLockTest, RelativeRuntimeFolderIsIgnored) {
  const std::string saved = getenv("XDG_RUNTIME_DIR");
  setenv("XDG_RUNTIME_DIR", "relative/run", 1);
  int error = -1;
  const fs::path folder = platform::NamedLock::sessionFolder(&error);
  setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  EXPECT_EQ(folder, "/tmp/velkor-signage-" + std::to_string(geteuid()));
  EXPECT_EQ(error, 0);
}

}  // namespace
