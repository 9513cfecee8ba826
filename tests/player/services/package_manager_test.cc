// PackageManager against a private dpkg database that the real dpkg fills from tiny
// packages built with dpkg-deb: matches by name and summary, the first match winning,
// case-sensitive patterns, refused patterns, removed packages whose configuration stays,
// skipped and repeated scans, and removal through the built uninstall command.
#include "player/services/package_manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/logger.h"
#include "common/process.h"
#include "support/bound_thread.h"
#include "support/log_mark.h"
#include "support/test_env.h"

namespace {

using velkor::test::logMark;
using velkor::test::logSince;

namespace fs = std::filesystem;

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  for (const auto& l : lines) {
    if (l == line) {
      return true;
    }
  }
  return false;
}

bool run(const std::vector<std::string>& args) {
  int status = -1;
  return Process::runWithTimeout(args, 60000, &status) && status == 0;
}

CefRefPtr<CefListValue> listOf(const std::vector<std::string>& patterns) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  for (size_t i = 0; i < patterns.size(); ++i) {
    list->SetString(i, patterns[i]);
  }
  return list;
}

// A dpkg root of the test's own with its packages, and the root variable pointing at it.
class PackageManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = velkor::test::makeTempDir("dpkg");
    root_ = dir_ / "root";
    for (const char* sub : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"}) {
      fs::create_directories(root_ / sub);
    }
    std::ofstream(root_ / "var/lib/dpkg/status").close();
    setenv(PackageManager::kRootVariable, root_.c_str(), 1);
    // dpkg lists packages by name: aa-display, signage-viewer, velkor-conf, zz-display.
    ASSERT_TRUE(install("zz-display", "3.0", "Display B"));
    ASSERT_TRUE(install("aa-display", "1.0", "zz-display"));
    ASSERT_TRUE(install("signage-viewer", "2.5-1", "Signage Viewer for screens"));
    ASSERT_TRUE(install("velkor-conf", "0.9", "Configured tool", true));
  }
  void TearDown() override { unsetenv(PackageManager::kRootVariable); }

  // Builds and installs a package; with `conffile` it ships a configuration file.
  bool install(const std::string& name,
               const std::string& version,
               const std::string& summary,
               bool conffile = false) {
    const fs::path tree = dir_ / ("build-" + name);
    fs::create_directories(tree / "DEBIAN");
    fs::create_directories(tree / "usr/share" / name);
    std::ofstream(tree / "usr/share" / name / "file") << name << "\n";
    std::ofstream control(tree / "DEBIAN/control");
    control << "Package: " << name << "\nVersion: " << version
            << "\nArchitecture: all\nMaintainer: Test <test@example.com>\nDescription: " << summary
            << "\n Longer text.\n";
    control.close();
    if (conffile) {
      fs::create_directories(tree / "etc");
      std::ofstream(tree / "etc" / (name + ".conf")) << "setting=1\n";
      std::ofstream(tree / "DEBIAN/conffiles") << "/etc/" << name << ".conf\n";
    }
    const fs::path deb = dir_ / (name + ".deb");
    return run({"dpkg-deb", "--build", "--root-owner-group", tree.string(), deb.string()}) &&
           run({"dpkg", "--root=" + root_.string(), "--install", deb.string()});
  }

  // Runs an uninstall command line as the browser does: split, then started as is.
  bool runCommandLine(const std::string& line, const std::string& extra = "") {
    std::vector<std::string> args = Process::splitCommandLine(line);
    if (!extra.empty()) {
      std::vector<std::string> more = Process::splitCommandLine("x " + extra);
      args.insert(args.end(), more.begin() + 1, more.end());
    }
    return run(args);
  }

  velkor::test::BoundThread renderer_{TID_RENDERER};
  fs::path dir_;
  fs::path root_;
  PackageManager& manager_ = PackageManager::getInstance();
};

TEST_F(PackageManagerTest, ListsOnlyFullyInstalledPackagesInDatabaseOrder) {
  ASSERT_TRUE(runCommandLine(PackageManager::uninstallCommand("velkor-conf")));
  std::vector<std::string> names;
  for (const auto& p : PackageManager::enumerateSubkeys()) {
    names.push_back(p.name + " " + p.version + " " + p.summary);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"aa-display 1.0 zz-display",
                                             "signage-viewer 2.5-1 "
                                             "Signage Viewer for screens",
                                             "zz-display 3.0 Display B"}));
}

