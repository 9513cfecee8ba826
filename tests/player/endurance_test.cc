// The real player playing a campaigns folder in a loop, under its own X server: after
// the first changes of media its web process holds a steady number of descriptors, and
// the page never holds more than two media elements. Clips of 2 s are made here with
// ffmpeg. The start page is the embedded one with one probe script added at its end
// (an override in the player's own html folder): it logs each change of the stage on
// screen with the number of media elements the page holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/instance_parameters.h"
#include "common/path.h"
#include "player_process.h"  // Xlib after GoogleTest: its macros clash with GoogleTest names.

namespace velkor::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kInstance[] = "5";
constexpr int kChanges = 30;
constexpr int kWarmUp = 5;

// Logs "PROBE change N media M most K": N stage changes so far, M media elements in the
// page now, K the most ever seen. With `rescans`, the page rescans the campaigns folder
// 900 ms after each change, while the item plays (the player rescans when the page
// becomes visible again).
std::string probeScript(bool rescans) {
  std::string script = R"(<script>
(function () {
  var rescans = RESCANS, changes = 0, most = 0;
  function count() {
    var n = document.querySelectorAll('video, audio').length;
    most = Math.max(most, n);
    return n;
  }
  new MutationObserver(function (records) {
    count();
    records.forEach(function (r) {
      if (r.type === 'attributes' && r.target.classList.contains('front') &&
          (r.oldValue || '').split(' ').indexOf('front') < 0) {
        changes++;
        var shown = r.target.querySelector('video:not([hidden]), img:not([hidden])');
        console.log('PROBE change ' + changes + ' media ' + count() + ' most ' + most + ' ' +
                    (shown ? shown.tagName : 'nothing'));
        if (rescans)
          setTimeout(function () { document.dispatchEvent(new Event('visibilitychange')); }, 900);
      }
    });
  }).observe(document.body, {subtree: true, childList: true, attributes: true,
                             attributeFilter: ['class'], attributeOldValue: true});
  // The engine now and then leaves a stream's video standing at one frame: a clip on
  // screen whose time stands still for 3 s is moved on as if it had ended.
  var last = null, time = -1, still = 0;
  setInterval(function () {
    var video = document.querySelector('.stage.front video:not([hidden])');
    if (!video || video.paused || video.ended || video !== last || video.currentTime !== time) {
      last = video;
      time = video ? video.currentTime : -1;
      still = 0;
      return;
    }
    if (++still === 3) {
      console.log('PROBE nudge');
      video.dispatchEvent(new Event('ended'));
    }
  }, 1000);
)";
  script.replace(script.find("RESCANS"), 7, rescans ? "true" : "false");
  script += "})();\n</script>\n";
  return script;
}

// A player folder whose start page is the embedded one with the probe.
fs::path probedPlayerFolder(const std::string& hint, bool rescans) {
  fs::path folder = privatePlayerFolder(hint);
  std::ifstream in(sourceDir() / "resources" / "index.html");
  std::stringstream page;
  page << in.rdbuf();
  std::string text = page.str();
  size_t end = text.rfind("</body>");
  EXPECT_NE(end, std::string::npos);
  text.insert(end, probeScript(rescans));
  fs::create_directories(folder / "html");
  std::ofstream(folder / "html" / "index.html") << text;
  return folder;
}

// Runs ffmpeg with `arguments` (already quoted); true when it made its output.
bool ffmpeg(const std::string& arguments) {
  std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y " + arguments;
  return std::system(command.c_str()) == 0;
}

std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

// 2 s of a moving test picture, 320x240 at 25 frames a second.
bool makeH264(const fs::path& file) {
  return ffmpeg(
      "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -t 2 "
      "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest " +
      quoted(file));
}
bool makeVp9(const fs::path& file) {
  return ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v libvpx-vp9 -b:v 200k " +
                quoted(file));
}
// A 2 s HLS stream of two 1 s MPEG-TS segments (video only).
bool makeHls(const fs::path& folder) {
  fs::create_directories(folder);
  return ffmpeg(
      "-f lavfi -i testsrc=size=320x240:rate=25 -t 2 -c:v libx264 -pix_fmt yuv420p -g 25 "
      "-an -f hls -hls_time 1 -hls_playlist_type vod -hls_segment_filename " +
      quoted(folder / "seg%d.ts") + " " + quoted(folder / "stream.m3u8"));
}

