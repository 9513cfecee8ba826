// Native-frame benchmark in the real player (test mode, its own HOME): the page creates a
// small frame, waits for its "loadend" and destroys it, 100 times, each cycle ending when
// the player's log says the frame's browser closed; next to it 100 "loadUrl" of the same
// page in one frame (a plain navigation over the same message path). Times are taken
// from the arrival of the log lines, read every millisecond. Targets: median cycle at
// most 10 times the median navigation; after 100 cycles the browser process's RSS within
// 32 MiB of its value after cycle 10, and no more web processes than then (the spare frame
// processes that its log names left out; the player runs with "--debug", which adds the
// engine's lines to the log). Needs an X display; run by hand:
// build/bench/nativeframe/bench_nativeframe.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/bench_process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCycles = 100;
constexpr char kInstance[] = "8";

constexpr char kPage[] = R"(<!doctype html>
<html><body style="margin:0;background:#202020"><script>
  const events = [];
  const element = (id, src) => ({id, _src: src, _geometry: {x: 10, y: 10, width: 200, height: 120},
    _triggerEvent(type) { events.push(id + ' ' + type); }});
  const until = (test) => new Promise((resolve) => {
    (function again() { if (test()) resolve(); else setTimeout(again, 1); })();
  });
  const fileThere = (name) => new Promise((resolve) => {
    (function again() {
      fetch(name, {cache: 'no-store'}).then((r) => r.ok ? resolve() : setTimeout(again, 5),
                                              () => setTimeout(again, 5));
    })();
  });
  const ended = (id, from) => until(() => events.indexOf(id + ' loadend', from) >= 0);
  (async () => {
    const nf = cef.nativeFrame;
    let mark = events.length;
    nf.create(element('N', 'file:///bench.html'));
    await ended('N', mark);
    for (let i = 0; i < COUNT; ++i) {
      mark = events.length;
      console.log('NAV BEGIN ' + i);
      nf.loadUrl('N', 'file:///bench.html?' + i);
      await ended('N', mark);
      console.log('NAV END ' + i);
    }
    nf.destroy('N');
    await fileThere('closed-N');
    for (let i = 0; i < COUNT; ++i) {
      mark = events.length;
      console.log('CYCLE BEGIN ' + i);
      nf.create(element('F' + i, 'file:///bench.html'));
      await ended('F' + i, mark);
      console.log('CYCLE LOADED ' + i);
      nf.destroy('F' + i);
      await fileThere('closed-' + i);
    }
    console.log('BENCH DONE');
  })();
</script></body></html>)";

constexpr char kFramePage[] =
    "<!doctype html><html><body style=\"margin:0;background:#a03030\"><p>frame</p></body></html>";

// Reads the log as it grows and notes when each line first arrived.
class LogWatch {
 public:
  explicit LogWatch(fs::path path) : path_(std::move(path)) {}
  // Reads what is new; the arrival time of each new line is now.
  void poll() {
    std::ifstream in(path_);
    in.seekg(offset_);
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    offset_ += static_cast<std::streamoff>(chunk.size());
    partial_ += chunk;
    size_t end;
    const auto now = Clock::now();
    while ((end = partial_.find('\n')) != std::string::npos) {
      lines_.push_back({partial_.substr(0, end), now});
      partial_.erase(0, end + 1);
    }
  }
  // Waits (up to 60 s) for a line, from line `from` on, that holds `text`; its index, or -1.
  long waitFor(const std::string& text, size_t from = 0) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
      poll();
      for (size_t i = from; i < lines_.size(); ++i) {
        if (lines_[i].text.find(text) != std::string::npos)
          return static_cast<long>(i);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
  }
  Clock::time_point at(long index) const { return lines_[static_cast<size_t>(index)].time; }
  size_t size() const { return lines_.size(); }

 private:
  struct Line {
    std::string text;
    Clock::time_point time;
  };
  fs::path path_;
  std::streamoff offset_ = 0;
  std::string partial_;
  std::vector<Line> lines_;
};

double ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

