// Native-frame churn benchmark in the real player (test mode, its own HOME): the page
// creates a small frame, waits for its "loadend" and destroys it, 1,000 times, each
// cycle ending when the player's log says the frame's browser closed. Beside it a second
// player of another instance shows a page without frames for the same time. Both pages
// first fill the log history (50,000 lines, bounded), as some hours of playing do, so
// that the growth counts what frames leave behind. Targets: the churning player's
// browser process grows by less than 4 MiB from cycle 50 to the end, and its web
// processes come back to their number before the first frame, besides the spare frame
// processes that the player keeps ready (its log names them as they get ready and are
// taken); the idle player's growth
// over the same time is printed next to it, and the churning player's over the second
// half alone. The players run with "--debug", which adds the engine's lines to their logs.
// Needs an X display; run by hand: build/bench/nativeframe/bench_nativeframe_churn
// [--cycles=N].
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "support/bench_process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kChurnInstance[] = "8";
constexpr char kIdleInstance[] = "6";
constexpr int kWarmup = 50;
constexpr long kTargetKb = 4 * 1024;

// Logs lines of a usual length until the log history is full.
#define FILL_HISTORY                \
  "for (let i = 0; i < 50000; ++i)" \
  "  console.log('HISTORY ' + i + ' ' + 'line of the kind a playing page writes, more or less');"

