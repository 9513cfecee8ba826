// Throughput of a serial port (SerialPortManager, mode "binary", 64-byte reads and a log
// line per read) over a pseudo-terminal set to 115200 8N1, with the bytes checked intact:
// fed at the line's own pace (11520 B/s) for 10 s beside cat, and 8 MiB unthrottled
// beside dd bs=64 (cat's pace printed too). The feed goes into the master side; the time
// runs from the first byte written to the last byte received. Then, in the real player
// (needs an X display), the web process's memory and the page's timers while 50 MB flood
// its port in each read mode.
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/thread_registry.h"
#include "platform/serial_device_list.h"
#include "player/renderer/serial_port_manager.h"
#include "support/bench_process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using bench::logLine;

// Three kinds of run share one scheme: feed writes into the master side of a Pty and a reader
// takes the bytes from the slave side. runPort reads with the port manager in this process,
// runTool with a spawned cat or dd, and runFloods with the page of a spawned player. The first two
// return a Run, which main turns into ratios of port speed to tool speed; a flood is judged by
// memory growth and timer gaps. With its start and stop bits an 8N1 byte takes 10 bits, so 115200
// / 10 = 11520 B/s.
constexpr size_t kPacedRate = 11520;  // bytes per second of 115200 8N1
constexpr int kPacedSeconds = 10;
constexpr size_t kBulkSize = 8u << 20;
constexpr double kPacedTarget = 0.95;
constexpr double kBulkTarget = 0.25;
constexpr size_t kFloodSize = 50'000'000;
constexpr long kFloodTargetKb = 128 * 1024;
constexpr long kFloodGapTargetMs = 1000;
// Growth of 2 GiB, sixteen times the target, ends the feed of a mode early.
constexpr long kFloodAbortKb = 2048 * 1024;

// main points this at a copy of the original standard output before it redirects that to the log
// file, so results have to go through report; a plain printf would land in the log.
int results_fd = STDOUT_FILENO;

__attribute__((format(printf, 1, 2))) void report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vdprintf(results_fd, format, args);
  va_end(args);
}

// Owns both descriptors of a raw pseudo-terminal until it is destroyed. If none can be opened, the
// whole program ends with status 2.
struct Pty {
  int master = -1;
  int slave = -1;
  std::string path;
  Pty() {
    char name[128] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
      perror("openpty");
      exit(2);
    }
    path = name;
    termios raw{};
    tcgetattr(slave, &raw);
    // Raw mode turns off echo, newline translation and control characters; without it random bytes
    // such as 0x03 or 0x0d would be acted on or changed and the intact check would fail. The speed
    // does not slow a pseudo-terminal down, so feed does the pacing.
    cfmakeraw(&raw);
    cfsetspeed(&raw, B115200);
    tcsetattr(slave, TCSANOW, &raw);
    // On a full line, write in feed then returns an error at once instead of blocking.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    // Keeps the slave out of spawned tools: an inherited copy would make hasOpen answer true
    // before the tool had opened the line itself.
    fcntl(slave, F_SETFD, FD_CLOEXEC);
  }
  ~Pty() {
    close(master);
    close(slave);
  }
};

// Writes `data` into the master: at `rate` bytes per second, or as fast as it goes (0).
void feed(int master, const std::string& data, size_t rate, Clock::time_point start) {
  size_t sent = 0;
  while (sent < data.size()) {
    size_t due = data.size();
    if (rate) {
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      // The amount due counts from start, not from the last write, so a late wake-up is caught up.
      // The + 1 makes the first byte due at time 0. After 5 ms, 0.005 * 11520 = 57.6 gives 57 + 1
      // = 58 bytes.
      due = std::min(data.size(), static_cast<size_t>(elapsed * static_cast<double>(rate)) + 1);
    }
    if (due > sent) {
      const ssize_t n = write(master, data.data() + sent, due - sent);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
    }
    // Reached when nothing is due yet or the write took nothing: a paced feed naps, an unthrottled
    // one waits up to 100 ms for room.
    pollfd p = {master, POLLOUT, 0};
    if (rate)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    else
      poll(&p, 1, 100);
  }
}

