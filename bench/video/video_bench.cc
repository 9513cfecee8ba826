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
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/bench_process.h"
#include "support/bench_window.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const int kRuns = getenv("BENCH_RUNS") ? std::max(1, atoi(getenv("BENCH_RUNS"))) : 1;
constexpr char kMiniBrowser[] = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
constexpr char kPage[] = "bench-video.html";
constexpr char kClip[] = "bench-1080p30.mp4";

using bench::Child;
using bench::readAll;

void stopAndSettle(Child& child) {
  bench::stop(child);
  // Web processes that left the group die with their parent's sockets; give them a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

// CPU time (user + system) of `root` and all its descendants.
double treeCpuSeconds(pid_t root) {
  long long ticks = 0;
  for (pid_t pid : bench::tree(root))
    ticks += bench::cpuTicks(pid);
  return double(ticks) / sysconf(_SC_CLK_TCK);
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

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  // Windows come and go while the tree is walked; a request on one that is gone fails.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  if (!display) {
    std::fprintf(stderr, "bench_video: needs an X display (DISPLAY)\n");
    return 1;
  }
  const fs::path work = bench::makeWorkFolder("video");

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
  const fs::path campaigns = bench::campaignsFolder(work, "8");
  fs::create_directories(campaigns);
  fs::copy_file(mini / kClip, campaigns / kClip);
  const std::string player = bench::preparePlayerFolder(work / "player").string();
  fs::copy_file(VELKOR_BENCH_PAGE, work / "player" / "html" / kPage);
  const int port = bench::freePort();
  std::ofstream(work / "server.js") << kServer;
  Child server = bench::spawn(
      {"/usr/bin/node", (work / "server.js").string(), mini.string(), std::to_string(port)},
      work / "server.log");
  if (port < 0 || !bench::waitForListener(port)) {
    std::fprintf(stderr, "bench_video: the HTTP server did not start\n");
    stopAndSettle(server);
    return 1;
  }
  const std::string miniPage =
      "http://127.0.0.1:" + std::to_string(port) + "/" + kPage + "#" + kClip;

  std::vector<double> playerDropped, playerCpu, miniDropped, miniCpu;
  for (int run = 0; run < kRuns; ++run) {
    // The monitor is not there: the player's pipe stays without a peer, as in a plain start.
    Child p = bench::spawn(
        {player, "--instance=8", "--test-mode",
         std::string("--test-url=https://player/") + kPage + "#https://content/" + kClip},
        work / "player.log");
    auto playerMark = [&](const char* word) {
      return [&p, word] { return parseMark(readAll(p.log), std::string("[Console] ") + word); };
    };
    Mark start = waitForMark(playerMark("velkor-bench-start "), p.pid, 90);
    Mark end = start.found ? waitForMark(playerMark("velkor-bench-end "), p.pid, 60) : Mark{};
    Result pr = resultOf(start, end);
    stopAndSettle(p);

    Child m = bench::spawn({kMiniBrowser, miniPage}, work / "mini.log");
    auto miniMark = [&](const char* word) {
      return [display, word]() -> Mark {
        std::optional<std::string> title =
            bench::windowTitleWith(display, DefaultRootWindow(display), word);
        return title ? parseMark(*title, word) : Mark{};
      };
    };
    start = waitForMark(miniMark("velkor-bench-start "), m.pid, 90);
    end = start.found ? waitForMark(miniMark("velkor-bench-end "), m.pid, 60) : Mark{};
    Result mr = resultOf(start, end);
    stopAndSettle(m);

    if (!pr.ok || !mr.ok) {
      stopAndSettle(server);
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
  stopAndSettle(server);
  XCloseDisplay(display);
  fs::remove_all(work);

  double pd = bench::median(playerDropped), md = bench::median(miniDropped);
  double pc = bench::median(playerCpu), mc = bench::median(miniCpu);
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
