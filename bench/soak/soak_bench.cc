// Soak benchmark: the real player plays a campaigns loop of an H.264 clip, a VP9 clip,
// an HLS stream and a picture for a long time (30 minutes unless --minutes says
// otherwise), next to WebKit's MiniBrowser playing the same files from a loop page that
// releases each media element before it removes it (pause, no source, load). Every
// --interval seconds (30) it samples RSS, PSS and open descriptors of every process of
// both; at the end it prints each one's growth per hour after the first --warmup minutes
// (5) and the targets. Each program runs on an X server, a session bus, a HOME and XDG
// folders of its own. Run by hand: build/bench/soak/bench_soak [--minutes=12].
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_spawn.h"
#include "support/bench_process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kMiniBrowser[] = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
constexpr char kInstance[] = "4";

// Logs "LOOP change N" at each change of the item on screen, and moves a clip on whose
// time has stood still for 5 s as if it had ended (the engine now and then leaves a
// stream standing at one frame; without this one such clip would hold the loop).
constexpr char kProbe[] = R"(<script>
(function () {
  var changes = 0, last = null, time = -1, still = 0;
  new MutationObserver(function (records) {
    records.forEach(function (r) {
      if (r.target.classList.contains('front') && (r.oldValue || '').split(' ').indexOf('front') < 0)
        console.log('LOOP change ' + (++changes));
    });
  }).observe(document.body, {subtree: true, attributes: true, attributeFilter: ['class'],
                             attributeOldValue: true});
  setInterval(function () {
    var video = document.querySelector('.front video:not([hidden])');
    if (!video || video.paused || video.ended || video !== last || video.currentTime !== time) {
      last = video;
      time = video ? video.currentTime : -1;
      still = 0;
      return;
    }
    if (++still === 5) {
      console.log('LOOP nudge');
      video.dispatchEvent(new Event('ended'));
    }
  }, 1000);
})();
</script>
)";

// MiniBrowser's loop page: a new element for each item, shown once it plays (or has
// loaded), after which the one before is released and removed. ITEMS is replaced by the
// list of [kind, url].
constexpr char kLoopPage[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>loop</title>
<style>
html, body { margin: 0; width: 100%; height: 100%; overflow: hidden; background: #000; }
.stage { position: fixed; inset: 0; }
.stage.front { z-index: 1; }
.media { width: 100%; height: 100%; object-fit: contain; }
</style>
<script src="hls.js"></script>
<script>
// From files a request ends with status 0, and hls.js counts only 2xx as loaded.
(function () {
  var Native = window.XMLHttpRequest;
  var status = Object.getOwnPropertyDescriptor(Native.prototype, 'status').get;
  window.XMLHttpRequest = function () {
    var request = new Native();
    Object.defineProperty(request, 'status', {get: function () {
      var value = status.call(request);
      return value === 0 && request.readyState === 4 && request.response ? 200 : value;
    }});
    return request;
  };
})();
</script></head>
<body>
<script>
(function () {
  var items = ITEMS, position = -1, shown = null, shownHls = null, timer = null;
  function release(element, hls) {
    if (hls)
      hls.destroy();
    element.onload = element.onerror = element.onended = element.onplaying = null;
    if (element.pause)
      element.pause();
    element.removeAttribute('src');
    if (element.load)
      element.load();
    element.parentNode.remove();
  }
  function next() {
    clearTimeout(timer);
    position = (position + 1) % items.length;
    var kind = items[position][0], url = items[position][1];
    var stage = document.createElement('div');
    stage.className = 'stage';
    var element, hls = null, done = false;
    var reveal = function () {
      if (done)
        return;
      done = true;
      stage.className = 'stage front';
      if (shown)
        release(shown, shownHls);
      shown = element;
      shownHls = hls;
    };
    if (kind === 'image') {
      element = new Image();
      element.onload = function () { reveal(); timer = setTimeout(next, 10000); };
      element.onerror = function () { reveal(); timer = setTimeout(next, 500); };
    } else {
      element = document.createElement('video');
      element.muted = true;
      element.autoplay = true;
      element.onplaying = reveal;
      element.onended = next;
      element.onerror = function () { reveal(); timer = setTimeout(next, 500); };
    }
    element.className = 'media';
    stage.appendChild(element);
    document.body.appendChild(stage);
    if (kind === 'stream') {
      hls = new Hls();
      hls.on(Hls.Events.ERROR, function (event, data) {
        if (data && data.fatal) {
          reveal();
          timer = setTimeout(next, 500);
        }
      });
      hls.loadSource(url);
      hls.attachMedia(element);
      element.play().catch(function () {});
    } else {
      element.src = url;
    }
  }
  next();
})();
</script>
)";

struct Options {
  int minutes = 30;
  int interval = 30;
  int warmup = 5;
};

bool parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const char* name, int& out) {
      std::string prefix = std::string("--") + name + "=";
      if (arg.rfind(prefix, 0) != 0)
        return false;
      out = std::atoi(arg.c_str() + prefix.size());
      return true;
    };
    if (!value("minutes", options.minutes) && !value("interval", options.interval) &&
        !value("warmup", options.warmup)) {
      std::fprintf(stderr, "bench_soak: unknown option %s\n", arg.c_str());
      return false;
    }
  }
  if (options.minutes < 1 || options.interval < 1 || options.warmup < 0 ||
      options.warmup >= options.minutes) {
    std::fprintf(stderr,
                 "bench_soak: needs --minutes >= 1, --interval >= 1, 0 <= --warmup < --minutes\n");
    return false;
  }
  return true;
}