std::string pattern(size_t size) {
  std::mt19937 random(7);
  std::string data(size, '\0');
  for (char& c : data)
    c = static_cast<char>(random() & 0xff);
  return data;
}

struct Run {
  double seconds = 0;
  bool intact = false;
};

// A port that did not open or a tool that timed out leaves a time of 0, which counts as 0 B/s
// instead of being divided by.
double rate(const Run& run, size_t size) {
  return run.seconds > 0 ? static_cast<double>(size) / run.seconds : 0;
}

Run runPort(const fs::path& ports, const std::string& data, size_t pace) {
  Pty pty;
  // A second call finds the link of the first, and create_symlink fails on an existing name. This
  // removes the link, not the device.
  fs::remove(ports / "bench0");
  fs::create_symlink(pty.path, ports / "bench0");
  std::string received;
  received.reserve(data.size());
  Clock::time_point last;
  // Declared after received and last, which its callback writes by reference, so it is destroyed
  // before them.
  SerialPortManager manager(
      [&](const std::string&, const std::string& hex) {
        std::vector<uint8_t> bytes;
        SerialPort::hexToBytes(hex, bytes);
        received.append(bytes.begin(), bytes.end());
        last = Clock::now();
      },
      [](const std::string& port, const std::string& code) {
        fprintf(stderr, "serial error %s %s\n", port.c_str(), code.c_str());
      });
  Run run;
  if (!manager.open("bench0", 115200, "8N1", "none", "", "binary"))
    return run;
  const Clock::time_point start = Clock::now();
  // cref spares a copy of the data, and the join below keeps the reference valid. Pacing and
  // measured time share the same start.
  std::thread feeder(feed, pty.master, std::cref(data), pace, start);
  const Clock::time_point limit = start + std::chrono::seconds(300);
  while (received.size() < data.size() && Clock::now() < limit)
    g_main_context_iteration(nullptr, TRUE);
  feeder.join();
  run.seconds = std::chrono::duration<double>(last - start).count();
  run.intact = received == data;
  manager.close("bench0");
  return run;
}

struct Flood {
  long growthKb = 0;  // the largest growth of the web process's resident memory
  size_t received = 0;
  long gapMs = 0;        // the longest gap between the page's timer ticks
  bool aborted = false;  // the growth passed kFloodAbortKb and the feed stopped
  bool done = false;
};

pid_t webProcessOf(pid_t player) {
  for (const auto& [pid, info] : bench::processes()) {
    // Linux keeps only 15 characters of a process name, so the last letter of WebKitWebProcess is
    // missing.
    if (info.parent == player && info.name.rfind("WebKitWebProces", 0) == 0)
      return pid;
  }
  return -1;
}

