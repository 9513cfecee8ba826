// The real player's window in each mode on a private Xorg server with the dummy driver:
// the rectangle and frame each stored mode gives, read back from the X server, and what
// becomes of them when the screen changes through xrandr (one or two monitors).
#include <gtest/gtest.h>

#include <string>

#include "common/instance_parameters.h"
#include "common/settings.h"
#include "platform/x_window_control.h"
#include "player_process.h"  // Xlib after GoogleTest: its macros clash with GoogleTest names.
#include "support/dummy_x_server.h"

namespace velkor::test {
namespace {

using namespace std::chrono_literals;

constexpr char kInstance[] = "2";
const std::string kTitle = std::string("Velkor Signage Player #") + kInstance;

struct Rect {
  int x, y, width, height;
  bool operator==(const Rect&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << r.x << "," << r.y << " " << r.width << "x" << r.height;
}

DummyXServer* server = nullptr;

class PlayerWindowModesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InstanceParameters::getInstance().set("instance", kInstance);
    server = new DummyXServer();
    std::string error;
    ASSERT_TRUE(server->start(error)) << error;
    setenv("DISPLAY", server->display().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server);
    ASSERT_TRUE(server->twoMonitors());
    for (const char* name : {"fullScreen", "extendedFullScreen", "frameless", "windowed", "managed",
                             "forceGeometry", "left", "top", "width", "height"}) {
      Settings::setInt64(name, 0);
    }
  }

  // Starts the player (with `extra` switches) and waits until its window is shown.
  void startPlayer(std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), "--instance=2");
    player_ = std::make_unique<PlayerProcess>(extra);
    ASSERT_GT(player_->pid(), 0);
    for (int i = 0; i < 600 && !x_.window(kTitle).viewable; ++i) {
      std::this_thread::sleep_for(25ms);
    }
    ASSERT_TRUE(x_.window(kTitle).viewable) << player_->log();
  }

  Rect frame() {
    XWindowState s = x_.window(kTitle);
    return {s.frameX, s.frameY, s.frameWidth, s.frameHeight};
  }
  Rect content() {
    XWindowState s = x_.window(kTitle);
    return {s.x, s.y, s.width, s.height};
  }
  // Waits until the window's frame is `expected` (the window manager works
  // asynchronously); the frame it has then.
  Rect frameBecomes(const Rect& expected) {
    Rect now = frame();
    for (int i = 0; i < 200 && !(now == expected); ++i) {
      std::this_thread::sleep_for(25ms);
      now = frame();
    }
    return now;
  }
  std::vector<std::string> state() {
    return platform::atomListProperty(x_.display(), x_.windowId(kTitle), "_NET_WM_STATE");
  }
  bool hasState(const std::string& name) {
    std::vector<std::string> now = state();
    return std::find(now.begin(), now.end(), name) != now.end();
  }
  long decorations() {
    std::vector<long> hints = platform::motifHints(x_.display(), x_.windowId(kTitle));
    return hints.size() >= 3 && (hints[0] & 2) ? hints[2] : -1;
  }

  XServer x_;
  std::unique_ptr<PlayerProcess> player_;
};

void store(const char* flag, int left, int top, int width, int height) {
  Settings::setBool(flag, true);
  Settings::setInt64("left", left);
  Settings::setInt64("top", top);
  Settings::setInt64("width", width);
  Settings::setInt64("height", height);
}

TEST_F(PlayerWindowModesTest, WindowAtTheStoredRectangleWithItsFrame) {
  store("windowed", 100, 100, 800, 600);
  startPlayer();
  EXPECT_EQ(frameBecomes({100, 100, 800, 600}), (Rect{100, 100, 800, 600})) << player_->log();
  Rect inner = content();
  EXPECT_GT(inner.y, 100) << "a title bar above the content";
  EXPECT_LT(inner.width, 800);
  EXPECT_EQ(x_.motifFunctions(kTitle), 2 | 4 | 32);  // resize, move, close
  EXPECT_TRUE(hasState("_NET_WM_STATE_ABOVE"));
  EXPECT_FALSE(hasState("_NET_WM_STATE_FULLSCREEN"));

  // One monitor of 1280 x 720: the stored rectangle still fits and stays.
  ASSERT_TRUE(server->singleMonitor(1280, 720));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(frame(), (Rect{100, 100, 800, 600}));
  // 1024 x 576: re-applied within a second, clamped to the desktop's size.
  ASSERT_TRUE(server->singleMonitor(1024, 576));
  EXPECT_EQ(frameBecomes({100, 100, 800, 476}), (Rect{100, 100, 800, 476})) << player_->log();
}

