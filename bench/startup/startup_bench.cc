// Start-up benchmark: the player from process start to the end of the first load of
// "https://player/index.html" (its load handler's line), next to MiniBrowser loading
// the same application from a copy of resources/ (its window title changes in the
// load event of the start page, or of the status screen it moves on to without the
// player's native services), median of 10 runs each; then the summed PSS of each one's process
// tree after a load. Needs an X display; run by hand: build/bench/startup/bench_startup.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const int kRuns = getenv("BENCH_RUNS") ? atoi(getenv("BENCH_RUNS")) : 10;
constexpr char kMiniBrowser[] = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
constexpr char kLoadedTitle[] = "velkor-bench-loaded";

struct Child {
  pid_t pid = -1;
  fs::path log;
};

// Starts `argv` in a process group of its own, standard output and error into `log`.
Child spawn(const std::vector<std::string>& args, const fs::path& log) {
  Child child;
  child.log = log;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<std::string> words = args;
  std::vector<char*> argv;
  for (std::string& w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  if (posix_spawn(&child.pid, argv[0], &actions, &attributes, argv.data(), environ) != 0)
    child.pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

std::map<pid_t, pid_t> parents();
std::string readAll(const fs::path& path);

// The accessibility bus that GTK and WebKit start for a program outlives it: end each
// bus daemon whose address lies in `work`, with the launcher that started it.
void endAccessibilityBuses(const fs::path& work) {
  std::map<pid_t, pid_t> parent = parents();
  for (const auto& [pid, ppid] : parent) {
    std::string cmdline = readAll("/proc/" + std::to_string(pid) + "/cmdline");
    if (cmdline.find("dbus-daemon") == std::string::npos ||
        cmdline.find(work.string()) == std::string::npos)
      continue;
    std::string launcher = readAll("/proc/" + std::to_string(ppid) + "/cmdline");
    kill(pid, SIGTERM);
    if (launcher.find("at-spi-bus-launcher") != std::string::npos)
      kill(ppid, SIGTERM);
  }
}

void stop(Child& child) {
  if (child.pid > 0) {
    kill(-child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
    child.pid = -1;
  }
  // Web processes that left the group die with their parent's sockets; give them a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The parent of every process, from /proc.
std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> result;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit))
      continue;
    std::string line;
    std::ifstream stat(entry.path() / "stat");
    if (!std::getline(stat, line))
      continue;
    size_t close = line.rfind(')');
    if (close == std::string::npos)
      continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    result[std::stoi(name)] = parent;
  }
  return result;
}

// Summed PSS in kB of `root` and all its descendants.
long treePssKb(pid_t root) {
  std::map<pid_t, pid_t> parent = parents();
  long total = 0;
  for (const auto& [pid, ppid] : parent) {
    bool inTree = false;
    for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0) {
      if (p == root) {
        inTree = true;
        break;
      }
    }
    if (!inTree)
      continue;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    std::string unit;
    std::string line;
    while (std::getline(rollup, line)) {
      if (line.rfind("Pss:", 0) == 0) {
        std::istringstream(line.substr(4)) >> value;
        total += value;
        break;
      }
    }
  }
  return total;
}

bool windowTitled(Display* display, Window window, const std::string& title) {
  char* name = nullptr;
  bool match = false;
  if (XFetchName(display, window, &name) && name) {
    match = std::string(name).find(title) != std::string::npos;
    XFree(name);
  }
  if (match)
    return true;
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count))
    return false;
  for (unsigned int i = 0; i < count && !match; ++i)
    match = windowTitled(display, children[i], title);
  if (children)
    XFree(children);
  return match;
}

