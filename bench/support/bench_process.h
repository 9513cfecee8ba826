// What the benchmark programs share: starting the programs they measure in process
// groups of their own and ending them, reading /proc, a player folder of their own and
// loopback ports.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace bench {

struct Child {
  pid_t pid = -1;
  std::filesystem::path log;
};

// Starts `args` (argv[0] searched in PATH) in a process group of its own, standard output
// and error into `log`, with the NAME=VALUE entries of `environment` over this one's.
// pid -1 when it cannot start.
Child spawn(const std::vector<std::string>& args,
            const std::filesystem::path& log,
            const std::vector<std::string>& environment = {});
// Ends the child's process group (SIGTERM, SIGKILL after `graceMs`) and reaps the child.
void stop(Child& child, int graceMs = 0);
// True once the child has ended (reaped); false while it runs.
bool ended(Child& child);

std::string readAll(const std::filesystem::path& path);
// The text after `word` up to the end of its line in the child's log, once the line is
// complete.
std::optional<std::string> logLine(const Child& child, const std::string& word);

// Checks `done` every 20 ms until it holds (true) or `seconds` have passed (false).
template <typename Done>
bool waitUntil(Done done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  while (std::chrono::steady_clock::now() < deadline) {
    if (done())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}
size_t countOf(const std::string& text, const std::string& what);

// The parent and the short name (comm) of every process, from /proc.
struct ProcessInfo {
  pid_t parent = 0;
  std::string name;
};
std::map<pid_t, ProcessInfo> processes();
// The WebKit web processes right below `player`, leaving out `leaveOut`.
int webProcesses(pid_t player, const std::set<pid_t>& leaveOut = {});
// The spare frame web processes that a player's log (with "--debug": the engine's lines)
// names as ready and not as taken since.
std::set<pid_t> spareProcesses(const std::filesystem::path& log);
// User plus system CPU time of `pid` in clock ticks (0 when it is gone).
long long cpuTicks(pid_t pid);
// `pid` and every process below it.
std::vector<pid_t> tree(pid_t root);
// The "kB" value of `field` (such as "VmRSS:") in /proc/PID/FILE ("status", "smaps_rollup").
long statusKb(pid_t pid, const char* field, const char* file = "status");

// The accessibility bus that GTK and WebKit start for a program outlives it: ends each
// bus daemon whose command line names `work`, with the launcher that started it.
void endAccessibilityBuses(const std::filesystem::path& work);

// A folder for the benchmark's HOME and the programs' data, with HOME set to its "home"
// and the XDG folder variables unset, so that nothing lands in the user's folders.
std::filesystem::path makeWorkFolder(const std::string& name);
// The player program and its web-process module linked into `folder` (copied when links
// cannot be made), with an empty "html" override folder; the program's path.
std::filesystem::path preparePlayerFolder(const std::filesystem::path& folder);
// The campaigns folder of player instance `instance` under the work folder's HOME.
std::filesystem::path campaignsFolder(const std::filesystem::path& work,
                                      const std::string& instance);

// A TCP port on loopback that nothing listens on right now.
int freePort();
// Waits (up to `seconds`) until something accepts connections on loopback `port`.
bool waitForListener(int port, double seconds = 10);

double median(std::vector<double> values);

}  // namespace bench
