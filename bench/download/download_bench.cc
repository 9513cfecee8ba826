// Download benchmark: the real player in test mode downloads one file (1 GiB unless
// --mib says otherwise) with "size" and "sha" through cef.net.download from
// `python3 -m http.server` on loopback, next to `curl -o` of the same file followed by
// `sync` of it (both end on disk), alternating, best of 3 each. It prints both
// throughputs and the peak RSS growth (VmHWM against VmRSS just before the download)
// of the player's browser process and of its page's web process. Needs an X display;
// run by hand: build/bench/download/bench_download [--mib=1024].
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/bench_process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using bench::logLine;
using bench::waitUntil;

constexpr char kInstance[] = "8";
constexpr char kPage[] = "bench-download.html";
constexpr int kRounds = 3;

// The page's web process: the WebKit web process below the player.
pid_t webProcessOf(pid_t player) {
  for (const auto& [pid, info] : bench::processes()) {
    if (info.parent == player && info.name.rfind("WebKitWebProces", 0) == 0)
      return pid;
  }
  return -1;
}

// Sets the process's peak RSS back to its RSS now.
void resetPeak(pid_t pid) {
  std::ofstream(fs::path("/proc") / std::to_string(pid) / "clear_refs") << "5";
}

struct PlayerRound {
  bool ok = false;
  double seconds = 0;
  double browserGrowthMiB = 0;
  double webGrowthMiB = 0;
};

PlayerRound playerRound(const fs::path& work,
                        const fs::path& program,
                        const std::string& url,
                        uintmax_t size,
                        const std::string& sha) {
  PlayerRound round;
  const fs::path go = program.parent_path() / "html" / "go";
  fs::remove(go);
  const fs::path destination = bench::campaignsFolder(work, kInstance) / "bench" / "big.bin";
  fs::remove(destination);
  const std::string pageUrl = std::string("https://player/") + kPage + "?url=" + url +
                              "&path=bench/big.bin&size=" + std::to_string(size) + "&sha=" + sha;
  bench::Child player = bench::spawn({program.string(), std::string("--instance=") + kInstance,
                                      "--test-mode", "--test-url=" + pageUrl},
                                     work / "player.log");
  const bool ready =
      player.pid > 0 &&
      waitUntil([&] { return logLine(player, "[Console] velkor-bench-ready").has_value(); }, 90);
  const pid_t web = ready ? webProcessOf(player.pid) : -1;
  if (web <= 0) {
    std::fprintf(stderr, "bench_download: the player's page did not start (log: %s)\n",
                 player.log.c_str());
    bench::stop(player);
    return round;
  }
  const long browserBefore = bench::statusKb(player.pid, "VmRSS:");
  const long webBefore = bench::statusKb(web, "VmRSS:");
  resetPeak(player.pid);
  resetPeak(web);
  std::ofstream(go) << "go";
  std::optional<std::string> done;
  waitUntil([&] { return (done = logLine(player, "[Console] velkor-bench-done ")).has_value(); },
            1800);
  const long browserPeak = bench::statusKb(player.pid, "VmHWM:");
  const long webPeak = bench::statusKb(web, "VmHWM:");
  bench::stop(player, 3000);
  bench::endAccessibilityBuses(work);
  std::error_code error;
  const uintmax_t written = fs::file_size(destination, error);
  if (!done || done->find(" 200 ") == std::string::npos || error || written != size) {
    std::fprintf(stderr, "bench_download: the player's download failed: %s (log: %s)\n",
                 done ? done->c_str() : "no result", player.log.c_str());
    return round;
  }
  fs::remove(destination);
  round.ok = true;
  round.seconds = std::atof(done->c_str()) / 1000.0;
  round.browserGrowthMiB = static_cast<double>(browserPeak - browserBefore) / 1024.0;
  round.webGrowthMiB = static_cast<double>(webPeak - webBefore) / 1024.0;
  return round;
}

