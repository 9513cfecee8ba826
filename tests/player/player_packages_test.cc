// Script actions, the package list, installs, uninstalls and updates in the real player,
// driven by tests/cef-api/test/packages.html: the player alone for the page's cases, and
// under the real monitor for the watchdog (a long script, a locked-up renderer) and for
// the update, whose restart the monitor carries out. Installers are shell scripts in the
// file store; packages live in a private dpkg root that the real dpkg fills.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/instance_parameters.h"
#include "common/path.h"
#include "common/process.h"
#include "common/settings.h"
#include "monitor_process.h"
#include "platform/process_children.h"
#include "support/file_text.h"
#include "test_page.h"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kInstance[] = "4";

// The arguments that run the package page with `query`.
std::vector<std::string> pageArguments(const std::string& query) {
  return testPageArguments(kInstance, "packages.html?" + query);
}

long statusKb(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0)
      return std::atol(line.c_str() + std::strlen(field));
  }
  return 0;
}

void writeScript(const fs::path& file, const std::string& body) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(file, fs::perms::owner_all);
}

bool run(const std::vector<std::string>& args) {
  int status = -1;
  return Process::runWithTimeout(args, 60000, &status) && status == 0;
}

// Sets an environment variable for the programs this test starts, until it goes.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

class PlayerPackagesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InstanceParameters::getInstance().set("instance", kInstance); }
  void SetUp() override {
    store_ = Path::getCampaignsFolderPath();
    fs::create_directories(store_);
    Settings::setString("test-exit-code", "unset");
    Settings::setString("stopReason", "");
    Settings::setString("velkor-test-updated", "");
    Settings::setString("velkor-test-threads", "");
    Settings::setString("velkor-test-escape", "");
  }

  // The page's run in the player alone: it completes, exits 0 and fails no case.
  void expectPagePasses(PlayerProcess& player) {
    std::string log;
    ASSERT_NO_FATAL_FAILURE(expectPagePassed(player, 240s, log));
    EXPECT_EQ(player.waitForExit(0ms).value_or(-1), 0) << caseLines(log);
  }

  fs::path store_;
};