TEST_F(PackageManagerTest, ScanRecordsMatchesByNameAndSummary) {
  const struct {
    const char* pattern;
    bool installed;
    const char* name;
    const char* version;
    const char* package;  // whose uninstall command is recorded
  } cases[] = {
      {"signage-viewer", true, "Signage Viewer for screens", "2.5-1", "signage-viewer"},
      {"Display B", true, "Display B", "3.0", "zz-display"},
      // The summary of an earlier package wins over the name of a later one.
      {"zz-display", true, "zz-display", "1.0", "aa-display"},
      {"Signage.*", true, "Signage Viewer for screens", "2.5-1", "signage-viewer"},
      {"signage V.*", false, "", "", ""},  // case-sensitive
      {"signage", false, "", "", ""},      // the whole name must match
      {"[a-z]+-display", true, "zz-display", "1.0", "aa-display"},
      {"velkor-conf", true, "Configured tool", "0.9", "velkor-conf"},
      {"nothing-here", false, "", "", ""},
  };
  std::vector<std::string> patterns;
  for (const auto& c : cases) {
    patterns.push_back(c.pattern);
  }
  const size_t mark = logMark();
  manager_.scan(listOf(patterns));
  const auto log = logSince(mark);
  const auto& map = manager_.packages();
  ASSERT_EQ(map.size(), std::size(cases));
  for (const auto& c : cases) {
    const PackageInfo& info = map.at(c.pattern);
    EXPECT_EQ(info.installed, c.installed) << c.pattern;
    EXPECT_EQ(info.name, c.name) << c.pattern;
    EXPECT_EQ(info.version, c.version) << c.pattern;
    EXPECT_EQ(info.uninstall,
              c.installed ? "dpkg --root=" + root_.string() + " --remove -- " + c.package : "")
        << c.pattern;
  }
  EXPECT_TRUE(hasLine(log,
                      "[INFO] [PackageManager] matched guid signage-viewer against "
                      "signage-viewer"));
  EXPECT_TRUE(hasLine(log, "[INFO] [PackageManager] matched name Display B against zz-display"));
  EXPECT_TRUE(hasLine(log, "[INFO] [PackageManager] did not match nothing-here"));
}

