// Recovery times of the real monitor with its shipped timings, supervising the stand-in
// player: from a SIGKILL of the player to the relaunched player's first "<START", and
// from a hung player's last "<PING" to its death by the watchdog. Median of 5 runs each.
// Takes about eight minutes. Instance 4.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "monitor/monitor_harness.h"

namespace {

using namespace std::chrono_literals;
using velkor::test::MonitorHarness;

constexpr int kRuns = 5;
const std::string kInstance = "--instance=4";

long long eventTime(const MonitorHarness& monitor, pid_t pid, const std::string& what, bool last) {
  long long found = -1;
  for (const auto& event : monitor.events()) {
    if (event.pid == pid && event.what == what) {
      found = event.ms;
      if (!last)
        break;
    }
  }
  return found;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

bool waitForLaunch(const MonitorHarness& monitor, size_t count, std::chrono::seconds limit) {
  return velkor::test::waitUntil(
      [&] {
        const auto launches = monitor.launches();
        return launches.size() >= count &&
               eventTime(monitor, launches[count - 1].pid, "<START", false) >= 0;
      },
      limit);
}

// SIGKILL of a running player, then the relaunched player's first "<START".
std::vector<double> killRuns() {
  MonitorHarness monitor("bench-kill");
  std::vector<std::string> plan(kRuns, "savelast start hang");
  plan.push_back("savelast start wait-quit");
  monitor.setPlan(plan);
  monitor.start({kInstance});
  std::vector<double> seconds;
  for (int run = 0; run < kRuns; ++run) {
    if (!waitForLaunch(monitor, run + 1, 30s))
      break;
    const pid_t pid = monitor.launches()[run].pid;
    std::this_thread::sleep_for(500ms);
    const long long killedAt = velkor::test::steadyMs();
    kill(pid, SIGKILL);
    if (!waitForLaunch(monitor, run + 2, 30s))
      break;
    const long long started = eventTime(monitor, monitor.launches()[run + 1].pid, "<START", false);
    seconds.push_back(static_cast<double>(started - killedAt) / 1000.0);
    std::printf("  kill run %d: %.3f s\n", run + 1, seconds.back());
    std::fflush(stdout);
  }
  kill(monitor.pid(), SIGTERM);
  monitor.wait(30s);
  return seconds;
}

// A player that starts, pings every 5 s for a while (as a page does), then hangs: its last
// ping to its death. The texts are spaced wider than the pipe's one-text-a-second pace, so
// no text waits behind another.
std::vector<double> hangRuns() {
  MonitorHarness monitor("bench-hang");
  std::vector<std::string> plan(kRuns, "savelast start sleep:1500 pings:3:5000 hang");
  plan.push_back("savelast start wait-quit");
  monitor.setPlan(plan);
  monitor.start({kInstance});
  std::vector<double> seconds;
  for (int run = 0; run < kRuns; ++run) {
    if (!waitForLaunch(monitor, run + 1, 30s))
      break;
    const pid_t pid = monitor.launches()[run].pid;
    if (!velkor::test::waitUntil([&] { return !velkor::test::processAlive(pid); }, 120s))
      break;
    const long long diedAt = velkor::test::steadyMs();
    const long long lastPing = eventTime(monitor, pid, "<PING", true);
    seconds.push_back(static_cast<double>(diedAt - lastPing) / 1000.0);
    std::printf("  hang run %d: %.3f s\n", run + 1, seconds.back());
    std::fflush(stdout);
  }
  kill(monitor.pid(), SIGTERM);
  monitor.wait(30s);
  return seconds;
}

}  // namespace

int main() {
  // The monitor program copied into each run's folder comes from the build.
  setenv("VELKOR_OUTPUT_DIR", VELKOR_BUILT_OUTPUT_DIR, 0);
  std::printf("recovery: monitor with shipped timings, %d runs each\n", kRuns);
  const std::vector<double> kills = killRuns();
  const std::vector<double> hangs = hangRuns();
  std::printf("kill -> relaunched <START: median %.3f s of %zu runs (target: within 15.5 s)\n",
              median(kills), kills.size());
  std::printf("last <PING -> hung player killed: median %.3f s of %zu runs (target: within 61 s)\n",
              median(hangs), hangs.size());
  return kills.size() == kRuns && hangs.size() == kRuns ? 0 : 1;
}
