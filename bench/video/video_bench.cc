// Video benchmark: a 1080p30 H.264/AAC clip (made here with ffmpeg) played for 30 s in the
// player (from its campaigns folder, https://content/) next to MiniBrowser (from a Node
// HTTP server with byte ranges on loopback: its media elements do not play file URLs) in
// the same page, bench-video.html, one after the other. The page reports the frame
// counts of getVideoPlaybackQuality() one second after playback began and 30 s later;
// the benchmark reads the CPU time of each program's whole process tree at the same two
// moments. Targets: the player's dropped frames at most MiniBrowser's + 1 point, its CPU
// time per shown frame at most 1.1 times MiniBrowser's. Needs an X display and node; run by hand:
// build/bench/video/bench_video (BENCH_RUNS=N for more runs; the medians count).
#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const int kRuns = getenv("BENCH_RUNS") ? std::max(1, atoi(getenv("BENCH_RUNS"))) : 1;
constexpr char kMiniBrowser[] = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
constexpr char kPage[] = "bench-video.html";
constexpr char kClip[] = "bench-1080p30.mp4";

struct Child {
  pid_t pid = -1;
  fs::path log;
};

// Starts `args` in a process group of its own, standard output and error into `log`.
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

void stop(Child& child) {
  if (child.pid > 0) {
    kill(-child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
    child.pid = -1;
  }
  // Web processes that left the group die with their parent's sockets; give them a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The parent and the CPU time (user + system, clock ticks) of every process, from /proc.
struct ProcessInfo {
  pid_t parent = 0;
  long long ticks = 0;
};
std::map<pid_t, ProcessInfo> processes() {
  std::map<pid_t, ProcessInfo> result;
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
    // After the name: state, ppid, then fields 5..13, utime (14) and stime (15).
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field && fields.size() < 13)
      fields.push_back(field);
    if (fields.size() < 13)
      continue;
    ProcessInfo info;
    info.parent = std::stoi(fields[1]);
    info.ticks = std::stoll(fields[11]) + std::stoll(fields[12]);
    result[std::stoi(name)] = info;
  }
  return result;
}

// CPU seconds of `root` and all its descendants.
double treeCpuSeconds(pid_t root) {
  std::map<pid_t, ProcessInfo> all = processes();
  long long ticks = 0;
  for (const auto& [pid, info] : all) {
    for (pid_t p = pid; p > 1; p = all.count(p) ? all[p].parent : 0) {
      if (p == root) {
        ticks += info.ticks;
        break;
      }
    }
  }
  return double(ticks) / sysconf(_SC_CLK_TCK);
}

// The title of a top-level window holding `text`, searched through the whole tree.
std::optional<std::string> windowTitleWith(Display* display,
                                           Window window,
                                           const std::string& text) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    std::string title = name;
    XFree(name);
    if (title.find(text) != std::string::npos)
      return title;
  }
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count))
    return std::nullopt;
  std::optional<std::string> found;
  for (unsigned int i = 0; i < count && !found; ++i)
    found = windowTitleWith(display, children[i], text);
  if (children)
    XFree(children);
  return found;
}

// A report of the page: "velkor-bench-start TOTAL DROPPED" or "-end".
struct Mark {
  bool found = false;
  long total = 0, dropped = 0;
  double cpu = 0;
};
Mark parseMark(const std::string& text, const std::string& word) {
  Mark mark;
  size_t at = text.find(word);
  if (at == std::string::npos)
    return mark;
  std::istringstream in(text.substr(at + word.size()));
  mark.found = static_cast<bool>(in >> mark.total >> mark.dropped);
  return mark;
}

