/*
 * Checks the folders and the instance number that Path works out, in two ways. Within the test
 * process, the cases vary the "instance" parameter, the XDG variables, the user-dirs file or a
 * given executable path, and compare the result and in places the newest log text. For the
 * location of the running executable, a copy of the probe program is placed in a chosen folder and
 * run as a child, and its "probe-" lines are read back. Parameter and environment belong to the
 * whole process, so a test that changes them resets them before it ends.
 */
#include "common/path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/instance_parameters.h"
#include "common/logger.h"
#include "common/run_child.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

// Gives the newest log text, or "" when nothing has been logged, since back() on an empty snapshot
// would be undefined.
std::string lastText() {
  auto s = Logger::snapshot();
  return s.empty() ? std::string() : s.back().text;
}

// Log texts begin with the process id, as in "4242 [INFO] [Path] ...", so expected texts need the
// same prefix.
std::string logged(const std::string& body) {
  return std::to_string(getpid()) + " " + body;
}

// Reads the variable on each call and so follows a setenv. XDG_DATA_HOME must be set, because a
// path cannot be built from a null pointer.
fs::path dataHome() {
  return getenv("XDG_DATA_HOME");
}

// Sets "instance" for one test and clears it afterwards.
class InstanceScope {
 public:
  explicit InstanceScope(const std::string& value) {
    InstanceParameters::getInstance().set("instance", value);
  }
  ~InstanceScope() { InstanceParameters::getInstance().set("instance", ""); }
};

TEST(PathTest, CacheFolderFollowsInstance) {
  struct Case {
    std::string instance;
    fs::path expected;
  } cases[] = {
      {"", dataHome() / "Velkor Signage" / "Velkor Signage Player"},
      {"4", dataHome() / "Velkor Signage #4" / "Velkor Signage Player"},
      {"8", dataHome() / "Velkor Signage #8" / "Velkor Signage Player"},
  };
  for (const auto& c : cases) {
    InstanceScope scope(c.instance);
    EXPECT_EQ(Path::getCacheFolderPath(), c.expected);
    // Compared before the next Path call, which could add a log line of its own.
    EXPECT_EQ(lastText(), logged("[INFO] [Path] getCacheFolderPath " + c.expected.string()));
    EXPECT_EQ(Path::getCampaignsFolderPath(), c.expected / "campaigns");
  }
}

TEST(PathTest, CacheFolderIsWorkedOutAgainOnEveryCall) {
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  std::string saved = getenv("XDG_DATA_HOME");
  setenv("XDG_DATA_HOME", "/srv/other data", 1);
  fs::path moved = Path::getCacheFolderPath();
  setenv("XDG_DATA_HOME", saved.c_str(), 1);
  EXPECT_EQ(moved, "/srv/other data/Velkor Signage/Velkor Signage Player");
  EXPECT_EQ(Path::getCacheFolderPath(), dataHome() / "Velkor Signage" / "Velkor Signage Player");
  // Working out a path must not create the folder. The second check needs the default folder to be
  // absent still, and RunningExecutableFindsItsFolderAndInstance creates it, so that test has to
  // come later.
  EXPECT_FALSE(fs::exists(moved));
  EXPECT_FALSE(fs::exists(dataHome() / "Velkor Signage"));
}

TEST(PathTest, ProductFolderNames) {
  EXPECT_EQ(Path::productFolderName(""), "Velkor Signage");
  EXPECT_EQ(Path::productFolderName("2"), "Velkor Signage #2");
}

TEST(PathTest, PicturesFolderFromUserDirs) {
  fs::path config = getenv("XDG_CONFIG_HOME");
  fs::path home = getenv("HOME");
  // Without the file the fallback is "Pictures" in the home folder, so a leftover file would spoil
  // the first check.
  fs::remove(config / "user-dirs.dirs");
  EXPECT_EQ(Path::getPicturesFolderPath(), home / "Pictures");
  {
    // The inner block closes the stream, so the line is on disk before Path reads the file.
    std::ofstream f(config / "user-dirs.dirs");
    f << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
  }
  EXPECT_EQ(Path::getPicturesFolderPath(), home / "Bilder");
  fs::remove(config / "user-dirs.dirs");
}