using bench::readAll;

// Starts `args` in a process group of its own with the NAME=VALUE entries of `env` over
// this environment, standard output and error into `log`.
pid_t spawn(const std::vector<std::string>& args,
            const std::vector<std::string>& env,
            const fs::path& log) {
  return bench::spawn(args, log, env).pid;
}

void stopGroup(pid_t pid) {
  bench::Child child{pid, {}};
  bench::stop(child, 2000);
}

// The role of a process of a program's tree: the program itself ("UI"), WebKit's
// network, web and GPU processes; anything else is not sampled.
std::string roleOf(pid_t pid, pid_t root, const std::string& name) {
  if (pid == root)
    return "UI";
  if (name.rfind("WebKitNetwork", 0) == 0)
    return "network";
  if (name.rfind("WebKitWebProces", 0) == 0)
    return "web";
  if (name.rfind("WebKitGPU", 0) == 0)
    return "GPU";
  return "";
}

long descriptors(pid_t pid) {
  std::error_code error;
  long count = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && it != end; it.increment(error))
    ++count;
  return count;
}

// One sample of one role: summed over its processes (a program may have several web
// processes).
struct Sample {
  double minutes = 0;
  long rssKb = 0;
  long pssKb = 0;
  long fds = 0;
  int count = 0;
};

using Samples = std::map<std::string, std::vector<Sample>>;

void sampleTree(pid_t root, double minutes, Samples& samples) {
  std::map<pid_t, bench::ProcessInfo> all = bench::processes();
  std::map<std::string, Sample> now;
  for (const auto& [pid, info] : all) {
    bool inTree = false;
    for (pid_t p = pid; p > 1 && all.count(p); p = all[p].parent) {
      if (p == root) {
        inTree = true;
        break;
      }
    }
    std::string role = inTree ? roleOf(pid, root, info.name) : "";
    if (role.empty())
      continue;
    Sample& s = now[role];
    s.minutes = minutes;
    s.rssKb += bench::statusKb(pid, "VmRSS:", "status");
    s.pssKb += bench::statusKb(pid, "Pss:", "smaps_rollup");
    s.fds += descriptors(pid);
    s.count++;
  }
  for (auto& [role, s] : now)
    samples[role].push_back(s);
}