size_t openDescriptors(pid_t pid) {
  std::error_code error;
  size_t count = 0;
  for (fs::directory_iterator it(fs::path("/proc") / std::to_string(pid) / "fd", error), end;
       !error && it != end; it.increment(error))
    ++count;
  return count;
}

struct Sample {
  int change;
  int media;
  int most;
  size_t descriptors;
};

// The least-squares slope of descriptors over changes.
double slope(const std::vector<Sample>& samples) {
  double n = static_cast<double>(samples.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const Sample& s : samples) {
    sx += s.change;
    sy += static_cast<double>(s.descriptors);
    sxx += static_cast<double>(s.change) * s.change;
    sxy += s.change * static_cast<double>(s.descriptors);
  }
  return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

std::string describe(const std::vector<Sample>& samples) {
  std::string text;
  for (const Sample& s : samples)
    text += "change " + std::to_string(s.change) + ": " + std::to_string(s.descriptors) +
            " descriptors, " + std::to_string(s.media) + " media elements\n";
  return text;
}

class EnduranceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InstanceParameters::getInstance().set("instance", kInstance); }

  void SetUp() override {
    campaigns_ = Path::getCampaignsFolderPath();
    fs::remove_all(campaigns_);
    fs::create_directories(campaigns_);
  }

  // Plays until the probe has counted kChanges changes, sampling the web process's
  // descriptors at each; `onChange` runs after each sample with the change's number.
  std::vector<Sample> play(const std::string& hint,
                           bool rescans,
                           const std::function<void(int)>& onChange = {}) {
    PlayerProcess player({std::string("--instance=") + kInstance},
                         probedPlayerFolder(hint, rescans));
    EXPECT_GT(player.pid(), 0);
    std::vector<Sample> samples;
    const std::regex line(R"(\[Console\] PROBE change (\d+) media (\d+) most (\d+))");
    pid_t web = -1;
    size_t seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + 240s;
    while (static_cast<int>(samples.size()) < kChanges &&
           std::chrono::steady_clock::now() < deadline) {
      if (player.waitForExit(0ms).has_value()) {
        ADD_FAILURE() << "the player ended\n" << player.log();
        break;
      }
      const std::string log = player.log();
      std::string rest = log.substr(std::min(seen, log.size()));
      std::smatch match;
      if (!std::regex_search(rest, match, line)) {
        std::this_thread::sleep_for(20ms);
        continue;
      }
      seen += match.position(0) + match.length(0);
      std::vector<pid_t> webs = player.webProcesses();
      if (webs.size() != 1 || (web > 0 && webs[0] != web)) {
        ADD_FAILURE() << "the player's web processes: " << webs.size()
                      << (webs.empty() || webs[0] == web ? "" : " (another than before)");
        break;
      }
      web = webs[0];
      samples.push_back(
          {std::stoi(match[1]), std::stoi(match[2]), std::stoi(match[3]), openDescriptors(web)});
      if (onChange)
        onChange(samples.back().change);
    }
    EXPECT_EQ(static_cast<int>(samples.size()), kChanges) << describe(samples) << player.log();
    const std::string log = player.log();
    size_t nudges = 0;
    for (size_t at = log.find("PROBE nudge"); at != std::string::npos;
         at = log.find("PROBE nudge", at + 1))
      ++nudges;
    std::printf("%zu changes, %zu of them after a clip stood still\n", samples.size(), nudges);
    return samples;
  }

  // After the warm-up, fewer than one new descriptor per change on average, and never
  // more than two media elements.
  static void expectSteady(const std::vector<Sample>& samples) {
    ASSERT_GE(samples.size(), static_cast<size_t>(kChanges));
    std::vector<Sample> steady(samples.begin() + kWarmUp - 1, samples.end());
    const double perChange = slope(steady);
    std::printf("descriptors: %zu after change %d, %zu after change %d; %.2f more per change\n",
                steady.front().descriptors, steady.front().change, steady.back().descriptors,
                steady.back().change, perChange);
    EXPECT_LT(perChange, 1.0) << describe(samples);
    EXPECT_LE(samples.back().most, 2) << describe(samples);
  }

  fs::path campaigns_;
};