// 50 MB of 64-byte lines into the port of the player's page in each read mode, as fast as
// the line takes them; the web process's resident memory is sampled every 20 ms.
std::vector<std::pair<std::string, Flood>> runFloods(const fs::path& work, const fs::path& ports) {
  std::vector<std::pair<std::string, Flood>> floods;
  const fs::path program = bench::preparePlayerFolder(work / "player");
  fs::copy_file(VELKOR_BENCH_FLOOD_PAGE,
                program.parent_path() / "html" / "bench-serial-flood.html");
  Pty pty;
  fs::remove(ports / "flood0");
  fs::create_symlink(pty.path, ports / "flood0");
  bench::Child player = bench::spawn({program.string(), "--instance=7", "--test-mode",
                                      "--test-url=https://player/bench-serial-flood.html"},
                                     work / "player.log");
  std::string chunk;
  // Each line is 63 equal letters and a newline, 64 bytes, with the letter moving from a to z and
  // round again; 16384 lines make exactly 1 MiB.
  while (chunk.size() < (1u << 20))
    chunk += std::string(63, static_cast<char>('a' + chunk.size() / 64 % 26)) + "\n";
  for (const std::string mode : {"char", "line", "binary"}) {
    Flood flood;
    if (!bench::waitUntil([&] { return logLine(player, "velkor-flood-ready " + mode).has_value(); },
                          120)) {
      // The default Flood has done false, so main reports this mode as not met; the modes after it
      // are not tried.
      floods.emplace_back(mode, flood);
      break;
    }
    const pid_t web = webProcessOf(player.pid);
    // Taken once the page is ready for this mode, so memory already held from loading or from
    // earlier modes is not counted.
    const long before = bench::statusKb(web, "VmRSS:");
    std::atomic<long> growth{0};
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
      while (sampling) {
        // Keeps the peak, even if memory falls again. Only this thread writes growth, so the
        // separate load and store lose no update.
        growth = std::max(growth.load(), bench::statusKb(web, "VmRSS:") - before);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    // 47 full chunks and a last one of 716928 bytes make 50,000,000, which is 781250 whole lines.
    // Growth is checked between chunks, not within one.
    for (size_t sent = 0; sent < kFloodSize && growth < kFloodAbortKb; sent += chunk.size())
      feed(pty.master, chunk.substr(0, std::min(chunk.size(), kFloodSize - sent)), 0, Clock::now());
    // Read before the wait below, because growth can still rise there after the feed has ended.
    flood.aborted = growth >= kFloodAbortKb;
    std::optional<std::string> done;
    bench::waitUntil(
        [&] { return (done = logLine(player, "velkor-flood-done " + mode)).has_value(); }, 600);
    // Sampling runs on until the page is done, so the peak includes the time after the last write.
    // The join has to come before growth leaves scope.
    sampling = false;
    sampler.join();
    flood.growthKb = growth;
    if (done) {
      flood.done = true;
      unsigned long long received = 0;
      long gap = 0;
      // Text such as " 50000000 35" gives 50000000 bytes and a 35 ms gap. If nothing can be
      // parsed, received stays 0 and main counts the mode as not met.
      std::sscanf(done->c_str(), " %llu %ld", &received, &gap);
      flood.received = received;
      flood.gapMs = gap;
    }
    floods.emplace_back(mode, flood);
    if (!done)
      break;
  }
  bench::stop(player, 3000);
  bench::endAccessibilityBuses(work);
  return floods;
}

// True once `pid` has `path` open.
bool hasOpen(pid_t pid, const std::string& path) {
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code e;
    // A descriptor closed since the listing gives an empty path, which does not match.
    if (fs::read_symlink(fd.path(), e) == path)
      return true;
  }
  return false;
}

