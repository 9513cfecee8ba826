// Internal-origin benchmark: a page that loads 200 small script files, in rounds, from
// "https://player/" in the real player (files in the "html" folder beside the program,
// through the internal-origin proxy and the embedded application provider), next to
// MiniBrowser loading the same files from file://. Each browser runs 7 rounds; the
// median of the last 5 counts. For reference (no target) MiniBrowser also loads them
// over https from Node's https server on loopback: what https costs WebKit by itself.
// Needs an X display, node and openssl; run by hand: build/bench/origin/bench_origin.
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

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

constexpr char kMiniBrowser[] = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
constexpr char kResult[] = "origin-bench-result ";
constexpr char kError[] = "origin-bench-error ";
constexpr int kFiles = 200;

// The page: each round adds the 200 scripts at once (a query per round keeps any cache
// out) and times until every one has loaded.
constexpr char kPage[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>origin bench</title></head><body><script>
function round(r) {
  const t0 = performance.now();
  return Promise.all(Array.from({length: 200}, (_, i) => new Promise((ok, fail) => {
    const s = document.createElement('script');
    s.src = 'f/' + String(i).padStart(3, '0') + '.js?r=' + r;
    s.onload = ok;
    s.onerror = () => fail(new Error('cannot load ' + s.src));
    document.head.appendChild(s);
  }))).then(() => performance.now() - t0);
}
(async () => {
  let text;
  try {
    const times = [];
    for (let r = 0; r < 7; r++)
      times.push(await round(r));
    const counted = times.slice(2).sort((a, b) => a - b);
    text = 'origin-bench-result ' + counted[2].toFixed(2) + ' ms, rounds ' +
           times.map(t => t.toFixed(1)).join(' ');
  } catch (e) {
    text = 'origin-bench-error ' + e.message;
  }
  console.log(text);
  document.title = text;
})();
</script></body></html>
)";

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
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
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

// The accessibility bus that GTK and WebKit start for a program outlives it: end each
// bus daemon whose address lies in `work`, with the launcher that started it.
void endAccessibilityBuses(const fs::path& work) {
  for (const auto& [pid, ppid] : parents()) {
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
}

// The first window title under `window` that holds `needle`, "" when none does.
std::string titleWith(Display* display, Window window, const std::string& needle) {
  char* name = nullptr;
  std::string found;
  if (XFetchName(display, window, &name) && name) {
    if (std::string(name).find(needle) != std::string::npos)
      found = name;
    XFree(name);
  }
  if (!found.empty())
    return found;
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count))
    return found;
  for (unsigned int i = 0; i < count && found.empty(); ++i)
    found = titleWith(display, children[i], needle);
  if (children)
    XFree(children);
  return found;
}

