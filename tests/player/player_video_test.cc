// Video in the real player on a screen with no audio output (Xvfb, no sound card, no
// sound daemon): an H.264/AAC MP4, a VP9 WebM and an HLS stream (MPEG-TS segments with
// AAC audio, played through hls.js) in the campaigns folder each reach "playing" in the
// embedded web application, and the picture inside the video changes. The clips are made
// here with ffmpeg.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/instance_parameters.h"
#include "common/path.h"
#include "platform/drm_adapters.h"
#include "player_process.h"  // Xlib after GoogleTest: its macros clash with GoogleTest names.

namespace velkor::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kPlaying[] = "[Console] [player] playing";

// The campaigns folder of `instance` ("" for the default one) in this test's data folder.
fs::path campaignsOf(const std::string& instance) {
  return fs::path(getenv("XDG_DATA_HOME")) / Path::productFolderName(instance) /
         "Velkor Signage Player" / "campaigns";
}

std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

// A clip of `seconds` of a moving test picture with a tone, written into `folder` by
// ffmpeg; the file the player finds first is returned ("" when ffmpeg failed). Streams
// come in segments of 2 s.
std::string makeClip(const std::string& kind, const fs::path& folder, int seconds = 20) {
  fs::create_directories(folder);
  std::string input =
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=640x360:rate=30 "
      "-f lavfi -i sine=frequency=440:sample_rate=44100 -t " +
      std::to_string(seconds) + " ";
  std::string command;
  std::string file;
  if (kind == "mp4") {
    file = "clip.mp4";
    command = input + "-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -ac 2 " +
              "-movflags +faststart " + quoted(folder / file);
  } else if (kind == "webm") {
    file = "clip.webm";
    command = input + "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 800k " +
              "-c:a libopus " + quoted(folder / file);
  } else {
    file = "stream.m3u8";
    command = input + "-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -ac 2 " +
              "-g 60 -f hls -hls_time 2 -hls_playlist_type vod -hls_segment_filename " +
              quoted(folder / "segment%03d.ts") + " " + quoted(folder / file);
  }
  return std::system(command.c_str()) == 0 ? file : "";
}

// A picture of the root window's rectangle, from import.
bool screenshot(const fs::path& file, const XWindowState& area) {
  std::string command = "import -window root -crop " + std::to_string(area.width) + "x" +
                        std::to_string(area.height) + "+" + std::to_string(area.x) + "+" +
                        std::to_string(area.y) + " +repage " + quoted(file);
  return std::system(command.c_str()) == 0;
}

// The number of pixels that differ by more than a tenth between two pictures (-1 when
// compare failed).
long differingPixels(const fs::path& a, const fs::path& b) {
  std::string command =
      "compare -metric AE -fuzz 10% " + quoted(a) + " " + quoted(b) + " null: 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    return -1;
  }
  double count = -1;
  if (fscanf(pipe, "%lf", &count) != 1) {
    count = -1;
  }
  pclose(pipe);
  return static_cast<long>(count);
}

// The threads of `pid` named `name`.
int threadsNamed(pid_t pid, const std::string& name) {
  int count = 0;
  std::error_code error;
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  for (fs::directory_iterator it(tasks, error), end; !error && it != end; it.increment(error)) {
    std::ifstream comm(it->path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) {
      ++count;
    }
  }
  return count;
}

// The middle of the window: the video fills the page.
XWindowState middleOf(const XWindowState& window) {
  XWindowState area = window;
  area.x = window.x + window.width / 4;
  area.y = window.y + window.height / 4;
  area.width = window.width / 2;
  area.height = window.height / 2;
  return area;
}

class PlayerVideoTest : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() { InstanceParameters::getInstance().set("instance", "4"); }
};

