/*
 * Starts programs in process groups of their own, ends them by group, and answers questions about
 * running processes by reading /proc anew on each call. A Child carries the pid and log path
 * between spawn, ended, stop and logLine; a pid of -1 means there is nothing left to signal or
 * reap, and ended and stop both set it so that a reused pid is not signalled later. makeWorkFolder
 * changes this process's own environment, so it has to run before the children that should see the
 * new HOME.
 */
#include "support/bench_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process_spawn.h"

namespace fs = std::filesystem;

namespace bench {

Child spawn(const std::vector<std::string>& args,
            const fs::path& log,
            const std::vector<std::string>& environment) {
  Child child;
  child.log = log;
  // Truncating drops the lines of an earlier run, which logLine would otherwise find. The child
  // writes through its streams 1 and 2, so this descriptor itself need not survive exec.
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return child;
  platform::SpawnOptions options;
  options.streams[0] = platform::kSpawnNull;
  options.streams[1] = fd;
  options.streams[2] = fd;
  options.group = platform::SpawnOptions::Group::kNewGroup;
  options.searchPath = true;
  options.environment = environment;
  pid_t pid = -1;
  if (platform::spawnProcess(args, options, pid) == 0)
    child.pid = pid;
  close(fd);
  return child;
}

bool ended(Child& child) {
  if (child.pid <= 0)
    return true;
  // With WNOHANG the call gives 0 while the child runs and its pid once, when it is reaped.
  if (waitpid(child.pid, nullptr, WNOHANG) == child.pid) {
    child.pid = -1;
    return true;
  }
  return false;
}

void stop(Child& child, int graceMs) {
  if (child.pid <= 0)
    return;
  if (graceMs > 0) {
    // A negative pid signals the whole group, whose id is the child's pid because spawn asked for
    // a new group.
    kill(-child.pid, SIGTERM);
    // Polling through ended() also reaps the child, and the cleared pid tells the check below that
    // SIGKILL is not needed. The wait goes in steps of 50 ms: graceMs 120 sleeps at most 150 ms.
    for (int waited = 0; waited < graceMs && !ended(child); waited += 50)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (child.pid <= 0)
      return;
  }
  kill(-child.pid, SIGKILL);
  waitpid(child.pid, nullptr, 0);
  child.pid = -1;
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<std::string> logLine(const Child& child, const std::string& word) {
  const std::string log = readAll(child.log);
  const size_t at = log.find(word);
  if (at == std::string::npos)
    return std::nullopt;
  // The child may be in the middle of writing the line. With word "port ", a log ending in "port
  // 80" gives nothing yet, and "port 8080" with its newline gives "8080".
  const size_t end = log.find('\n', at);
  if (end == std::string::npos)
    return std::nullopt;
  return log.substr(at + word.size(), end - at - word.size());
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  // Advancing by one character counts overlapping matches too: "aa" occurs twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

std::map<pid_t, ProcessInfo> processes() {
  std::map<pid_t, ProcessInfo> result;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string id = entry.path().filename();
    if (id.empty() || !std::all_of(id.begin(), id.end(), ::isdigit))
      continue;
    std::string line;
    std::ifstream stat(entry.path() / "stat");
    // A process can end between the listing and this read; it is then left out.
    if (!std::getline(stat, line))
      continue;
    // The name may itself hold spaces and parentheses, so it runs from the first '(' to the last
    // ')'. "42 (a) b) S 7" gives the name "a) b", state S and parent 7.
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > line.size())
      continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    ProcessInfo info;
    rest >> state >> info.parent;
    info.name = line.substr(open + 1, close - open - 1);
    result[std::stoi(id)] = info;
  }
  return result;
}

int webProcesses(pid_t player, const std::set<pid_t>& leaveOut) {
  int count = 0;
  for (const auto& [pid, info] : processes()) {
    // The kernel cuts the short name to 15 characters, hence the missing last "s"; rfind with
    // position 0 is a prefix test.
    if (!leaveOut.count(pid) && info.parent == player && info.name.rfind("WebKitWebProces", 0) == 0)
      ++count;
  }
  return count;
}

std::set<pid_t> spareProcesses(const fs::path& log) {
  const std::string text = readAll(log);
  auto pids = [&](std::string_view mark) {
    std::set<pid_t> found;
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
      found.insert(std::atoi(text.c_str() + at + mark.size()));
    return found;
  };
  std::set<pid_t> ready = pids("[EngineContext] spare view ready, web process ");
  // Ready lines for 10 and 11 and a taken line for 10 leave {11}.
  for (pid_t taken : pids("[EngineContext] spare view taken, web process "))
    ready.erase(taken);
  return ready;
}

long long cpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line))
    return 0;
  const size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 > line.size())
    return 0;
  // After the name: state (field 3) ... utime (14), stime (15).
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  // Discards the eleven fields 3 to 13, so that the next read starts at utime.
  for (int i = 3; i < 14 && rest >> field; ++i) {
  }
  long long user = 0, system = 0;
  rest >> user >> system;
  return user + system;
}