TEST_F(PlayerWindowModesTest, DefaultRectangleWithNothingStored) {
  startPlayer();
  // Half the primary monitor, centred on it (the second monitor does not count).
  EXPECT_EQ(frameBecomes({480, 270, 960, 540}), (Rect{480, 270, 960, 540})) << player_->log();
  EXPECT_NE(content(), frame());
}

TEST_F(PlayerWindowModesTest, FramelessWindowIsExactlyItsRectangle) {
  store("frameless", 200, 150, 640, 480);
  startPlayer();
  EXPECT_EQ(frameBecomes({200, 150, 640, 480}), (Rect{200, 150, 640, 480})) << player_->log();
  EXPECT_EQ(content(), (Rect{200, 150, 640, 480}));
  EXPECT_EQ(decorations(), 0);
  EXPECT_TRUE(hasState("_NET_WM_STATE_ABOVE"));
}

TEST_F(PlayerWindowModesTest, FullscreenCoversThePrimaryMonitor) {
  store("fullScreen", 100, 100, 800, 600);
  startPlayer();
  EXPECT_EQ(frameBecomes({0, 0, 1920, 1080}), (Rect{0, 0, 1920, 1080})) << player_->log();
  EXPECT_TRUE(hasState("_NET_WM_STATE_FULLSCREEN"));
  // The screen shrinks to one monitor of 1280 x 720: still the whole monitor.
  ASSERT_TRUE(server->singleMonitor(1280, 720));
  EXPECT_EQ(frameBecomes({0, 0, 1280, 720}), (Rect{0, 0, 1280, 720})) << player_->log();
}

TEST_F(PlayerWindowModesTest, MultiFullscreenSpansEveryMonitorAndFollowsTheDesktop) {
  store("extendedFullScreen", 100, 100, 800, 600);
  startPlayer();
  EXPECT_EQ(frameBecomes({0, 0, 3840, 1080}), (Rect{0, 0, 3840, 1080})) << player_->log();
  EXPECT_EQ(content(), (Rect{0, 0, 3840, 1080}));
  EXPECT_EQ(decorations(), 0);
  EXPECT_FALSE(hasState("_NET_WM_STATE_FULLSCREEN"));

  ASSERT_TRUE(server->singleMonitor(1280, 720));
  EXPECT_EQ(frameBecomes({0, 0, 1280, 720}), (Rect{0, 0, 1280, 720})) << player_->log();
  EXPECT_NE(player_->log().find(
                "[WindowManager] geometry changed, requesting to re-apply current settings"),
            std::string::npos);
  // A monitor added: within about a second the window spreads over both again.
  ASSERT_TRUE(server->twoMonitors());
  EXPECT_EQ(frameBecomes({0, 0, 3840, 1080}), (Rect{0, 0, 3840, 1080})) << player_->log();
}

TEST_F(PlayerWindowModesTest, NotOnTopSwitchLeavesTheWindowAmongOthers) {
  store("windowed", 100, 100, 800, 600);
  startPlayer({"--notontop"});
  EXPECT_EQ(frameBecomes({100, 100, 800, 600}), (Rect{100, 100, 800, 600})) << player_->log();
  EXPECT_FALSE(hasState("_NET_WM_STATE_ABOVE"));
}

TEST_F(PlayerWindowModesTest, ScreensaverModeSpansTheDesktopAndKeepsTheStoredMode) {
  store("windowed", 100, 100, 800, 600);
  startPlayer({"--screensaver"});
  EXPECT_EQ(frameBecomes({0, 0, 3840, 1080}), (Rect{0, 0, 3840, 1080})) << player_->log();
  EXPECT_NE(player_->log().find("[WindowManager] applying EXTENDED in screensaver mode"),
            std::string::npos);
  EXPECT_EQ(Settings::getInt64("windowed"), 1);
  EXPECT_EQ(Settings::getInt64("extendedFullScreen"), 0);
}

}  // namespace
}  // namespace velkor::test