// Least-squares growth per hour of `value` over the samples from `fromMinutes` on.
template <typename Value>
double perHour(const std::vector<Sample>& samples, double fromMinutes, Value value) {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const Sample& s : samples) {
    if (s.minutes < fromMinutes)
      continue;
    double x = s.minutes / 60.0, y = value(s);
    n += 1;
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  double d = n * sxx - sx * sx;
  return n < 2 || d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

// Flat: after the warm-up, the last half of the samples holds at most two descriptors
// more than the first half did at most (a media load holds one or two for a moment).
bool flatDescriptors(const std::vector<Sample>& samples,
                     double fromMinutes,
                     long& firstMost,
                     long& lastMost) {
  std::vector<long> counts;
  for (const Sample& s : samples) {
    if (s.minutes >= fromMinutes)
      counts.push_back(s.fds);
  }
  firstMost = lastMost = 0;
  if (counts.size() < 2)
    return false;
  size_t half = counts.size() / 2;
  firstMost = *std::max_element(counts.begin(), counts.begin() + half);
  lastMost = *std::max_element(counts.begin() + half, counts.end());
  return lastMost <= firstMost + 2;
}

bool ffmpeg(const std::string& arguments) {
  std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y " + arguments;
  return std::system(command.c_str()) == 0;
}

std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

// The loop's media: a 20 s H.264/AAC clip, an 8 s VP9 clip, a 10 s HLS stream of
// 2 s MPEG-TS segments (video only) and a picture.
bool makeMedia(const fs::path& folder) {
  fs::create_directories(folder / "3 stream");
  return ffmpeg(
             "-f lavfi -i testsrc=size=640x360:rate=25 -f lavfi -i sine=frequency=440 -t 20 "
             "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest " +
             quoted(folder / "1 clip.mp4")) &&
         ffmpeg("-f lavfi -i testsrc2=size=640x360:rate=25 -t 8 -c:v libvpx-vp9 -b:v 500k " +
                quoted(folder / "2 clip.webm")) &&
         ffmpeg(
             "-f lavfi -i testsrc=size=640x360:rate=25 -t 10 -c:v libx264 -pix_fmt yuv420p "
             "-g 50 -an -f hls -hls_time 2 -hls_playlist_type vod -hls_segment_filename " +
             quoted(folder / "3 stream" / "seg%d.ts") + " " +
             quoted(folder / "3 stream" / "stream.m3u8")) &&
         ffmpeg("-f lavfi -i color=c=navy:size=640x360 -frames:v 1 " +
                quoted(folder / "4 picture.png"));
}

// A private X server; its display name, or "" when it did not start.
std::string startXvfb(const fs::path& work, const std::string& name, pid_t& pid) {
  fs::path displayFile = work / (name + ".display");
  const int fd = open(displayFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  platform::SpawnOptions options;
  options.streams[0] = platform::kSpawnNull;
  options.streams[1] = fd;
  options.streams[2] = platform::kSpawnNull;
  options.searchPath = true;
  if (fd < 0 || platform::spawnProcess(
                    {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x720x24", "-nolisten", "tcp"},
                    options, pid) != 0)
    pid = -1;
  if (fd >= 0)
    close(fd);
  for (int i = 0; i < 200 && pid > 0; ++i) {
    std::string text = readAll(displayFile);
    if (!text.empty() && text.back() == '\n')
      return ":" + text.substr(0, text.size() - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

// One program under test with its X server, session bus and folders.
struct Program {
  std::string label;
  fs::path home;
  pid_t xvfb = -1;
  pid_t bus = -1;
  pid_t pid = -1;
  fs::path log;
  Samples samples;
};

bool prepare(Program& program, const fs::path& work) {
  program.home = work / program.label;
  for (const char* sub : {"home", "home/.config", "home/.local/share", "home/.cache", "run"}) {
    fs::create_directories(program.home / sub);
    fs::permissions(program.home / sub, fs::perms::owner_all);
  }
  std::string display = startXvfb(work, program.label, program.xvfb);
  if (display.empty())
    return false;
  std::string address = "unix:path=" + (program.home / "run" / "bus").string();
  program.bus = spawn({"dbus-daemon", "--session", "--nofork", "--address=" + address}, {},
                      program.home / "bus.log");
  for (int i = 0; i < 100 && !fs::exists(program.home / "run" / "bus"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  program.log = program.home / "out.log";
  return program.bus > 0;
}

std::vector<std::string> environmentOf(const Program& program, const std::string& display) {
  return {"HOME=" + (program.home / "home").string(),
          "XDG_CONFIG_HOME=" + (program.home / "home/.config").string(),
          "XDG_DATA_HOME=" + (program.home / "home/.local/share").string(),
          "XDG_CACHE_HOME=" + (program.home / "home/.cache").string(),
          "XDG_RUNTIME_DIR=" + (program.home / "run").string(),
          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (program.home / "run" / "bus").string(),
          "DISPLAY=" + display};
}

std::string displayOf(const fs::path& work, const std::string& label) {
  std::string text = readAll(work / (label + ".display"));
  return ":" + text.substr(0, text.find('\n'));
}

void printSample(const Program& program) {
  std::printf("  %-11s", program.label.c_str());
  for (const auto& [role, list] : program.samples) {
    const Sample& s = list.back();
    std::printf(" %s: RSS %5.0f MB, PSS %5.0f MB, %3ld fds;", role.c_str(), s.rssKb / 1024.0,
                s.pssKb / 1024.0, s.fds);
  }
  std::printf("\n");
}

struct Growth {
  double rssMb = 0, pssMb = 0, fds = 0;
  long firstMost = 0, lastMost = 0;
  bool flat = false;
};

Growth growthOf(const std::vector<Sample>& samples, double warmup) {
  Growth g;
  g.rssMb = perHour(samples, warmup, [](const Sample& s) { return s.rssKb / 1024.0; });
  g.pssMb = perHour(samples, warmup, [](const Sample& s) { return s.pssKb / 1024.0; });
  g.fds = perHour(samples, warmup, [](const Sample& s) { return double(s.fds); });
  g.flat = flatDescriptors(samples, warmup, g.firstMost, g.lastMost);
  return g;
}

const char* verdict(bool met) {
  return met ? "met" : "NOT met";
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, options))
    return 2;
  fs::path work = fs::temp_directory_path() / ("velkor-soak-bench-" + std::to_string(getpid()));
  fs::create_directories(work / "media");
  if (!makeMedia(work / "media")) {
    std::fprintf(stderr,
                 "bench_soak: ffmpeg could not make the media (scripts/setup installs it)\n");
    return 1;
  }

  Program player;
  player.label = "player";
  Program mini;
  mini.label = "MiniBrowser";
  if (!prepare(player, work) || !prepare(mini, work)) {
    std::fprintf(stderr, "bench_soak: Xvfb or dbus-daemon did not start\n");
    return 1;
  }

  // The player: the media in its campaigns folder; its start page is the embedded one
  // with the probe (an override in the html folder of a folder of its own).
  const fs::path campaigns = bench::campaignsFolder(player.home, kInstance);
  fs::create_directories(campaigns);
  fs::copy(work / "media", campaigns, fs::copy_options::recursive);
  const fs::path playerFolder = work / "player-program";
  const fs::path playerProgram = bench::preparePlayerFolder(playerFolder);
  std::string index = readAll(fs::path(VELKOR_SOURCE_DIR) / "resources" / "index.html");
  index.insert(index.rfind("</body>"), kProbe);
  std::ofstream(playerFolder / "html" / "index.html") << index;

  // MiniBrowser: the loop page beside the media and hls.js, from files.
  fs::path pageFolder = mini.home / "page";
  fs::create_directories(pageFolder);
  fs::copy(work / "media", pageFolder, fs::copy_options::recursive);
  fs::copy_file(fs::path(VELKOR_SOURCE_DIR) / "resources/node_modules/hls.js/dist/hls.min.js",
                pageFolder / "hls.js");
  std::string items =
      "[['video', '1%20clip.mp4'], ['video', '2%20clip.webm'], "
      "['stream', '3%20stream/stream.m3u8'], ['image', '4%20picture.png']]";
  std::string page = kLoopPage;
  page.replace(page.find("ITEMS"), 5, items);
  std::string body = kProbe;
  page += body + "</body></html>\n";
  std::ofstream(pageFolder / "loop.html") << page;

  player.pid = spawn({playerProgram.string(), std::string("--instance=") + kInstance},
                     environmentOf(player, displayOf(work, player.label)), player.log);
  mini.pid = spawn({kMiniBrowser, "--allow-file-access-from-file-urls=true",
                    "--enable-write-console-messages-to-stdout=true", "--autoplay-policy=allow",
                    "--geometry=1280x720", "file://" + (pageFolder / "loop.html").string()},
                   environmentOf(mini, displayOf(work, mini.label)), mini.log);
  if (player.pid <= 0 || mini.pid <= 0) {
    std::fprintf(stderr, "bench_soak: a program did not start\n");
    return 1;
  }
  std::printf("soak for %d min, a sample every %d s, growth counted after %d min; work folder %s\n",
              options.minutes, options.interval, options.warmup, work.c_str());
  std::fflush(stdout);

  const Clock::time_point start = Clock::now();
  for (int i = 0;; ++i) {
    Clock::time_point due = start + std::chrono::seconds(i * options.interval);
    std::this_thread::sleep_until(due);
    double minutes = std::chrono::duration<double>(Clock::now() - start).count() / 60.0;
    if (minutes > options.minutes + 0.01)
      break;
    for (Program* program : {&player, &mini}) {
      if (waitpid(program->pid, nullptr, WNOHANG) == program->pid) {
        std::fprintf(stderr, "bench_soak: %s ended early; see %s\n", program->label.c_str(),
                     program->log.c_str());
        return 1;
      }
      sampleTree(program->pid, minutes, program->samples);
    }
    std::printf("%5.1f min:\n", minutes);
    printSample(player);
    printSample(mini);
    std::fflush(stdout);
  }

  const std::string playerLog = readAll(player.log);
  const std::string miniLog = readAll(mini.log);
  stopGroup(player.pid);
  stopGroup(mini.pid);
  for (Program* program : {&player, &mini}) {
    stopGroup(program->bus);
    if (program->xvfb > 0) {
      kill(program->xvfb, SIGTERM);
      waitpid(program->xvfb, nullptr, 0);
    }
  }

  std::printf(
      "\nmedia changes: player %zu (%zu moved on after standing still), MiniBrowser %zu (%zu)\n",
      bench::countOf(playerLog, "LOOP change"), bench::countOf(playerLog, "LOOP nudge"),
      bench::countOf(miniLog, "LOOP change"), bench::countOf(miniLog, "LOOP nudge"));
  std::printf("growth per hour after the first %d min:\n", options.warmup);
  std::map<std::string, Growth> playerGrowth, miniGrowth;
  for (auto [program, growth] :
       {std::pair{&player, &playerGrowth}, std::pair{&mini, &miniGrowth}}) {
    for (const auto& [role, samples] : program->samples) {
      Growth g = growthOf(samples, options.warmup);
      (*growth)[role] = g;
      std::printf(
          "  %-11s %-7s RSS %+7.1f MB/h, PSS %+7.1f MB/h, descriptors %+6.1f /h "
          "(most %ld, then %ld)\n",
          program->label.c_str(), role.c_str(), g.rssMb, g.pssMb, g.fds, g.firstMost, g.lastMost);
    }
  }

  const double web = playerGrowth["web"].rssMb;
  const double miniWeb = miniGrowth["web"].rssMb;
  std::printf(
      "\ntarget: player web process at most MiniBrowser's releasing page (%+.1f vs %+.1f MB/h "
      "RSS): %s\n",
      web, miniWeb, verdict(playerGrowth.count("web") && web <= miniWeb));
  std::printf("target: player web process under 20 MB/h (%+.1f MB/h RSS): %s\n", web,
              verdict(playerGrowth.count("web") && web < 20));
  bool flat = !playerGrowth.empty();
  std::string which;
  for (const auto& [role, g] : playerGrowth) {
    flat = flat && g.flat;
    which += " " + role + " " + std::to_string(g.firstMost) + "->" + std::to_string(g.lastMost);
  }
  std::printf(
      "target: descriptors of every player process flat (most in the first, last half:%s): %s\n",
      which.c_str(), verdict(flat));
  for (const char* role : {"UI", "network"}) {
    const double growth = playerGrowth[role].rssMb;
    std::printf("target: player %s process under 5 MB/h (%+.1f MB/h RSS): %s\n", role, growth,
                verdict(playerGrowth.count(role) && growth < 5));
  }
  fs::remove_all(work);
  return 0;
}