std::optional<double> curlRound(const fs::path& work, const std::string& url, uintmax_t size) {
  const fs::path out = work / "curl.bin";
  fs::remove(out);
  const auto start = Clock::now();
  bench::Child curl =
      bench::spawn({"curl", "-s", "-f", "-o", out.string(), url}, work / "curl.log");
  int status = -1;
  if (curl.pid > 0)
    waitpid(curl.pid, &status, 0);
  bench::Child sync = bench::spawn({"sync", out.string()}, work / "sync.log");
  int syncStatus = -1;
  if (sync.pid > 0)
    waitpid(sync.pid, &syncStatus, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::error_code error;
  const bool ok = status == 0 && syncStatus == 0 && fs::file_size(out, error) == size && !error;
  fs::remove(out);
  if (!ok) {
    std::fprintf(stderr, "bench_download: curl failed (log: %s)\n", (work / "curl.log").c_str());
    return std::nullopt;
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  long mib = 1024;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--mib=", 0) == 0 && std::atol(arg.c_str() + 6) > 0) {
      mib = std::atol(arg.c_str() + 6);
    } else {
      std::fprintf(stderr, "usage: bench_download [--mib=N]  (N > 0, default 1024)\n");
      return 2;
    }
  }
  if (!getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_download: needs an X display (DISPLAY)\n");
    return 1;
  }
  const fs::path work = bench::makeWorkFolder("download");
  const fs::path served = work / "served";
  fs::create_directories(served);
  const uintmax_t size = static_cast<uintmax_t>(mib) << 20;
  const std::string make =
      "head -c " + std::to_string(size) + " /dev/urandom > '" + (served / "big.bin").string() + "'";
  FILE* digest = nullptr;
  char sha[64] = {};
  if (std::system(make.c_str()) != 0 ||
      !(digest = popen(("sha1sum '" + (served / "big.bin").string() + "'").c_str(), "r")) ||
      std::fscanf(digest, "%40s", sha) != 1) {
    std::fprintf(stderr, "bench_download: cannot make the served file in %s\n", work.c_str());
    if (digest)
      pclose(digest);
    return 1;
  }
  pclose(digest);

  const fs::path program = bench::preparePlayerFolder(work / "player");
  fs::copy_file(VELKOR_BENCH_PAGE, program.parent_path() / "html" / kPage);
  const int port = bench::freePort();
  bench::Child server = bench::spawn({"python3", "-m", "http.server", std::to_string(port),
                                      "--bind", "127.0.0.1", "--directory", served.string()},
                                     work / "server.log");
  if (port <= 0 || !bench::waitForListener(port)) {
    std::fprintf(stderr, "bench_download: the HTTP server did not start\n");
    bench::stop(server);
    return 1;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/big.bin";

  double bestPlayer = 0, bestCurl = 0, browserGrowth = 0, webGrowth = 0;
  for (int round = 1; round <= kRounds; ++round) {
    std::optional<double> curl = curlRound(work, url, size);
    PlayerRound player = playerRound(work, program, url, size, sha);
    if (!curl || !player.ok) {
      bench::stop(server);
      return 1;
    }
    const double mb = static_cast<double>(size) / (1 << 20);
    std::printf(
        "round %d: curl + sync %.2f s (%.1f MiB/s); player %.2f s (%.1f MiB/s), peak RSS growth "
        "browser %.1f MiB, web %.1f MiB\n",
        round, *curl, mb / *curl, player.seconds, mb / player.seconds, player.browserGrowthMiB,
        player.webGrowthMiB);
    std::fflush(stdout);
    bestCurl = std::max(bestCurl, mb / *curl);
    bestPlayer = std::max(bestPlayer, mb / player.seconds);
    browserGrowth = std::max(browserGrowth, player.browserGrowthMiB);
    webGrowth = std::max(webGrowth, player.webGrowthMiB);
  }
  bench::stop(server);
  fs::remove_all(work);

  const double ratio = bestCurl > 0 ? bestPlayer / bestCurl : 0;
  std::printf(
      "throughput: player %.1f MiB/s, curl + sync %.1f MiB/s, ratio %.2f (target >= 0.8): %s\n",
      bestPlayer, bestCurl, ratio, ratio >= 0.8 ? "met" : "NOT met");
  std::printf("peak RSS growth of the browser process: %.1f MiB (target < 64 MiB): %s\n",
              browserGrowth, browserGrowth < 64 ? "met" : "NOT met");
  std::printf("peak RSS growth of the page's web process: %.1f MiB (target < 64 MiB): %s\n",
              webGrowth, webGrowth < 64 ? "met" : "NOT met");
  return 0;
}