TEST_F(PlayerPackagesTest, ScriptActionsInThePage) {
  ScopedEnv limit("VELKOR_ACTION_TIME_LIMIT_MS", "3000");
  PlayerProcess player(pageArguments("mode=actions"));
  // The web processes' memory while `yes` writes as fast as it can.
  ASSERT_TRUE(player.waitForLog("velkor-yes-begins", 120s)) << player.log();
  std::vector<pid_t> web = player.webProcesses();
  ASSERT_FALSE(web.empty());
  long before = 0;
  for (pid_t p : web)
    before = std::max(before, statusKb(p, "VmRSS:"));
  long peak = before;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (player.log().find("velkor-yes-ends") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    for (pid_t p : web)
      peak = std::max(peak, statusKb(p, "VmRSS:"));
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_LT(peak - before, 64 * 1024) << "kB";
  expectPagePasses(player);
  const std::string log = player.log();
  EXPECT_NE(log.find("[ActionManager] script time limit set to 3000 ms by "
                     "VELKOR_ACTION_TIME_LIMIT_MS"),
            std::string::npos);
  EXPECT_NE(log.find("[ActionManager] exec action without script"), std::string::npos);
  EXPECT_NE(log.find("[ActionManager] execAction failed"), std::string::npos);
}

// Holds every task of a process in a pids cgroup of its own whose limit is the number of
// tasks it has, so that it cannot start a thread, until lift(); then moves it back.
class TaskLimit {
 public:
  explicit TaskLimit(pid_t pid)
      : pid_(pid), group_(fs::path(kRoot) / ("velkor-test-tasks-" + std::to_string(pid))) {
    fs::create_directory(group_);
    std::ofstream(group_ / "cgroup.procs") << pid << std::flush;
    std::string current = velkor::test::readFile(group_ / "pids.current");
    std::ofstream(group_ / "pids.max") << std::stol(current) << std::flush;
  }
  ~TaskLimit() { lift(); }
  void lift() {
    if (group_.empty())
      return;
    std::ofstream(group_ / "pids.max") << "max" << std::flush;
    std::ofstream(fs::path(kRoot) / "cgroup.procs") << pid_ << std::flush;
    std::error_code ignored;
    fs::remove(group_, ignored);
    group_.clear();
  }
  bool holds() const {
    return velkor::test::readFile(group_ / "cgroup.procs").find(std::to_string(pid_)) !=
           std::string::npos;
  }

 private:
  static constexpr char kRoot[] = "/sys/fs/cgroup/pids";
  pid_t pid_;
  fs::path group_;
};

TEST_F(PlayerPackagesTest, ScriptWithoutAThreadIsRejected) {
  PlayerProcess player(pageArguments("mode=threads"));
  ASSERT_TRUE(player.waitForLog("velkor-threads-limit-please", 120s)) << player.log();
  const std::vector<pid_t> web = player.webProcesses();
  ASSERT_EQ(web.size(), 1u);
  {
    TaskLimit limit(web[0]);
    ASSERT_TRUE(limit.holds());
    Settings::setString("velkor-test-threads", "limited");
    EXPECT_TRUE(player.waitForLog("velkor-threads-tried", 60s)) << player.log();
  }
  Settings::setString("velkor-test-threads", "free");
  expectPagePasses(player);
  EXPECT_NE(player.log().find("[ActionManager] cannot start a thread for the script:"),
            std::string::npos);
}

// The process id in "child=N" of the script result logged after `word`.
pid_t childOf(const std::string& log, const std::string& word) {
  const size_t at = log.find(word);
  if (at == std::string::npos)
    return -1;
  const size_t child = log.find("child=", at);
  return child == std::string::npos ? -1 : static_cast<pid_t>(std::atol(log.c_str() + child + 6));
}

// True while `pid` is the `sleep 300` that the scripts start (and not yet ended).
bool sleeperAlive(pid_t pid) {
  if (pid <= 0)
    return false;
  const std::string cmdline = velkor::test::readFile("/proc/" + std::to_string(pid) + "/cmdline");
  const std::string stat = velkor::test::readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  const bool zombie =
      close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
  const std::string expected = std::string("sleep") + '\0' + "300" + '\0';
  return cmdline == expected && !zombie;
}

bool waitUntilGone(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (sleeperAlive(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  return !sleeperAlive(pid);
}

// A script's children end at its time limit whatever session they moved to: at once when
// the run itself ran into the limit, and at the limit when the run ended before.
TEST_F(PlayerPackagesTest, ScriptChildrenInOtherSessionsEndAtTheTimeLimit) {
  ScopedEnv limit("VELKOR_ACTION_TIME_LIMIT_MS", "5000");
  PlayerProcess player(pageArguments("mode=escape"));
  ASSERT_TRUE(player.waitForLog("velkor-escape-held ", 120s)) << player.log();
  const pid_t held = childOf(player.log(), "velkor-escape-held ");
  ASSERT_GT(held, 0) << player.log();
  EXPECT_FALSE(sleeperAlive(held));
  ASSERT_TRUE(player.waitForLog("velkor-escape-loose ", 60s)) << player.log();
  const pid_t loose = childOf(player.log(), "velkor-escape-loose ");
  ASSERT_GT(loose, 0) << player.log();
  EXPECT_TRUE(sleeperAlive(loose));
  EXPECT_TRUE(waitUntilGone(loose, 30s));
  Settings::setString("velkor-test-escape", "seen");
  expectPagePasses(player);
}

// The script supervisors that `parent` started and that still run.
std::vector<pid_t> supervisorsOf(pid_t parent) {
  return platform::childrenRunning(parent, "Velkor Signage Script Supervisor");
}

bool supervisorGone(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto alive = [pid] {
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).filename() ==
           "Velkor Signage Script Supervisor";
  };
  while (alive() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  return !alive();
}

// What a script left behind ends with the player, whether it exits or is killed; so do
// the web process's supervisors, the one of that run and the one started ahead.
TEST_F(PlayerPackagesTest, ScriptChildrenInOtherSessionsEndWithThePlayer) {
  for (const bool killed : {false, true}) {
    PlayerProcess player(pageArguments(killed ? "mode=leave&stay=1" : "mode=leave"));
    ASSERT_TRUE(player.waitForLog("velkor-leave-loose ", 120s)) << player.log();
    const pid_t loose = childOf(player.log(), "velkor-leave-loose ");
    ASSERT_GT(loose, 0) << player.log();
    EXPECT_TRUE(sleeperAlive(loose));
    const std::vector<pid_t> web = player.webProcesses();
    ASSERT_EQ(web.size(), 1u);
    const std::vector<pid_t> supervisors = supervisorsOf(web[0]);
    EXPECT_EQ(supervisors.size(), 2u);
    if (killed) {
      kill(-player.pid(), SIGKILL);
      player.waitForSignal(30s);
    } else {
      expectPagePasses(player);
    }
    EXPECT_TRUE(waitUntilGone(loose, 30s)) << (killed ? "killed" : "exited");
    for (pid_t supervisor : supervisors) {
      EXPECT_TRUE(supervisorGone(supervisor, 30s)) << (killed ? "killed" : "exited");
    }
  }
}

// A private dpkg root with three packages; the store holds an installer that installs a
// package file with dpkg and one that fails.
TEST_F(PlayerPackagesTest, PackagesInstallAndUninstall) {
  const fs::path dir = makeTempDir("dpkg");
  const fs::path root = dir / "root";
  for (const char* sub : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"})
    fs::create_directories(root / sub);
  std::ofstream(root / "var/lib/dpkg/status").close();
  auto build = [&](const std::string& name, const std::string& version,
                   const std::string& summary) {
    const fs::path tree = dir / ("build-" + name);
    fs::create_directories(tree / "DEBIAN");
    fs::create_directories(tree / "usr/share" / name);
    std::ofstream(tree / "usr/share" / name / "file") << name << "\n";
    std::ofstream(tree / "DEBIAN/control")
        << "Package: " << name << "\nVersion: " << version
        << "\nArchitecture: all\nMaintainer: Test <test@example.com>\nDescription: " << summary
        << "\n Longer text.\n";
    fs::path deb = dir / (name + ".deb");
    EXPECT_TRUE(run({"dpkg-deb", "--build", "--root-owner-group", tree.string(), deb.string()}));
    return deb;
  };
  for (const auto& deb : {build("zz-display", "3.0", "Display B"),
                          build("signage-viewer", "2.5-1", "Signage Viewer for screens")})
    ASSERT_TRUE(run({"dpkg", "--root=" + root.string(), "--install", deb.string()}));
  const fs::path late = build("late-package", "1.1", "Installed later");
  writeScript(store_ / "setup/install-deb.sh", "exec dpkg \"$1\" --install \"$2\"");
  writeScript(store_ / "setup/fail.sh", "exit 3");
  const fs::path ran = dir / "ok-ran";
  writeScript(store_ / "setup/ok.sh", "touch '" + ran.string() + "'");

  ScopedEnv dpkgRoot("VELKOR_DPKG_ROOT", root.string());
  PlayerProcess player(
      pageArguments("mode=packages&root=" + root.string() + "&deb=" + late.string()));
  expectPagePasses(player);
  const std::string log = player.log();
  EXPECT_NE(log.find("[PlatformRenderer] uninstall: no uninstall path found for package  no-such"),
            std::string::npos);
  // dpkg refused the page's options as package names.
  EXPECT_NE(log.find("[InstallerRun] uninstall failed with exit status 2"), std::string::npos);
  // One line per reply that reaches the page's web process.
  EXPECT_EQ(countOf(log, "[INFO] [PlatformRenderer]  install  result, success= 1\n"), 1u) << log;
  EXPECT_EQ(countOf(log, "[INFO] [PlatformRenderer]  install  result, success= 0\n"), 6u);
  EXPECT_EQ(countOf(log, "[INFO] [PlatformRenderer]  uninstall  result, success= 0\n"), 2u);
  EXPECT_EQ(countOf(log, "[INFO] [PlatformRenderer]  uninstall  result, success= 1\n"), 1u);
  for (const char* old :
       {"install  succeeded", "install  failed", "uninstall  succeeded", "uninstall  failed"})
    EXPECT_EQ(countOf(log, std::string("[PlatformRenderer]  ") + old), 0u) << old;
  // The uninstall command follows a match of the display name ("Display B"), never one
  // of the package name ("signage-viewer").
  const std::string byName = "[INFO] [PackageManager] matched name Display B against zz-display\n";
  const std::string command =
      "[INFO] [PackageManager] uninstall string is dpkg --root=" + root.string() +
      " --remove -- zz-display\n";
  EXPECT_GE(countOf(log, byName), 1u);
  EXPECT_EQ(countOf(log, "[PackageManager] uninstall string is"), countOf(log, byName));
  for (size_t at = log.find(byName); at != std::string::npos; at = log.find(byName, at + 1)) {
    EXPECT_NE(log.find(command, at), std::string::npos);
    EXPECT_EQ(log.find(command, at), log.find("[INFO] [PackageManager] uninstall string is", at));
  }
  EXPECT_EQ(log.find("uninstall string is dpkg --root=" + root.string() + " --remove -- signage"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(ran)) << "an install path cut short ran setup/ok.sh";
}

// The test words resolve first, then act. "__CRASH_RENDERER__" ends the page's web
// process for real (JavaScriptCore's own fault handlers do not keep it alive); the
// browser sees it die. (A test page is not the start page, so the player goes on
// without a restart.)
TEST_F(PlayerPackagesTest, CrashRendererEndsTheWebProcess) {
  PlayerProcess player(pageArguments("mode=word&word=__CRASH_RENDERER__"));
  ASSERT_TRUE(player.waitForLog("renderer process died", 120s)) << player.log();
  const std::string log = player.log();
  const size_t crash = log.find("[WARNING] manager::crash");
  EXPECT_NE(crash, std::string::npos) << log;
  EXPECT_LT(crash, log.find("renderer process died"));
  EXPECT_EQ(log.find("velkor-word-resolved"), std::string::npos) << log;
}

// "__CRASH__" and "__CRASH_BROWSER__" make the browser process fault: the player ends by
// its signal, after the page's promise was resolved.
TEST_F(PlayerPackagesTest, CrashWordsEndTheBrowserProcess) {
  for (const char* word : {"__CRASH__", "__CRASH_BROWSER__%20now"}) {
    SCOPED_TRACE(word);
    PlayerProcess player(pageArguments(std::string("mode=word&word=") + word));
    ASSERT_TRUE(player.waitForLog("[WARNING] manager::crash", 120s)) << player.log();
    EXPECT_FALSE(player.waitForExit(60s).has_value()) << player.log();
    // Reaped: it ended, by a signal rather than an exit code.
    EXPECT_EQ(kill(player.pid(), 0), -1);
    EXPECT_EQ(player.log().find("__TEST_COMPLETE__"), std::string::npos);
  }
}

// "__CRASH_GPU__" with more text after the word resolves with empty output, then the
// browser ends WebKit's GPU process; the page goes on.
TEST_F(PlayerPackagesTest, CrashGpuResolvesThenActs) {
  PlayerProcess player(pageArguments("mode=word&word=__CRASH_GPU__%20and%20more"));
  std::optional<int> code = player.waitForExit(120s);
  ASSERT_TRUE(code.has_value()) << player.log();
  EXPECT_EQ(*code, 0);
  const std::string log = player.log();
  EXPECT_NE(log.find("velkor-word-resolved {\"success\":true,\"code\":0,\"stdout\":\"\","
                     "\"stderr\":\"\"}"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[PlatformRenderer] crashGpu: "), std::string::npos) << log;
}

// A script that runs longer than the monitor's ping grace: the page goes on pinging.
TEST_F(PlayerPackagesTest, ScriptLongerThanThePingGraceLeavesThePlayerAlive) {
  ScopedEnv grace("VELKOR_MONITOR_PING_GRACE", "3");
  ScopedEnv delay("VELKOR_MONITOR_RELAUNCH_DELAY", "86400");
  MonitorProcess monitor(pageArguments("mode=watch&script=sleep%208%3B%20echo%20done"));
  ASSERT_TRUE(monitor.waitForCount("[Monitor] player exited cleanly()", 1, 240s)) << monitor.log();
  const std::string log = monitor.log();
  EXPECT_EQ(log.find("[Monitor] watchdog requested player kill"), std::string::npos) << log;
  EXPECT_NE(log.find("\"failed\":0"), std::string::npos) << caseLines(log);
  EXPECT_EQ(countOf(log, "[Monitor] about to createprocess"), 1u);
}

// "__LOCKUP__" blocks the renderer thread for good: the pings stop and the monitor kills
// the player as stalled.
TEST_F(PlayerPackagesTest, LockupGetsThePlayerKilledAsStalled) {
  ScopedEnv grace("VELKOR_MONITOR_PING_GRACE", "3");
  ScopedEnv delay("VELKOR_MONITOR_RELAUNCH_DELAY", "86400");
  MonitorProcess monitor(pageArguments("mode=watch&script=__LOCKUP__"));
  ASSERT_TRUE(monitor.waitForCount("[Monitor] player restarted by watchdog", 1, 240s))
      << monitor.log();
  const std::string log = monitor.log();
  EXPECT_NE(log.find("[ActionManager] __LOCKUP__ triggered, blocking renderer main thread"),
            std::string::npos);
  EXPECT_NE(log.find("[Monitor] watchdog requested player kill"), std::string::npos);
}

// The update from the store: a failing installer first (rejected, nothing scheduled),
// then a good one; the player ends with 1 about 30 s after the good reply and the
// monitor starts it again, not as a crash loop.
TEST_F(PlayerPackagesTest, UpdateRestartsThePlayerThroughTheMonitor) {
  const fs::path record = makeTempDir("update") / "args";
  writeScript(store_ / "update/setup.sh",
              "printf '%s\\0' \"$0\" \"$@\" > '" + record.string() + "'");
  writeScript(store_ / "update/fail.sh", "exit 1");
  writeScript(store_ / "update/slow.sh", "sleep 5; exit 1");
  ScopedEnv delay("VELKOR_MONITOR_RELAUNCH_DELAY", "1");
  ScopedEnv shortUptime("VELKOR_MONITOR_SHORT_UPTIME", "1");
  MonitorProcess monitor(pageArguments("mode=update"));
  ASSERT_TRUE(monitor.waitForCount("velkor-update-resolved", 1, 180s)) << monitor.log();
  const auto resolved = std::chrono::steady_clock::now();
  EXPECT_EQ(Settings::getString("stopReason"), "clean-update");
  std::string words = readFile(record);
  std::replace(words.begin(), words.end(), '\0', '|');
  EXPECT_NE(words.find("/setup.sh|/VERYSILENT|/FORCECLOSEAPPLICATIONS|/INSTANCE=4|"),
            std::string::npos)
      << words;
  EXPECT_EQ(words.find(store_.string()), std::string::npos) << "the store's file ran itself";

  ASSERT_TRUE(monitor.waitForCount("[Monitor] Player exited with code  1", 1, 90s))
      << monitor.log();
  const auto exited = std::chrono::steady_clock::now();
  EXPECT_GT(exited - resolved, 25s);
  EXPECT_LT(exited - resolved, 60s);
  ASSERT_TRUE(monitor.waitForCount("velkor-update-second-run", 1, 180s)) << monitor.log();
  const std::string log = monitor.log();
  EXPECT_EQ(countOf(log, "FAILED "), 0u) << caseLines(log);
  EXPECT_NE(log.find("[PlatformRenderer] requesting restart"), std::string::npos);
  // The second launch's command line.
  const size_t second = log.find("[Monitor] about to createprocess",
                                 log.find("[Monitor] about to createprocess") + 1);
  ASSERT_NE(second, std::string::npos);
  const std::string line = log.substr(second, log.find('\n', second) - second);
  EXPECT_NE(line.find("--crash-loop=false"), std::string::npos) << line;
  EXPECT_EQ(countOf(log, "[PlatformRenderer] requesting restart"), 1u);
}

}  // namespace
}  // namespace velkor::test