TEST_F(EnduranceTest, LoopOfH264AndVp9ClipsKeepsDescriptorsSteady) {
  ASSERT_TRUE(makeH264(campaigns_ / "1 clip.mp4"));
  ASSERT_TRUE(makeVp9(campaigns_ / "2 clip.webm"));
  expectSteady(play("loop", false));
}

TEST_F(EnduranceTest, LoopWithAnHlsStreamKeepsDescriptorsSteady) {
  ASSERT_TRUE(makeH264(campaigns_ / "1 clip.mp4"));
  ASSERT_TRUE(makeHls(campaigns_ / "2 stream"));
  expectSteady(play("hls", false));
}

// The folder alternates between two sets of files at every third change, so that the
// rescan that follows replaces the whole list while a clip plays; in between, clips
// play to their end.
TEST_F(EnduranceTest, RescansThatReplaceTheListWhileAClipPlaysKeepDescriptorsSteady) {
  fs::create_directories(campaigns_ / "one");
  ASSERT_TRUE(makeH264(campaigns_ / "one" / "a clip.mp4"));
  ASSERT_TRUE(makeVp9(campaigns_ / "one" / "b clip.webm"));
  fs::create_directories(campaigns_ / ".two");
  ASSERT_TRUE(makeVp9(campaigns_ / ".two" / "a clip.webm"));
  ASSERT_TRUE(makeH264(campaigns_ / ".two" / "b clip.mp4"));
  bool oneShown = true;
  // Names that begin with a dot are not played.
  auto swap = [&](int change) {
    if (change % 3 != 0)
      return;
    fs::rename(campaigns_ / (oneShown ? ".two" : ".one"), campaigns_ / (oneShown ? "two" : "one"));
    fs::rename(campaigns_ / (oneShown ? "one" : "two"), campaigns_ / (oneShown ? ".one" : ".two"));
    oneShown = !oneShown;
  };
  expectSteady(play("rescan", true, swap));
}

// A clip whose time stands still (here: paused by the page the first time it plays, as a
// hung decoder leaves it) is given up after a while, and the loop goes on with the next
// item instead of freezing the screen.
TEST_F(EnduranceTest, AClipWhoseTimeStandsStillIsGivenUp) {
  ASSERT_TRUE(makeH264(campaigns_ / "1 clip.mp4"));
  ASSERT_TRUE(makeVp9(campaigns_ / "2 clip.webm"));
  fs::path folder = privatePlayerFolder("still");
  std::ifstream in(sourceDir() / "resources" / "index.html");
  std::stringstream page;
  page << in.rdbuf();
  std::string text = page.str();
  const size_t end = text.rfind("</body>");
  ASSERT_NE(end, std::string::npos);
  text.insert(end, R"(<script>
(function () {
  var frozen = false;
  document.addEventListener('playing', function (event) {
    var video = event.target;
    if (!frozen && video.currentSrc.indexOf('1%20clip.mp4') >= 0) {
      frozen = true;
      video.pause();
      console.log('PROBE frozen');
    } else if (frozen) {
      console.log('PROBE playing ' + video.currentSrc);
    }
  }, true);
})();
</script>
)");
  fs::create_directories(folder / "html");
  std::ofstream(folder / "html" / "index.html") << text;

  PlayerProcess player({std::string("--instance=") + kInstance}, folder);
  ASSERT_GT(player.pid(), 0);
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  auto logHas = [&](const std::string& what) {
    return player.log().find(what) != std::string::npos;
  };
  while (!logHas("PROBE playing") && std::chrono::steady_clock::now() < deadline &&
         !player.waitForExit(0ms).has_value())
    std::this_thread::sleep_for(50ms);
  const std::string log = player.log();
  ASSERT_NE(log.find("PROBE frozen"), std::string::npos) << log;
  EXPECT_NE(log.find("1 clip.mp4: the video stands still"), std::string::npos) << log;
  EXPECT_NE(log.find("PROBE playing https://content/2%20clip.webm"), std::string::npos) << log;
}

}  // namespace
}  // namespace velkor::test
