// Actions benchmark. In the real player in test mode, the page times 200 calls of
// cef.system.executeAction with the script "true" and 3 installs of a 256 MiB installer
// from its file store that exits at once; beside them, this program times `sh -c true`
// spawned directly and `cp` of the same installer followed by a run of the copy. It also
// times PackageManager scans of 20 patterns against the system's dpkg database next to
// `dpkg-query -W` piped into `grep -Ex -f` of the same patterns. Prints each target with
// "met" or "NOT met". Needs an X display; run by hand: build/bench/actions/bench_actions.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/thread_registry.h"
#include "player/services/package_manager.h"
#include "support/bench_process.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using bench::logLine;
using bench::waitUntil;

constexpr char kInstance[] = "7";
constexpr char kPage[] = "bench-actions.html";
constexpr int kExecRuns = 200;
constexpr int kInstallRuns = 3;
constexpr int kScanRuns = 20;

const std::vector<std::string> kPatterns = {
    "bash",       "coreutils", "dpkg",       "lib.*-dev",    "python3",
    "gcc-[0-9]+", "openbox",   "xvfb",       "git",          "cmake",
    "curl",       "sqlite3",   "lib.*ssl.*", "webkit.*",     "not-here-[0-9]+",
    "zzz.*",      "make",      "tar",        "libgtk-3-0.*", "no-such-package"};

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

std::vector<double> numbers(const std::string& text) {
  std::vector<double> values;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');)
    values.push_back(std::atof(item.c_str()));
  return values;
}

// Runs `args` with its output on /dev/null and waits; its exit status, -1 when it did
// not start.
int runQuietly(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (auto& a : copy)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rv = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rv != 0)
    return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Scans with this process's standard output (the log lines) on /dev/null.
double scanOnce(const std::vector<std::string>& patterns, bool first) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  for (size_t i = 0; i < patterns.size(); ++i)
    list->SetString(i, patterns[i]);
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  close(null);
  const auto start = Clock::now();
  if (first)
    PackageManager::getInstance().scan(list);
  else
    PackageManager::getInstance().rescan();
  const double took = ms(Clock::now() - start);
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  return took;
}

}  // namespace

int main() {
  if (!getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_actions: needs an X display (DISPLAY)\n");
    return 1;
  }
  const fs::path work = bench::makeWorkFolder("actions");
  const fs::path program = bench::preparePlayerFolder(work / "player");
  fs::copy_file(VELKOR_BENCH_PAGE, program.parent_path() / "html" / kPage);
  const fs::path installer = bench::campaignsFolder(work, kInstance) / "bench" / "installer.sh";
  fs::create_directories(installer.parent_path());
  {
    std::ofstream out(installer, std::ios::binary);
    out << "#!/bin/sh\nexit 0\n";
    const std::string block(1 << 20, '#');
    for (int i = 0; i < 256; ++i)
      out << block;
  }
  fs::permissions(installer, fs::perms::owner_all);

  // The page's runs.
  bench::Child player =
      bench::spawn({program.string(), std::string("--instance=") + kInstance, "--test-mode",
                    std::string("--test-url=https://player/") + kPage},
                   work / "player.log");
  std::optional<std::string> execLine, installLine;
  const bool done =
      player.pid > 0 && waitUntil(
                            [&] {
                              return logLine(player, "velkor-bench-done").has_value() ||
                                     logLine(player, "velkor-bench-failed").has_value();
                            },
                            600);
  execLine = logLine(player, "velkor-bench-exec ");
  installLine = logLine(player, "velkor-bench-install ");
  bench::stop(player, 3000);
  bench::endAccessibilityBuses(work);
  if (!done || !execLine || !installLine) {
    std::fprintf(stderr, "bench_actions: the page did not finish (log: %s)\n", player.log.c_str());
    return 1;
  }
  const double pageExec = bench::median(numbers(*execLine));
  const double pageInstall = bench::median(numbers(*installLine));

  // The same work done directly.
  std::vector<double> shell;
  for (int i = 0; i < kExecRuns; ++i) {
    const auto start = Clock::now();
    runQuietly({"sh", "-c", "true"});
    shell.push_back(ms(Clock::now() - start));
  }
  std::vector<double> copies;
  const fs::path copy = work / "copy" / "installer.sh";
  for (int i = 0; i < kInstallRuns; ++i) {
    fs::remove_all(copy.parent_path());
    fs::create_directories(copy.parent_path());
    const auto start = Clock::now();
    runQuietly({"cp", installer.string(), copy.string()});
    runQuietly({copy.string()});
    copies.push_back(ms(Clock::now() - start));
  }
  fs::remove_all(copy.parent_path());

  // Package scans: the manager on a thread standing for the renderer thread.
  engine::bindThread(TID_RENDERER, g_main_context_default());
  std::vector<double> scans;
  scanOnce(kPatterns, true);
  for (int i = 0; i < kScanRuns; ++i)
    scans.push_back(scanOnce(kPatterns, false));
  const fs::path patternFile = work / "patterns";
  {
    std::ofstream out(patternFile);
    for (const auto& p : kPatterns)
      out << p << "\n";
  }
  std::vector<double> greps;
  for (int i = 0; i < kScanRuns; ++i) {
    const auto start = Clock::now();
    runQuietly({"sh", "-c",
                "dpkg-query -W -f='${Package}\\n' | grep -Ex -f '" + patternFile.string() + "'"});
    greps.push_back(ms(Clock::now() - start));
  }
  fs::remove_all(work);

  const double direct = bench::median(shell);
  const double copied = bench::median(copies);
  const double scan = bench::median(scans);
  const double grep = bench::median(greps);
  const double execRatio = pageExec / direct;
  const double installRatio = pageInstall / copied;
  const double scanRatio = scan / grep;
  std::printf(
      "executeAction \"true\": %.2f ms (median of %d calls in batches of 10), sh -c true %.2f "
      "ms (median of %d), ratio %.2f (target <= 2): %s\n",
      pageExec, kExecRuns, direct, kExecRuns, execRatio, execRatio <= 2 ? "met" : "NOT met");
  std::printf(
      "install of a 256 MiB installer: %.1f ms median of %d, cp + run %.1f ms, ratio %.2f "
      "(target <= 1.2): %s\n",
      pageInstall, kInstallRuns, copied, installRatio, installRatio <= 1.2 ? "met" : "NOT met");
  std::printf(
      "scan of %zu patterns: %.1f ms median of %d, dpkg-query | grep -Ex -f %.1f ms, ratio %.2f "
      "(target <= 3): %s\n",
      kPatterns.size(), scan, kScanRuns, grep, scanRatio, scanRatio <= 3 ? "met" : "NOT met");
  return 0;
}