// `args` (with "@" and "if=@" naming the slave, "of=@" naming `out`) reads the line into
// `out`.
Run runTool(std::vector<std::string> args,
            const fs::path& out,
            const std::string& data,
            size_t pace) {
  Pty pty;
  for (std::string& a : args) {
    if (a == "@")
      a = pty.path;
    else if (a == "if=@")
      a = "if=" + pty.path;
    else if (a == "of=@")
      a = "of=" + out.string();
  }
  // cat writes to its standard output, which therefore becomes the result file; dd opens the file
  // itself and its output goes to a log beside it.
  const bool toFile = args[0] == "cat";
  bench::Child child = bench::spawn(args, toFile ? out : fs::path(out.string() + ".log"));
  Run run;
  // Waits up to about 5 s for the tool to open the line, so that its start-up is not part of the
  // measured time.
  for (int i = 0; i < 5000 && !hasOpen(child.pid, pty.path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const Clock::time_point start = Clock::now();
  std::thread feeder(feed, pty.master, std::cref(data), pace, start);
  Clock::time_point last = start;
  const Clock::time_point limit = start + std::chrono::seconds(300);
  std::error_code error;
  while (Clock::now() < limit) {
    const auto size = fs::file_size(out, error);
    // The file may not exist yet, and file_size then returns the largest value, which would pass
    // the size test without the error check.
    if (!error && size >= data.size()) {
      last = Clock::now();
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  feeder.join();
  // The master is still open, so the tool sees no end of input and would not exit by itself.
  bench::stop(child);
  run.seconds = std::chrono::duration<double>(last - start).count();
  run.intact = bench::readAll(out) == data;
  return run;
}

void line(const char* what, const Run& run, size_t size) {
  report("%-34s %8.3f s  %12.0f B/s  %s\n", what, run.seconds, rate(run, size),
         run.intact ? "intact" : "NOT intact");
}

}  // namespace

int main() {
  const fs::path work = bench::makeWorkFolder("serial");
  const fs::path ports = work / "ports";
  fs::create_directories(ports);
  setenv(platform::kSerialPortDirVariable, ports.c_str(), 1);
  engine::bindThread(TID_RENDERER, g_main_context_default());

  // The port's log lines go to a file, as the player's would; the results to the terminal.
  results_fd = dup(STDOUT_FILENO);
  const int log = open((work / "port.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(log, STDOUT_FILENO);
  close(log);

  const std::string paced = pattern(kPacedRate * kPacedSeconds);
  const std::string bulk = pattern(kBulkSize);
  report("serial port over a pseudo-terminal at 115200 8N1, mode \"binary\"\n");
  const Run portPaced = runPort(ports, paced, kPacedRate);
  const Run catPaced = runTool({"cat", "@"}, work / "cat-paced", paced, kPacedRate);
  line("paced 11520 B/s, port", portPaced, paced.size());
  line("paced 11520 B/s, cat", catPaced, paced.size());
  const Run portBulk = runPort(ports, bulk, 0);
  // With fullblock, dd collects 64 bytes before each write. 8 MiB is 131072 such blocks, so no
  // partial block is left waiting for more input.
  const Run ddBulk = runTool({"dd", "if=@", "of=@", "bs=64", "iflag=fullblock", "status=none"},
                             work / "dd-bulk", bulk, 0);
  const Run catBulk = runTool({"cat", "@"}, work / "cat-bulk", bulk, 0);
  line("8 MiB unthrottled, port", portBulk, bulk.size());
  line("8 MiB unthrottled, dd bs=64", ddBulk, bulk.size());
  line("8 MiB unthrottled, cat", catBulk, bulk.size());

  const double pacedRatio = rate(portPaced, paced.size()) / rate(catPaced, paced.size());
  const double bulkRatio = rate(portBulk, bulk.size()) / rate(ddBulk, bulk.size());
  // The intact checks also guard the ratio: a tool that failed with a rate of 0 would otherwise
  // make it infinite and pass.
  const bool pacedMet = portPaced.intact && catPaced.intact && pacedRatio >= kPacedTarget;
  const bool bulkMet = portBulk.intact && ddBulk.intact && bulkRatio >= kBulkTarget;
  report("paced: port / cat = %.3f (target >= %.2f, bytes intact): %s\n", pacedRatio, kPacedTarget,
         pacedMet ? "met" : "NOT met");
  report("unthrottled: port / dd bs=64 = %.3f (target >= %.2f, bytes intact): %s\n", bulkRatio,
         kBulkTarget, bulkMet ? "met" : "NOT met");

  bool floodMet = false;
  if (getenv("DISPLAY")) {
    floodMet = true;
    const auto floods = runFloods(work, ports);
    for (const auto& [mode, flood] : floods) {
      const bool met = flood.done && !flood.aborted && flood.received > 0 &&
                       flood.growthKb < kFloodTargetKb && flood.gapMs < kFloodGapTargetMs;
      floodMet = floodMet && met;
      report(
          "flood of 50 MB into the player's page in mode \"%s\": %zu bytes delivered, web "
          "process grew by %ld kB%s, longest timer gap %ld ms (target < %ld kB, < %ld ms): "
          "%s\n",
          mode.c_str(), flood.received, flood.growthKb,
          flood.aborted ? " (feed stopped early)" : "", flood.gapMs, kFloodTargetKb,
          kFloodGapTargetMs, met ? "met" : "NOT met");
    }
    // runFloods stops at the first mode that fails to finish, so fewer than three results mean
    // that some modes never ran.
    floodMet = floodMet && floods.size() == 3;
  } else {
    report("flood of 50 MB into the player's page: needs an X display (DISPLAY): NOT met\n");
  }
  engine::unbindThread(TID_RENDERER);
  std::error_code error;
  fs::remove_all(work, error);
  // Without a display floodMet stays false, so the exit status is 1 even when both throughput
  // targets are met.
  return pacedMet && bulkMet && floodMet ? 0 : 1;
}