// Waits until `done` holds; the elapsed seconds since `start`, or -1 after 60 s.
template <typename Done>
double waitFor(Clock::time_point start, Done done) {
  while (Clock::now() - start < std::chrono::seconds(60)) {
    if (done())
      return std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return -1;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

// Inserts the load-event script that sets the title MiniBrowser shows.
void addLoadMarker(const fs::path& file) {
  std::string page = readAll(file);
  std::string marker = std::string("<script>addEventListener('load',()=>{document.title='") +
                       kLoadedTitle + "'})</script>";
  size_t head = page.find("</head>");
  page.insert(head == std::string::npos ? 0 : head, marker);
  std::ofstream(file) << page;
}

// The web application's files as they are built into the player, with load markers in
// the start page and in the status screen: without the player's native services the
// start page goes on to the status screen, whose load then ends MiniBrowser's run.
fs::path prepareFileCopy(const fs::path& work) {
  fs::path source = fs::path(VELKOR_SOURCE_DIR) / "resources";
  fs::path copy = work / "app";
  fs::create_directories(copy);
  for (const char* dir : {"css", "img", "js"})
    fs::copy(source / dir, copy / dir,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  for (const char* file : {"index.html", "playersettings.html", "status_screen.html"})
    fs::copy_file(source / file, copy / file, fs::copy_options::overwrite_existing);
  fs::copy_file(source / "node_modules/hls.js/dist/hls.min.js", copy / "js/hls.js",
                fs::copy_options::overwrite_existing);
  addLoadMarker(copy / "index.html");
  addLoadMarker(copy / "status_screen.html");
  return copy / "index.html";
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  // Windows come and go while the tree is walked; a request on one that is gone fails.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  if (!display) {
    std::fprintf(stderr, "bench_startup: needs an X display (DISPLAY)\n");
    return 1;
  }
  fs::path work = fs::temp_directory_path() / ("velkor-startup-bench-" + std::to_string(getpid()));
  fs::create_directories(work / "home");
  setenv("HOME", (work / "home").c_str(), 1);
  for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
    unsetenv(var);
  fs::path page = prepareFileCopy(work);
  const std::string player = std::string(VELKOR_OUTPUT_DIR) + "/Velkor Signage Player";

  std::vector<double> playerTimes, miniTimes;
  long playerPss = 0, miniPss = 0;
  for (int run = 0; run < kRuns; ++run) {
    // The monitor is not there: the player's pipe stays without a peer, as in a plain start.
    Clock::time_point start = Clock::now();
    Child p = spawn({player, "--instance=8"}, work / "player.log");
    double t = waitFor(start, [&] {
      std::string log = readAll(p.log);
      size_t at = log.find("[LoadHandler] Frame finished loading. URL:");
      return at != std::string::npos &&
             log.find("https://player/index.html", at) != std::string::npos;
    });
    playerTimes.push_back(t);
    if (run == kRuns - 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      playerPss = treePssKb(p.pid);
    }
    stop(p);
    endAccessibilityBuses(work);

    start = Clock::now();
    Child m = spawn({kMiniBrowser, "file://" + page.string()}, work / "mini.log");
    t = waitFor(start,
                [&] { return windowTitled(display, DefaultRootWindow(display), kLoadedTitle); });
    miniTimes.push_back(t);
    std::printf("run %d: player %.3f s, MiniBrowser %.3f s\n", run + 1, playerTimes.back(), t);
    std::fflush(stdout);
    if (run == kRuns - 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      miniPss = treePssKb(m.pid);
    }
    stop(m);
    endAccessibilityBuses(work);
  }
  XCloseDisplay(display);
  endAccessibilityBuses(work);
  fs::remove_all(work);

  double pt = median(playerTimes), mt = median(miniTimes);
  std::printf(
      "start to first load, median of %d: player %.3f s, MiniBrowser %.3f s, ratio %.2f (target <= "
      "1.30)\n",
      kRuns, pt, mt, mt > 0 ? pt / mt : -1.0);
  std::printf(
      "PSS of all processes after load: player %ld kB, MiniBrowser %ld kB, ratio %.2f (target <= "
      "1.30)\n",
      playerPss, miniPss, miniPss > 0 ? double(playerPss) / miniPss : -1.0);
  return 0;
}