// Waits (up to `seconds`) for `find` to give a mark; the tree's CPU time is read at once.
Mark waitForMark(const std::function<Mark()>& find, pid_t root, int seconds) {
  Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    Mark mark = find();
    if (mark.found) {
      mark.cpu = treeCpuSeconds(root);
      return mark;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return {};
}

struct Result {
  bool ok = false;
  double droppedPercent = 0;
  double cpuMsPerFrame = 0;
  long shown = 0;
};
Result resultOf(const Mark& start, const Mark& end) {
  Result result;
  long total = end.total - start.total;
  long dropped = end.dropped - start.dropped;
  result.shown = total - dropped;
  if (!start.found || !end.found || total <= 0 || result.shown <= 0)
    return result;
  result.ok = true;
  result.droppedPercent = 100.0 * dropped / total;
  result.cpuMsPerFrame = 1000.0 * (end.cpu - start.cpu) / result.shown;
  return result;
}

// A loopback port that was free a moment ago.
int freePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = -1;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(s);
  return port;
}

// Whether something accepts connections on the loopback `port` within 10 s.
bool waitForListener(int port) {
  Clock::time_point end = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < end) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool connected = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(s);
    if (connected)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Serves `root` with byte ranges, as the player's content origin does: node server.js ROOT PORT.
constexpr char kServer[] =
    R"JS(const http = require('http'), fs = require('fs'), path = require('path');