TEST_P(PlayerVideoTest, ClipOfTheCampaignsFolderPlaysAndMoves) {
  const std::string kind = GetParam();
  fs::path campaigns = campaignsOf("4");
  fs::remove_all(campaigns);
  // A stream sits in a folder of its own, as a signage stream does.
  fs::path folder = kind == std::string("hls") ? campaigns / "live" : campaigns;
  ASSERT_NE(makeClip(kind, folder), "") << "ffmpeg failed for " << kind;

  XServer x;
  ASSERT_TRUE(x.open()) << "needs the test X server (DISPLAY)";
  PlayerProcess player({"--instance=4", "--test-mode", "--debug"});
  ASSERT_GT(player.pid(), 0);
  ASSERT_TRUE(player.waitForLog(kPlaying, 90s)) << player.log();

  const std::string title = "Velkor Signage Player #4";
  XWindowState window;
  for (int i = 0; i < 400 && !window.viewable; ++i) {
    std::this_thread::sleep_for(25ms);
    window = x.window(title);
  }
  ASSERT_TRUE(window.viewable) << player.log();
  x.activate(title);
  XWindowState area = middleOf(window);
  fs::path shots = makeTempDir("shots-" + kind);
  // Two pictures a second apart: the moving test picture differs in many pixels.
  long differing = -1;
  for (int attempt = 0; attempt < 5 && differing < area.width * area.height / 50; ++attempt) {
    ASSERT_TRUE(screenshot(shots / "a.png", area));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(screenshot(shots / "b.png", area));
    differing = differingPixels(shots / "a.png", shots / "b.png");
  }
  EXPECT_GE(differing, area.width * area.height / 50) << player.log();
  // Where GL is drawn in software only, the clip plays without GStreamer's GL sink,
  // whose thread is absent from every web process while it plays.
  if (platform::softwareRenderingOnly()) {
    const std::vector<pid_t> webs = player.webProcesses();
    EXPECT_FALSE(webs.empty());
    for (pid_t web : webs) {
      EXPECT_EQ(threadsNamed(web, "gstglcontext"), 0) << "web process " << web;
    }
  }
  EXPECT_EQ(player.log().find("the video cannot be played"), std::string::npos) << player.log();
  EXPECT_EQ(player.log().find("the stream cannot be played"), std::string::npos) << player.log();
}

INSTANTIATE_TEST_SUITE_P(Kinds,
                         PlayerVideoTest,
                         ::testing::Values("mp4", "webm", "hls"),
                         [](const auto& info) { return std::string(info.param); });

// Screens of one machine started together, each looping a 4 s HLS stream: every loop
// starts the stream anew, and a busy machine is where that start races in GStreamer. Each
// screen must go on looping: a start that stays stuck would end its loading of the
// playlist.
TEST(PlayerVideoInstancesTest, HlsStreamLoopsOnEveryInstanceStartedTogether) {
  const std::vector<std::string> instances = {"", "2", "3", "4", "5", "6", "7", "8"};
  constexpr int kStarts = 10;
  const std::string playlist = "loading file. https://content/live/stream.m3u8";
  fs::path clip = makeTempDir("hls-clip");
  ASSERT_NE(makeClip("hls", clip, 4), "");
  for (const std::string& instance : instances) {
    fs::path live = campaignsOf(instance) / "live";
    fs::remove_all(campaignsOf(instance));
    fs::create_directories(live);
    for (const auto& entry : fs::directory_iterator(clip)) {
      fs::copy_file(entry.path(), live / entry.path().filename());
    }
  }
  std::vector<std::unique_ptr<PlayerProcess>> players;
  for (const std::string& instance : instances) {
    std::vector<std::string> args = {"--test-mode", "--debug"};
    if (!instance.empty()) {
      args.push_back("--instance=" + instance);
    }
    players.push_back(std::make_unique<PlayerProcess>(args));
    ASSERT_GT(players.back()->pid(), 0);
  }
  auto starts = [](const std::string& log, const std::string& line) {
    size_t count = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
      ++count;
    }
    return count;
  };
  const auto deadline = std::chrono::steady_clock::now() + 180s;
  for (size_t i = 0; i < players.size(); ++i) {
    SCOPED_TRACE("instance '" + instances[i] + "'");
    while (starts(players[i]->log(), playlist) < kStarts &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_GE(starts(players[i]->log(), playlist), kStarts) << players[i]->log();
  }
}

}  // namespace
}  // namespace velkor::test