// Waits up to two minutes for `find` to give the page's result line (from kResult or
// kError on); "" on time-out.
template <typename Find>
std::string waitForResult(Find find) {
  Clock::time_point start = Clock::now();
  while (Clock::now() - start < std::chrono::minutes(2)) {
    std::string text = find();
    for (const char* prefix : {kResult, kError}) {
      size_t at = text.find(prefix);
      if (at != std::string::npos) {
        size_t end = text.find('\n', at);
        return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

// The median round in ms from a result line, -1 when the line carries none.
double milliseconds(const std::string& line) {
  if (line.rfind(kResult, 0) != 0)
    return -1;
  return std::strtod(line.c_str() + sizeof kResult - 1, nullptr);
}

// A free TCP port on loopback.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Node's https server over `folder` (keep-alive, a self-signed certificate made in
// `work`); its port, 0 when it cannot be made.
int startHttpsReference(const fs::path& folder, const fs::path& work, Child& server) {
  const std::string key = (work / "key.pem").string(), cert = (work / "cert.pem").string();
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + key +
                           "' -out '" + cert + "' -days 1 -subj /CN=localhost 2>/dev/null";
  if (std::system(make.c_str()) != 0)
    return 0;
  const int port = freePort();
  std::ofstream(work / "server.js")
      << "const https = require('https'), fs = require('fs'), path = require('path');\n"
         "const root = "
      << folder
      << ";\n"
         "https.createServer({key: fs.readFileSync('"
      << key << "'), cert: fs.readFileSync('" << cert
      << "')}, (req, res) => {\n"
         "  const file = path.join(root, decodeURIComponent(req.url.split('?')[0]));\n"
         "  fs.readFile(file, (error, data) => {\n"
         "    if (error) { res.writeHead(404); res.end(); return; }\n"
         "    res.writeHead(200, {'Content-Type': file.endsWith('.html') ? 'text/html' : "
         "'text/javascript'});\n"
         "    res.end(data);\n"
         "  });\n"
         "}).listen("
      << port << ", '127.0.0.1', () => console.log('listening'));\n";
  server = spawn({"/usr/bin/node", (work / "server.js").string()}, work / "node.log");
  for (int i = 0; i < 200; ++i) {
    if (readAll(server.log).find("listening") != std::string::npos)
      return port;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop(server);
  return 0;
}

void writePage(const fs::path& folder) {
  fs::create_directories(folder / "f");
  std::ofstream(folder / "index.html") << kPage;
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%03d.js", i);
    std::ofstream file(folder / "f" / name);
    file << "window.loaded = (window.loaded || 0) + 1;\n";
    // About a kilobyte each.
    for (int line = 0; line < 14; ++line)
      file << "// " << std::string(66, static_cast<char>('a' + (i + line) % 26)) << "\n";
  }
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  if (!display) {
    std::fprintf(stderr, "bench_origin: needs an X display (DISPLAY)\n");
    return 1;
  }
  const std::string tag = "origin-bench-" + std::to_string(getpid());
  const fs::path work = fs::temp_directory_path() / ("velkor-" + tag);
  fs::create_directories(work / "home");
  setenv("HOME", (work / "home").c_str(), 1);
  for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
    unsetenv(var);
  // The player serves https://player/ from the "html" folder beside it; the files go
  // into a folder of this run's own there, and MiniBrowser reads the same ones.
  const fs::path folder = fs::path(VELKOR_OUTPUT_DIR) / "html" / tag;
  writePage(folder);

  const std::string player = std::string(VELKOR_OUTPUT_DIR) + "/Velkor Signage Player";
  Child p = spawn(
      {player, "--instance=8", "--test-mode", "--test-url=https://player/" + tag + "/index.html"},
      work / "player.log");
  const std::string playerLine = waitForResult([&] {
    std::string log = readAll(p.log);
    size_t at = log.find("[Console]");
    return at == std::string::npos ? std::string() : log.substr(at);
  });
  stop(p);
  endAccessibilityBuses(work);

  Child m = spawn({kMiniBrowser, "file://" + (folder / "index.html").string()}, work / "mini.log");
  const std::string miniLine = waitForResult(
      [&] { return titleWith(display, DefaultRootWindow(display), "origin-bench-"); });
  stop(m);
  endAccessibilityBuses(work);

  Child node;
  std::string httpsLine;
  if (int port = startHttpsReference(folder, work, node)) {
    Child r = spawn({kMiniBrowser, "--ignore-tls-errors",
                     "https://localhost:" + std::to_string(port) + "/index.html"},
                    work / "mini-https.log");
    httpsLine = waitForResult(
        [&] { return titleWith(display, DefaultRootWindow(display), "origin-bench-"); });
    stop(r);
    stop(node);
    endAccessibilityBuses(work);
  }
  XCloseDisplay(display);

  std::printf("player (https://player/): %s\n",
              playerLine.empty() ? "no result" : playerLine.c_str());
  std::printf("MiniBrowser (file://): %s\n", miniLine.empty() ? "no result" : miniLine.c_str());
  std::printf("reference, no target: MiniBrowser (https from Node on loopback): %s\n",
              httpsLine.empty() ? "no result" : httpsLine.c_str());
  const double pt = milliseconds(playerLine), mt = milliseconds(miniLine);
  fs::remove_all(folder);
  if (pt < 0 || mt <= 0) {
    std::printf(
        "200 files, player at most 1.5x MiniBrowser: NOT met (no measurement; logs in %s)\n",
        work.c_str());
    return 1;
  }
  fs::remove_all(work);
  const double ratio = pt / mt;
  std::printf(
      "200 files: player %.1f ms, MiniBrowser %.1f ms, ratio %.2f, target at most 1.50: %s\n", pt,
      mt, ratio, ratio <= 1.5 ? "met" : "NOT met");
  return 0;
}