const root = process.argv[2], port = Number(process.argv[3]);
http.createServer((request, response) => {
  const file = path.join(root, decodeURIComponent(request.url.split(/[?#]/)[0]));
  fs.stat(file, (error, stat) => {
    if (error || !stat.isFile()) { response.writeHead(404); response.end(); return; }
    const type = file.endsWith('.html') ? 'text/html' : 'video/mp4';
    const range = /bytes=(\d+)-(\d*)/.exec(request.headers.range || '');
    if (!range) {
      response.writeHead(200, {'Content-Type': type, 'Content-Length': stat.size, 'Accept-Ranges': 'bytes'});
      fs.createReadStream(file).pipe(response);
      return;
    }
    const start = Number(range[1]), end = range[2] ? Number(range[2]) : stat.size - 1;
    response.writeHead(206, {'Content-Type': type, 'Content-Length': end - start + 1,
                             'Content-Range': `bytes ${start}-${end}/${stat.size}`, 'Accept-Ranges': 'bytes'});
    fs.createReadStream(file, {start, end}).pipe(response);
  });
}).listen(port, '127.0.0.1');
)JS";

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

// The player program and its web-process module linked into `folder`, with the page in
// its "html" override folder, so that the built programs' folder stays as it is.
fs::path preparePlayerFolder(const fs::path& folder) {
  fs::create_directories(folder / "html");
  for (const char* file : {"Velkor Signage Player", "libvelkor-renderer.so"}) {
    std::error_code error;
    fs::create_hard_link(fs::path(VELKOR_OUTPUT_DIR) / file, folder / file, error);
    if (error)
      fs::copy_file(fs::path(VELKOR_OUTPUT_DIR) / file, folder / file);
  }
  fs::copy_file(VELKOR_BENCH_PAGE, folder / "html" / kPage);
  return folder / "Velkor Signage Player";
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  // Windows come and go while the tree is walked; a request on one that is gone fails.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  if (!display) {
    std::fprintf(stderr, "bench_video: needs an X display (DISPLAY)\n");
    return 1;
  }
  fs::path work = fs::temp_directory_path() / ("velkor-video-bench-" + std::to_string(getpid()));
  fs::create_directories(work / "home");
  setenv("HOME", (work / "home").c_str(), 1);
  for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
    unsetenv(var);

  // The clip: 35 s, so that 31 s of playback never reach its end.
  fs::path mini = work / "mini";
  fs::create_directories(mini);
  std::string encode =
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 "
      "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 35 -c:v libx264 -preset veryfast "
      "-pix_fmt yuv420p -profile:v high -b:v 6M -c:a aac -ac 2 -movflags +faststart '" +
      (mini / kClip).string() + "'";
  if (std::system(encode.c_str()) != 0) {
    std::fprintf(stderr, "bench_video: ffmpeg failed\n");
    return 1;
  }
  fs::copy_file(VELKOR_BENCH_PAGE, mini / kPage);
  fs::path campaigns = work / "home/.local/share/Velkor Signage #8/Velkor Signage Player/campaigns";
  fs::create_directories(campaigns);
  fs::copy_file(mini / kClip, campaigns / kClip);
  const std::string player = preparePlayerFolder(work / "player").string();
  int port = freePort();
  std::ofstream(work / "server.js") << kServer;
  Child server =
      spawn({"/usr/bin/node", (work / "server.js").string(), mini.string(), std::to_string(port)},
            work / "server.log");
  if (port < 0 || !waitForListener(port)) {
    std::fprintf(stderr, "bench_video: the HTTP server did not start\n");
    stop(server);
    return 1;
  }
  const std::string miniPage =
      "http://127.0.0.1:" + std::to_string(port) + "/" + kPage + "#" + kClip;

  std::vector<double> playerDropped, playerCpu, miniDropped, miniCpu;
  for (int run = 0; run < kRuns; ++run) {
    // The monitor is not there: the player's pipe stays without a peer, as in a plain start.
    Child p =
        spawn({player, "--instance=8", "--test-mode",
               std::string("--test-url=https://player/") + kPage + "#https://content/" + kClip},
              work / "player.log");
    auto playerMark = [&](const char* word) {
      return [&p, word] { return parseMark(readAll(p.log), std::string("[Console] ") + word); };
    };
    Mark start = waitForMark(playerMark("velkor-bench-start "), p.pid, 90);
    Mark end = start.found ? waitForMark(playerMark("velkor-bench-end "), p.pid, 60) : Mark{};
    Result pr = resultOf(start, end);
    stop(p);

    Child m = spawn({kMiniBrowser, miniPage}, work / "mini.log");
    auto miniMark = [&](const char* word) {
      return [display, word]() -> Mark {
        std::optional<std::string> title =
            windowTitleWith(display, DefaultRootWindow(display), word);
        return title ? parseMark(*title, word) : Mark{};
      };
    };
    start = waitForMark(miniMark("velkor-bench-start "), m.pid, 90);
    end = start.found ? waitForMark(miniMark("velkor-bench-end "), m.pid, 60) : Mark{};
    Result mr = resultOf(start, end);
    stop(m);

    if (!pr.ok || !mr.ok) {
      stop(server);
      std::fprintf(stderr, "bench_video: run %d: %s did not report its frames (logs in %s)\n",
                   run + 1, pr.ok ? "MiniBrowser" : "the player", work.c_str());
      return 1;
    }
    std::printf(
        "run %d: player %ld frames shown, %.2f %% dropped, %.2f ms CPU per shown frame; "
        "MiniBrowser %ld frames shown, %.2f %% dropped, %.2f ms CPU per shown frame\n",
        run + 1, pr.shown, pr.droppedPercent, pr.cpuMsPerFrame, mr.shown, mr.droppedPercent,
        mr.cpuMsPerFrame);
    std::fflush(stdout);
    playerDropped.push_back(pr.droppedPercent);
    playerCpu.push_back(pr.cpuMsPerFrame);
    miniDropped.push_back(mr.droppedPercent);
    miniCpu.push_back(mr.cpuMsPerFrame);
  }
  stop(server);
  XCloseDisplay(display);
  fs::remove_all(work);

  double pd = median(playerDropped), md = median(miniDropped);
  double pc = median(playerCpu), mc = median(miniCpu);
  std::printf(
      "dropped frames over 30 s: player %.2f %%, MiniBrowser %.2f %% (target: player <= "
      "MiniBrowser + 1 point): %s\n",
      pd, md, pd <= md + 1.0 ? "met" : "NOT met");
  std::printf(
      "CPU time per shown frame: player %.2f ms, MiniBrowser %.2f ms, ratio %.2f (target "
      "<= 1.10): %s\n",
      pc, mc, mc > 0 ? pc / mc : -1.0, mc > 0 && pc <= 1.1 * mc ? "met" : "NOT met");
  return 0;
}