TEST(PathTest, DetectInstanceFromExecutablePath) {
  const std::string appData = dataHome().string();
  // The folder that directly holds the executable decides. Its name must end in "Velkor Signage
  // #N" with one digit from 2 to 8, in upper or lower case, and other text may stand before it.
  // "/opt/Velkor Signage #3/bin/p" lies in "bin" and gives "", while "Old Velkor Signage #3" gives
  // "3".
  struct Case {
    std::string exe;
    std::string expected;
  } cases[] = {
      {appData + "/Velkor Signage/Velkor Signage Player", ""},
      {appData + "/VELKOR signage/Velkor Signage Player", ""},
      {appData + "/Velkor Signage #4/Velkor Signage Player", "4"},
      {"/opt/Velkor Signage #3/Velkor Signage Player", "3"},
      {"/opt/vElKoR sIgNaGe #3/Velkor Signage Player", "3"},
      {"/home/kiosk/apps/Old Velkor Signage #3/player", "3"},
      {"/opt/Velkor Signage #2/p", "2"},
      {"/opt/Velkor Signage #8/p", "8"},
      {"/opt/Velkor Signage #1/p", ""},
      {"/opt/Velkor Signage #9/p", ""},
      {"/opt/Velkor Signage #23/p", ""},
      {"/opt/Velkor Signage #3x/p", ""},
      {"/opt/Velkor Signage  #3/p", ""},
      {"/opt/Velkor Signage#3/p", ""},
      {"/opt/Velkor Signage #3/bin/p", ""},
      {"/opt/Velkor Signage #3", ""},
      // A path without a separator is its own folder.
      {"Velkor Signage #5", "5"},
      // Only "/" separates folders here; a backslash belongs to the name.
      {"/opt/Velkor Signage #3\\p", ""},
      {"/opt/x\\Velkor Signage #3/p", "3"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Path::detectInstanceFromPath(c.exe), c.expected) << c.exe;
}

// Installs a copy of the probe program as `folder`/"Velkor Signage Player" and runs it.
velkor::test::ChildResult runProbeIn(const fs::path& folder,
                                     const std::vector<std::string>& args = {}) {
  fs::create_directories(folder);
  fs::path exe = folder / "Velkor Signage Player";
  // A real copy makes the child run from `folder`. Without overwrite_existing, copy_file would
  // throw when an earlier run had left the program there.
  fs::copy_file(PATH_PROBE, exe, fs::copy_options::overwrite_existing);
  return velkor::test::runChild(exe.string(), args);
}

TEST(PathTest, RunningExecutableFindsItsFolderAndInstance) {
  const fs::path base = velkor::test::makeTempDir("install");
  // Longer than 260 characters: kept whole.
  fs::path deep = base;
  // Ten names of 27 characters, two of 28 and twelve separators add 338 characters to the base,
  // well beyond 260.
  for (int i = 0; i < 12; ++i)
    deep /= "a-rather-long-folder-name-" + std::to_string(i);
  struct Case {
    fs::path folder;
    std::string instance;
  } cases[] = {
      {dataHome() / "Velkor Signage", ""},
      {base / "Velkor Signage #6", "6"},
      {base / "velkor signage #6" / "sub", ""},
      {deep / "Velkor Signage #7", "7"},
  };
  ASSERT_GT((deep / "Velkor Signage #7" / "Velkor Signage Player").string().size(), 260u);
  for (const auto& c : cases) {
    auto result = runProbeIn(c.folder);
    ASSERT_EQ(result.exitCode, 0) << c.folder;
    const std::string& out = result.out;
    EXPECT_EQ(velkor::test::lineValue(out, "probe-instance="), c.instance) << c.folder;
    EXPECT_EQ(velkor::test::lineValue(out, "probe-folder="), c.folder.string());
    EXPECT_EQ(velkor::test::lineValue(out, "probe-monitor="),
              (c.folder / "Velkor Signage Monitor").string());
    EXPECT_EQ(velkor::test::lineValue(out, "probe-html="), (c.folder / "html").string());
    // The closing newline makes the match cover the whole path, so a folder with anything after it
    // would not pass. The search leaves out the start of the line, which holds the child's process
    // id.
    EXPECT_NE(out.find("[INFO] [Path] getExecutableFolderPath " + c.folder.string() + "\n"),
              std::string::npos)
        << out;
  }
}

TEST(PathTest, WithoutHomeFolderTheFoldersAreEmpty) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to run the probe as a user without a password entry";
  // A folder every user can reach, named for instance 3.
  const fs::path base = velkor::test::makeTempDir("nohome");
  // The other user needs access to every folder on the way to the program, so the sandbox root is
  // opened as well as the new folder.
  fs::permissions(velkor::test::sandboxRoot(), fs::perms::all);
  fs::permissions(base, fs::perms::all);
  auto result = runProbeIn(base / "Velkor Signage #3", {"--uid=54321"});
  // Closed again before the first ASSERT, since a failing one leaves the test at once and would
  // skip this step.
  fs::permissions(velkor::test::sandboxRoot(), fs::perms::owner_all);
  ASSERT_EQ(result.exitCode, 0) << result.out;
  const std::string& out = result.out;
  // Detection needs the data folder, so it falls back to the default instance.
  EXPECT_EQ(velkor::test::lineValue(out, "probe-instance="), "");
  // Without a data folder the result must be empty, not a relative path such as "Velkor
  // Signage/Velkor Signage Player", which would depend on the working folder.
  EXPECT_EQ(velkor::test::lineValue(out, "probe-cache="), "");
  EXPECT_EQ(velkor::test::lineValue(out, "probe-pictures="), "");
  EXPECT_NE(out.find("] [ERROR] [Path] Failed to get Local AppData path\n"), std::string::npos)
      << out;
  // The path is logged even when it is empty, so the newline follows directly after the space.
  EXPECT_NE(out.find("] [INFO] [Path] getCacheFolderPath \n"), std::string::npos) << out;
  EXPECT_NE(out.find("] [WARNING] [Path] SHGetFolderPath failed to get pictures folder\n"),
            std::string::npos)
      << out;
}

}  // namespace
