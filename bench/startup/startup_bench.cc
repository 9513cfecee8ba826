// Start-up benchmark: the player from process start to the end of the first load of
// "https://player/index.html" (its load handler's line), next to MiniBrowser loading
// the same application from a copy of resources/ (its window title changes in the
// load event of the start page, or of the status screen it moves on to without the
// player's native services), median of 10 runs each; then the summed PSS of each one's process
// tree after a load. Needs an X display; run by hand: build/bench/startup/bench_startup.
#include <X11/Xlib.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/bench_process.h"
#include "support/bench_window.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const int kRuns = getenv("BENCH_RUNS") ? atoi(getenv("BENCH_RUNS")) : 10;
constexpr char kMiniBrowser[] = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
constexpr char kLoadedTitle[] = "velkor-bench-loaded";

using bench::Child;
using bench::readAll;

void stopAndSettle(Child& child) {
  bench::stop(child);
  // Web processes that left the group die with their parent's sockets; give them a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// Summed PSS in kB of `root` and all its descendants.
long treePssKb(pid_t root) {
  long total = 0;
  for (pid_t pid : bench::tree(root))
    total += bench::statusKb(pid, "Pss:", "smaps_rollup");
  return total;
}

bool windowTitled(Display* display, const std::string& title) {
  return bench::windowTitleWith(display, DefaultRootWindow(display), title).has_value();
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
  const fs::path work = bench::makeWorkFolder("startup");
  fs::path page = prepareFileCopy(work);
  const std::string player = std::string(VELKOR_OUTPUT_DIR) + "/Velkor Signage Player";

  std::vector<double> playerTimes, miniTimes, mappedTimes, requestTimes;
  long playerPss = 0, miniPss = 0;
  for (int run = 0; run < kRuns; ++run) {
    // The monitor is not there: the player's pipe stays without a peer, as in a plain start.
    Clock::time_point start = Clock::now();
    Child p = bench::spawn({player, "--instance=8"}, work / "player.log");
    // The phases: the player's first request at the internal origin, the end of the
    // first load, its window shown.
    double mapped = -1, request = -1;
    double t = waitFor(start, [&] {
      const double now = std::chrono::duration<double>(Clock::now() - start).count();
      if (mapped < 0 && bench::windowTitleWith(display, DefaultRootWindow(display),
                                               "Velkor Signage Player #8", true))
        mapped = now;
      std::string log = readAll(p.log);
      if (request < 0 &&
          log.find("[EmbeddedResourceProvider] loading:  https://player/index.html") !=
              std::string::npos)
        request = now;
      size_t at = log.find("[LoadHandler] Frame finished loading. URL:");
      return at != std::string::npos &&
             log.find("https://player/index.html", at) != std::string::npos;
    });
    playerTimes.push_back(t);
    // The window may be shown only once the page has painted.
    if (mapped < 0 && t > 0)
      mapped = waitFor(start, [&] {
        return bench::windowTitleWith(display, DefaultRootWindow(display),
                                      "Velkor Signage Player #8", true)
            .has_value();
      });
    mappedTimes.push_back(mapped);
    requestTimes.push_back(request);
    if (run == kRuns - 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      playerPss = treePssKb(p.pid);
    }
    stopAndSettle(p);
    bench::endAccessibilityBuses(work);

    start = Clock::now();
    Child m = bench::spawn({kMiniBrowser, "file://" + page.string()}, work / "mini.log");
    t = waitFor(start, [&] { return windowTitled(display, kLoadedTitle); });
    miniTimes.push_back(t);
    std::printf(
        "run %d: player %.3f s (window shown %.3f s, first request at the internal origin %.3f "
        "s), MiniBrowser %.3f s\n",
        run + 1, playerTimes.back(), mapped, request, t);
    std::fflush(stdout);
    if (run == kRuns - 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      miniPss = treePssKb(m.pid);
    }
    stopAndSettle(m);
    bench::endAccessibilityBuses(work);
  }
  XCloseDisplay(display);
  bench::endAccessibilityBuses(work);
  fs::remove_all(work);

  double pt = bench::median(playerTimes), mt = bench::median(miniTimes);
  const bool timeMet = pt > 0 && mt > 0 && pt <= 1.3 * mt;
  std::printf(
      "start to first load, median of %d: player %.3f s, MiniBrowser %.3f s, ratio %.2f (target <= "
      "1.30): %s\n",
      kRuns, pt, mt, mt > 0 ? pt / mt : -1.0, timeMet ? "met" : "NOT met");
  std::printf(
      "player phases, median: window shown %.3f s, first request at the internal origin %.3f s, "
      "first load %.3f s (aim 1.10: %s)\n",
      bench::median(mappedTimes), bench::median(requestTimes), pt,
      pt > 0 && mt > 0 && pt <= 1.1 * mt ? "met" : "NOT met");
  const bool memoryMet = playerPss > 0 && miniPss > 0 && playerPss <= 1.3 * miniPss;
  std::printf(
      "PSS of all processes after load: player %ld kB, MiniBrowser %ld kB, ratio %.2f (target <= "
      "1.30): %s\n",
      playerPss, miniPss, miniPss > 0 ? double(playerPss) / miniPss : -1.0,
      memoryMet ? "met" : "NOT met");
  return 0;
}