// The uninstall command is logged after a match of the display name only, right after
// the match line.
TEST_F(PackageManagerTest, UninstallStringIsLoggedAfterANameMatchOnly) {
  const std::string command = "dpkg --root=" + root_.string() + " --remove -- ";
  const struct {
    const char* pattern;
    std::vector<std::string> lines;  // the match and uninstall lines, in order
  } cases[] = {
      {"signage-viewer",
       {"[INFO] [PackageManager] matched guid signage-viewer against signage-viewer"}},
      {"Display B",
       {"[INFO] [PackageManager] matched name Display B against zz-display",
        "[INFO] [PackageManager] uninstall string is " + command + "zz-display"}},
      {"nothing-here", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const size_t mark = logMark();
    manager_.scan(listOf({c.pattern}));
    std::vector<std::string> lines;
    for (const auto& line : logSince(mark)) {
      if (line.find("[PackageManager] matched") != std::string::npos ||
          line.find("[PackageManager] uninstall string is") != std::string::npos)
        lines.push_back(line);
    }
    EXPECT_EQ(lines, c.lines);
  }
}

TEST_F(PackageManagerTest, RefusedPatternsMatchNothing) {
  const struct {
    const char* pattern;
    bool accepted;
  } cases[] = {
      {"*display", false},
      {"(?:aa)-display", false},
      {"aa.*?", false},
      {"aa-display\\", false},
      {"[a-z-display", false},
      {"aa)", false},
      {"(aa-display", false},
      {"aa+*", false},
      {"(|*a)", false},
      {"a{2", false},
      {"", false},
      {"\\*display", true},
      {"aa-displa[y]", true},
      {"aa-display]", true},
      {"a{1}a-display", true},
      {"(aa|bb)-display", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PackageManager::checkPattern(c.pattern), c.accepted) << c.pattern;
  }
  // Passes the check, but the expression engine refuses it.
  const std::vector<std::string> patterns = {"*display", "a{2,1}", "(?=a)a-display",
                                             "aa-displa[y]"};
  const size_t mark = logMark();
  manager_.scan(listOf(patterns));
  const auto log = logSince(mark);
  for (const char* bad : {"*display", "a{2,1}", "(?=a)a-display"}) {
    EXPECT_FALSE(manager_.packages().at(bad).installed) << bad;
    EXPECT_TRUE(
        hasLine(log, std::string("[ERROR] [PackageManager] invalid regex pattern:  ") + bad))
        << bad;
  }
  EXPECT_TRUE(manager_.packages().at("aa-displa[y]").installed);
}

TEST_F(PackageManagerTest, SameListIsSkippedAndRescanSeesInstallsAndRemovals) {
  const std::vector<std::string> patterns = {"late-package", "velkor-conf"};
  manager_.scan(listOf(patterns));
  EXPECT_FALSE(manager_.packages().at("late-package").installed);
  EXPECT_TRUE(manager_.packages().at("velkor-conf").installed);

  ASSERT_TRUE(install("late-package", "1.1", "Installed later"));
  size_t mark = logMark();
  manager_.scan(listOf(patterns));
  EXPECT_TRUE(hasLine(logSince(mark), "[INFO] [PackageManager] same as last scan, skipping"));
  EXPECT_FALSE(manager_.packages().at("late-package").installed);
  manager_.rescan();
  EXPECT_TRUE(manager_.packages().at("late-package").installed);
  EXPECT_EQ(manager_.packages().at("late-package").version, "1.1");

  // Removal leaves the configuration file: the package is no longer installed.
  const std::string command = manager_.uninstallString("velkor-conf");
  ASSERT_TRUE(runCommandLine(command));
  EXPECT_TRUE(fs::exists(root_ / "etc/velkor-conf.conf"));
  manager_.rescan();
  EXPECT_FALSE(manager_.packages().at("velkor-conf").installed);
  EXPECT_EQ(manager_.uninstallString("velkor-conf"), "");

  // An empty list after an empty list is the same list.
  manager_.scan(listOf({}));
  EXPECT_TRUE(manager_.packages().empty());
  mark = logMark();
  manager_.scan(listOf({}));
  EXPECT_TRUE(hasLine(logSince(mark), "[INFO] [PackageManager] same as last scan, skipping"));
  mark = logMark();
  manager_.rescan();
  EXPECT_TRUE(hasLine(logSince(mark), "[INFO] [PackageManager] no previous scan to repeat"));
}

TEST_F(PackageManagerTest, PageArgumentsOfAnUninstallCanOnlyNamePackages) {
  manager_.scan(listOf({"Display B", "signage-viewer"}));
  const std::string command = manager_.uninstallString("signage-viewer");
  // Options from the page come after "--": dpkg takes them for package names and refuses.
  EXPECT_FALSE(runCommandLine(command, "--force-all --root=/"));
  manager_.rescan();
  EXPECT_TRUE(manager_.packages().at("signage-viewer").installed);
  // More package names are removed with it.
  EXPECT_TRUE(runCommandLine(command, "zz-display"));
  manager_.rescan();
  EXPECT_FALSE(manager_.packages().at("signage-viewer").installed);
  EXPECT_FALSE(manager_.packages().at("Display B").installed);
  EXPECT_TRUE(manager_.packages().at("Display B").uninstall.empty());
}

TEST_F(PackageManagerTest, UnknownPatternListsTheScannedOnes) {
  manager_.scan(listOf({"signage-viewer", "nothing-here"}));
  const size_t mark = logMark();
  EXPECT_EQ(manager_.uninstallString("never-scanned"), "");
  EXPECT_EQ(logSince(mark),
            (std::vector<std::string>{
                "[INFO] [PackageManager] uninstallString lookup for:  never-scanned",
                "[WARNING] [PackageManager] package not found in scanned packages. Available "
                "packages:",
                "[WARNING] [PackageManager]   -  nothing-here  (installed= 0 )",
                "[WARNING] [PackageManager]   -  signage-viewer  (installed= 1 )",
            }));
}

TEST_F(PackageManagerTest, UninstallCommandQuotesARootWithBlanks) {
  setenv(PackageManager::kRootVariable, "/tmp/a b\\\"c", 1);
  const std::string command = PackageManager::uninstallCommand("name");
  EXPECT_EQ(Process::splitCommandLine(command),
            (std::vector<std::string>{"dpkg", "--root=/tmp/a b\\\"c", "--remove", "--", "name"}));
  unsetenv(PackageManager::kRootVariable);
  EXPECT_EQ(PackageManager::uninstallCommand("name"), "dpkg --remove -- name");
}

}  // namespace