constexpr char kChurnPage[] = R"(<!doctype html>
<html><body style="margin:0;background:#202020"><script>
  )" FILL_HISTORY R"(
  const events = [];
  const element = (id) => ({id, _src: 'file:///bench.html',
    _geometry: {x: 10, y: 10, width: 200, height: 120},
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
  (async () => {
    console.log('CHURN READY');
    await fileThere('go');
    const nf = cef.nativeFrame;
    for (let i = 0; i < COUNT; ++i) {
      const mark = events.length;
      nf.create(element('F' + i));
      await until(() => events.indexOf('F' + i + ' loadend', mark) >= 0);
      nf.destroy('F' + i);
      console.log('CYCLE DESTROYED ' + i);
      await fileThere('closed-' + i);
    }
    console.log('CHURN DONE');
  })();
</script></body></html>)";

constexpr char kIdlePage[] = R"(<!doctype html>
<html><body style="margin:0;background:#202020"><script>
  )" FILL_HISTORY R"(
  console.log('IDLE READY');
</script></body></html>)";

constexpr char kFramePage[] =
    "<!doctype html><html><body style=\"margin:0;background:#a03030\"><p>frame</p></body></html>";

// Counts the lines of a growing log that hold a text.
class LineCounter {
 public:
  LineCounter(fs::path path, std::string text) : path_(std::move(path)), text_(std::move(text)) {}
  // Reads what is new; the number of complete lines seen so far that hold the text.
  size_t poll() {
    std::ifstream in(path_);
    in.seekg(offset_);
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    offset_ += static_cast<std::streamoff>(chunk.size());
    partial_ += chunk;
    size_t start = 0;
    size_t end;
    while ((end = partial_.find('\n', start)) != std::string::npos) {
      if (std::string_view(partial_).substr(start, end - start).find(text_) != std::string::npos)
        ++count_;
      start = end + 1;
    }
    partial_.erase(0, start);
    return count_;
  }

 private:
  fs::path path_;
  std::string text_;
  std::streamoff offset_ = 0;
  std::string partial_;
  size_t count_ = 0;
};

// The player program linked into `folder` (its path in `program`) with `page` as its
// test page "bench.html"; the pages folder.
fs::path preparePlayer(const fs::path& folder, const std::string& page, fs::path& program) {
  fs::create_directories(folder);
  program = bench::preparePlayerFolder(folder);
  fs::path pages = folder / "tests" / "cef-api" / "test";
  fs::create_directories(pages);
  std::ofstream(pages / "bench.html") << page;
  return pages;
}

double mib(long kb) {
  return kb / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  int cycles = 1000;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--cycles=", 9) == 0)
      cycles = std::max(kWarmup + 1, std::atoi(argv[i] + 9));
  }
  fs::path work = bench::makeWorkFolder("bench-nativeframe-churn");
  std::string churnPage = kChurnPage;
  churnPage.replace(churnPage.find("COUNT"), 5, std::to_string(cycles));
  fs::path churnProgram, idleProgram;
  fs::path pages = preparePlayer(work / "churn", churnPage, churnProgram);
  preparePlayer(work / "idle", kIdlePage, idleProgram);
  fs::path campaigns = bench::campaignsFolder(work, kChurnInstance);
  fs::create_directories(campaigns);
  std::ofstream(campaigns / "bench.html") << kFramePage;

  bench::Child churn =
      bench::spawn({churnProgram.string(), std::string("--instance=") + kChurnInstance,
                    "--test-mode", "--debug", "--test-url=https://player/test/bench.html"},
                   work / "churn.log");
  bench::Child idle =
      bench::spawn({idleProgram.string(), std::string("--instance=") + kIdleInstance, "--test-mode",
                    "--debug", "--test-url=https://player/test/bench.html"},
                   work / "idle.log");
  auto stopAll = [&] {
    bench::stop(churn, 3000);
    bench::stop(idle, 3000);
    bench::endAccessibilityBuses(work);
  };
  if (churn.pid < 0 || idle.pid < 0) {
    std::printf("a player did not start\n");
    stopAll();
    return 1;
  }
  const bool ready = bench::waitUntil(
      [&] {
        return bench::readAll(churn.log).find("[Console] CHURN READY") != std::string::npos &&
               bench::readAll(idle.log).find("[Console] IDLE READY") != std::string::npos;
      },
      60);
  // Both pages have settled before the count of web processes is taken.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const int processesBefore = bench::webProcesses(churn.pid);
  std::ofstream(pages / "go") << "go";

  LineCounter closed(churn.log, "[WebPlayerClient] OnBeforeClose - Browser ID:");
  long churnWarm = 0, idleWarm = 0, churnHalf = 0;
  const int half = cycles / 2;
  Clock::time_point warmAt{};
  bool complete = ready;
  for (int i = 0; i < cycles && complete; ++i) {
    complete = bench::waitUntil([&] { return closed.poll() >= static_cast<size_t>(i) + 1; }, 60);
    if (i + 1 == kWarmup) {
      churnWarm = bench::statusKb(churn.pid, "VmRSS:");
      idleWarm = bench::statusKb(idle.pid, "VmRSS:");
      warmAt = Clock::now();
    }
    if (i + 1 == half)
      churnHalf = bench::statusKb(churn.pid, "VmRSS:");
    std::ofstream(pages / ("closed-" + std::to_string(i))) << "closed";
  }
  // The last frame's web process has gone and the next spare is ready (or the wait ends).
  std::set<pid_t> kept;
  if (complete) {
    bench::waitUntil(
        [&] {
          kept = bench::spareProcesses(churn.log);
          return !kept.empty() && bench::webProcesses(churn.pid, kept) <= processesBefore;
        },
        30);
  }
  const int processesAfter = bench::webProcesses(churn.pid, kept);
  const long churnEnd = bench::statusKb(churn.pid, "VmRSS:");
  const long idleEnd = bench::statusKb(idle.pid, "VmRSS:");
  const double minutes = std::chrono::duration<double>(Clock::now() - warmAt).count() / 60.0;
  stopAll();
  if (!complete) {
    std::printf("the run did not complete; log: %s\n", churn.log.c_str());
    return 1;
  }
  const long growth = churnEnd - churnWarm;
  std::printf("frames created and destroyed: %d (%.1f minutes from cycle %d to the end)\n", cycles,
              minutes, kWarmup);
  std::printf("churning player's browser RSS: %.1f MiB after cycle %d, %.1f MiB at the end\n",
              mib(churnWarm), kWarmup, mib(churnEnd));
  std::printf("of which from cycle %d to the end: %+.1f MiB (%.1f kB a frame)\n", half,
              mib(churnEnd - churnHalf),
              static_cast<double>(churnEnd - churnHalf) / (cycles - half));
  std::printf("idle player's browser RSS over the same time: %.1f MiB to %.1f MiB (%+.1f MiB)\n",
              mib(idleWarm), mib(idleEnd), mib(idleEnd - idleWarm));
  std::printf("browser process grows by less than 4 MiB after cycle %d (%+.1f MiB): %s\n", kWarmup,
              mib(growth), growth < kTargetKb ? "met" : "NOT met");
  std::printf(
      "web processes before the first frame: %d, after the last one closed: %d and %zu spare\n",
      processesBefore, processesAfter, kept.size());
  std::printf("web processes return to their number before the first frame: %s\n",
              processesAfter == processesBefore ? "met" : "NOT met");
  // The logs stay for a target not met.
  if (growth < kTargetKb && processesAfter == processesBefore)
    fs::remove_all(work);
  else
    std::printf("logs: %s\n", work.c_str());
  return 0;
}