int main() {
  fs::path work = bench::makeWorkFolder("bench-nativeframe");
  fs::path folder = work / "player";
  fs::create_directories(folder);
  fs::path program = bench::preparePlayerFolder(folder);
  fs::path pages = folder / "tests" / "cef-api" / "test";
  fs::create_directories(pages);
  std::string page = kPage;
  page.replace(page.find("COUNT"), 5, std::to_string(kCycles));
  page.replace(page.find("COUNT"), 5, std::to_string(kCycles));
  std::ofstream(pages / "bench.html") << page;
  fs::path campaigns = bench::campaignsFolder(work, kInstance);
  fs::create_directories(campaigns);
  std::ofstream(campaigns / "bench.html") << kFramePage;

  bench::Child player =
      bench::spawn({program.string(), std::string("--instance=") + kInstance, "--test-mode",
                    "--debug", "--test-url=https://player/test/bench.html"},
                   work / "player.log");
  if (player.pid < 0) {
    std::printf("the player did not start\n");
    return 1;
  }
  LogWatch log(work / "player.log");
  const char* closedLine = "[WebPlayerClient] OnBeforeClose - Browser ID:";
  std::vector<double> navigations;
  std::vector<double> cycles;
  std::vector<double> loads;   // create to "loadend"
  std::vector<double> closes;  // destroy to the browser's close
  long rss10 = 0, rss100 = 0;
  int processes10 = 0, processes100 = 0;
  bool complete = true;
  // Each search starts after the line found before, so "NAV BEGIN 1" finds its own line
  // and not a later "NAV BEGIN 10".
  size_t cursor = 0;
  auto next = [&](const std::string& text) {
    long found = log.waitFor(text, cursor);
    if (found >= 0)
      cursor = static_cast<size_t>(found) + 1;
    return found;
  };
  for (int i = 0; i < kCycles && complete; ++i) {
    long begin = next("[Console] NAV BEGIN " + std::to_string(i));
    long end = begin < 0 ? -1 : next("[Console] NAV END " + std::to_string(i));
    if (end < 0) {
      complete = false;
      break;
    }
    navigations.push_back(ms(log.at(begin), log.at(end)));
  }
  if (complete) {
    complete = next(closedLine) >= 0;
    std::ofstream(pages / "closed-N") << "closed";
  }
  // The web processes besides the spares, once the closed frame's has ended (or 3 s on).
  auto frameProcesses = [&] {
    int count = 0;
    bench::waitUntil(
        [&] {
          count = bench::webProcesses(player.pid, bench::spareProcesses(work / "player.log"));
          return count <= 1;
        },
        3);
    return count;
  };
  for (int i = 0; i < kCycles && complete; ++i) {
    long begin = next("[Console] CYCLE BEGIN " + std::to_string(i));
    long loaded = begin < 0 ? -1 : next("[Console] CYCLE LOADED " + std::to_string(i));
    long closed = loaded < 0 ? -1 : next(closedLine);
    if (closed < 0) {
      complete = false;
      break;
    }
    loads.push_back(ms(log.at(begin), log.at(loaded)));
    closes.push_back(ms(log.at(loaded), log.at(closed)));
    cycles.push_back(ms(log.at(begin), log.at(closed)));
    if (i == 9) {
      rss10 = bench::statusKb(player.pid, "VmRSS:");
      processes10 = frameProcesses();
    }
    if (i == kCycles - 1) {
      rss100 = bench::statusKb(player.pid, "VmRSS:");
      processes100 = frameProcesses();
    }
    std::ofstream(pages / ("closed-" + std::to_string(i))) << "closed";
  }
  bench::stop(player, 3000);
  bench::endAccessibilityBuses(work);
  if (!complete) {
    std::printf("the run did not complete (%zu navigations, %zu cycles); log: %s\n",
                navigations.size(), cycles.size(), (work / "player.log").c_str());
    return 1;
  }
  const double navigation = bench::median(navigations);
  const double cycle = bench::median(cycles);
  std::printf("median navigation: %.1f ms, median create-load-close cycle: %.1f ms\n", navigation,
              cycle);
  std::printf("of which create to loadend: %.1f ms, destroy to closed: %.1f ms\n",
              bench::median(loads), bench::median(closes));
  std::printf("median cycle at most 10 times the median navigation (%.1f x): %s\n",
              cycle / navigation, cycle <= 10 * navigation ? "met" : "NOT met");
  std::printf("browser RSS after cycle 10: %ld kB, after cycle 100: %ld kB\n", rss10, rss100);
  std::printf("RSS after 100 cycles within 32 MiB of cycle 10 (%+.1f MiB): %s\n",
              (rss100 - rss10) / 1024.0, rss100 - rss10 <= 32 * 1024 ? "met" : "NOT met");
  std::printf("web processes besides the spares after cycle 10: %d, after cycle 100: %d\n",
              processes10, processes100);
  std::printf("no more web processes after 100 cycles than after 10: %s\n",
              processes100 <= processes10 ? "met" : "NOT met");
  fs::remove_all(work);
  return 0;
}
