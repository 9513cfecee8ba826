// Platform benchmark: the real player in test mode runs bench-platform.html, which times
// 1000 page calls (--calls=N) each of cef.stats.getCPU, getNetworkInterfaces, getMemory,
// cef.audio.getVolume and, with both log histories full, cef.stats.getDiagnostics. Next
// to them the tools that read the same facts are run 100 times each: `ps -e -o
// pid,comm,cputime`, `ip -j addr show`, `cat /proc/meminfo`, `pactl get-sink-volume
// @DEFAULT_SINK@`, and `sort -s -n -k1,1` of 100000 log lines (two histories of 50000
// lines with their times, one after the other, as the diagnostics text merges them).
// Medians are compared with each target. getVolume and pactl use a private sound server
// (`pulseaudio -n` with a null output on a socket in the work folder). Needs an X
// display; run by hand: build/bench/platform/bench_platform [--calls=N].
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/bench_process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kInstance[] = "8";
constexpr char kPage[] = "bench-platform.html";
constexpr int kToolRuns = 100;

// Median wall time of `runs` runs of `args` in milliseconds; nothing when a run fails.
std::optional<double> toolMedian(const fs::path& work, const std::vector<std::string>& args) {
  std::vector<double> times;
  for (int i = 0; i < kToolRuns; ++i) {
    const auto start = Clock::now();
    bench::Child child = bench::spawn(args, work / "tool.log");
    int status = -1;
    if (child.pid > 0)
      waitpid(child.pid, &status, 0);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (status != 0)
      return std::nullopt;
  }
  return bench::median(times);
}

// The values of the page's "velkor-bench-result NAME MS" lines, and the absent names.
void pageResults(const std::string& log,
                 std::map<std::string, double>& results,
                 std::vector<std::string>& absent) {
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    size_t at = line.find("velkor-bench-result ");
    if (at != std::string::npos) {
      std::istringstream fields(line.substr(at + 20));
      std::string name;
      double ms = 0;
      if (fields >> name >> ms)
        results[name] = ms;
    }
    at = line.find("velkor-bench-absent ");
    if (at != std::string::npos)
      absent.push_back(line.substr(at + 20));
  }
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 1000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--calls=", 0) == 0 && std::atoi(arg.c_str() + 8) >= 10) {
      calls = std::atoi(arg.c_str() + 8);
    } else {
      std::fprintf(stderr, "usage: bench_platform [--calls=N]  (N >= 10, default 1000)\n");
      return 2;
    }
  }
  if (!getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_platform: needs an X display (DISPLAY)\n");
    return 1;
  }
  const fs::path work = bench::makeWorkFolder("platform");
  // The private sound server, named to the player and to pactl by PULSE_SERVER.
  const fs::path pulse = work / "pulse";
  fs::create_directories(pulse);
  const std::string nowhere = "unix:path=" + (pulse / "no-bus").string();
  bench::Child sound = bench::spawn(
      {"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--system=no",
       "--exit-idle-time=-1", "--realtime=no", "--high-priority=no", "--log-target=stderr",
       "--load=module-native-protocol-unix auth-anonymous=1 socket=" + (pulse / "native").string(),
       "--load=module-null-sink sink_name=bench_sink"},
      pulse / "pulseaudio.log",
      {"DBUS_SESSION_BUS_ADDRESS=" + nowhere, "DBUS_SYSTEM_BUS_ADDRESS=" + nowhere});
  setenv("PULSE_SERVER", ("unix:" + (pulse / "native").string()).c_str(), 1);
  bool soundReady = false;
  for (int i = 0; i < 300 && !soundReady && sound.pid > 0 && !bench::ended(sound); ++i) {
    bench::Child info = bench::spawn({"pactl", "info"}, pulse / "pactl.log");
    int status = -1;
    if (info.pid > 0)
      waitpid(info.pid, &status, 0);
    soundReady = status == 0;
    if (!soundReady)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!soundReady)
    std::fprintf(stderr, "bench_platform: the sound server did not start (log: %s)\n",
                 (pulse / "pulseaudio.log").c_str());

  const fs::path program = bench::preparePlayerFolder(work / "player");
  fs::copy_file(VELKOR_BENCH_PAGE, program.parent_path() / "html" / kPage);

  bench::Child player = bench::spawn(
      {program.string(), std::string("--instance=") + kInstance, "--test-mode",
       std::string("--test-url=https://player/") + kPage + "?calls=" + std::to_string(calls)},
      work / "player.log");
  const auto deadline = Clock::now() + std::chrono::minutes(30);
  std::string log;
  while (Clock::now() < deadline && !bench::ended(player)) {
    log = bench::readAll(player.log);
    if (log.find("velkor-bench-done") != std::string::npos ||
        log.find("velkor-bench-failed") != std::string::npos)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  bench::stop(player, 3000);
  bench::endAccessibilityBuses(work);
  log = bench::readAll(player.log);
  if (log.find("velkor-bench-done") == std::string::npos) {
    std::fprintf(stderr, "bench_platform: the page did not finish (log: %s)\n", player.log.c_str());
    bench::stop(sound, 2000);
    return 1;
  }
  std::map<std::string, double> page;
  std::vector<std::string> absent;
  pageResults(log, page, absent);

  // 100000 lines as the two histories give them: each sorted by time, one after the other.
  const fs::path lines = work / "lines.txt";
  {
    std::ofstream out(lines);
    const long base = 1798675200;
    for (int side = 0; side < 2; ++side) {
      for (int i = 0; i < 50000; ++i)
        out << base + i / 10 << " 4242 [INFO] bench " << (side ? "browser " : "renderer ") << i
            << " filler text of a typical log line, about as long as the player writes\n";
    }
  }

  struct Target {
    const char* function;
    std::vector<std::string> tool;
    double ratio;
  };
  const Target targets[] = {
      {"getCPU", {"ps", "-e", "-o", "pid,comm,cputime"}, 0.5},
      {"getNetworkInterfaces", {"ip", "-j", "addr", "show"}, 0.5},
      {"getMemory", {"cat", "/proc/meminfo"}, 0.5},
      {"getVolume", {"pactl", "get-sink-volume", "@DEFAULT_SINK@"}, 0.25},
      {"getDiagnostics", {"sort", "-s", "-n", "-k1,1", lines.string()}, 2.0},
  };
  std::printf("bench_platform: median of %d page calls against %d tool runs\n", calls, kToolRuns);
  for (const Target& target : targets) {
    std::string command;
    for (const std::string& part : target.tool)
      command += (command.empty() ? "" : " ") + part;
    auto it = page.find(target.function);
    if (it == page.end()) {
      std::printf("%-22s absent from the page: NOT met (target <= %.2fx `%s`)\n", target.function,
                  target.ratio, command.c_str());
      continue;
    }
    std::optional<double> tool = toolMedian(work, target.tool);
    if (!tool) {
      std::printf("%-22s %.4f ms; `%s` failed (%s): NOT met (target <= %.2fx)\n", target.function,
                  it->second, command.c_str(), (work / "tool.log").c_str(), target.ratio);
      continue;
    }
    const double ratio = it->second / *tool;
    std::printf("%-22s %.4f ms vs `%s` %.4f ms: %.3fx, target <= %.2fx: %s\n", target.function,
                it->second, command.c_str(), *tool, ratio, target.ratio,
                ratio <= target.ratio ? "met" : "NOT met");
  }
  bench::stop(sound, 2000);
  return 0;
}