std::vector<pid_t> tree(pid_t root) {
  std::map<pid_t, ProcessInfo> all = processes();
  std::vector<pid_t> found;
  for (const auto& [pid, info] : all) {
    // Climbs from each process towards init; with root 100, process 102 is found through 101. The
    // count check ends the climb at a parent that is not in the snapshot, and keeps all[p] from
    // inserting entries into the map being iterated.
    for (pid_t p = pid; p > 1 && all.count(p); p = all[p].parent) {
      if (p == root) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

long statusKb(pid_t pid, const char* field, const char* file) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  const size_t length = std::strlen(field);
  while (std::getline(in, line)) {
    // The colon in a field such as "VmRSS:" keeps longer names with the same beginning from
    // matching. atol skips the padding and stops before "kB".
    if (line.compare(0, length, field) == 0)
      return std::atol(line.c_str() + length);
  }
  return 0;
}

void endAccessibilityBuses(const fs::path& work) {
  for (const auto& [pid, info] : processes()) {
    // Arguments in cmdline are separated by NUL bytes; the string keeps them, so find() searches
    // every argument.
    const std::string cmdline = readAll("/proc/" + std::to_string(pid) + "/cmdline");
    if (cmdline.find("dbus-daemon") == std::string::npos ||
        cmdline.find(work.string()) == std::string::npos)
      continue;
    // Read before the daemon is signalled, since the launcher could exit once its bus is gone.
    const std::string launcher = readAll("/proc/" + std::to_string(info.parent) + "/cmdline");
    kill(pid, SIGTERM);
    if (launcher.find("at-spi-bus-launcher") != std::string::npos)
      kill(info.parent, SIGTERM);
  }
}

fs::path makeWorkFolder(const std::string& name) {
  fs::path work =
      fs::temp_directory_path() / ("velkor-" + name + "-bench-" + std::to_string(getpid()));
  fs::create_directories(work / "home");
  setenv("HOME", (work / "home").c_str(), 1);
  // These would take precedence over HOME; campaignsFolder relies on the default data folder,
  // home/.local/share.
  for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
    unsetenv(var);
  return work;
}

fs::path preparePlayerFolder(const fs::path& folder) {
  fs::create_directories(folder / "html");
  for (const char* file :
       {"Velkor Signage Player", "libvelkor-renderer.so", "Velkor Signage Script Supervisor"}) {
    std::error_code error;
    // Linking fails across file systems or when the name already exists. The error_code form lets
    // the copy take over, and a failing copy throws.
    fs::create_hard_link(fs::path(VELKOR_OUTPUT_DIR) / file, folder / file, error);
    if (error)
      fs::copy_file(fs::path(VELKOR_OUTPUT_DIR) / file, folder / file,
                    fs::copy_options::overwrite_existing);
  }
  return folder / "Velkor Signage Player";
}

fs::path campaignsFolder(const fs::path& work, const std::string& instance) {
  return work / "home/.local/share" / ("Velkor Signage #" + instance) /
         "Velkor Signage Player/campaigns";
}

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

}  // namespace

int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  // Port 0 makes the kernel choose a free port, which getsockname then reads back. Closing the
  // socket ends the hold on it, so callers should start their server soon.
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

bool waitForListener(int port, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  while (std::chrono::steady_clock::now() < deadline) {
    // Each try takes a new socket, because one whose connect failed cannot portably be used again.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(port);
    const bool accepted = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (accepted)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

double median(std::vector<double> values) {
  if (values.empty())
    return -1;
  std::sort(values.begin(), values.end());
  // An even count gives the upper middle value: {1, 2, 3, 4} gives 3.
  return values[values.size() / 2];
}

}  // namespace bench
