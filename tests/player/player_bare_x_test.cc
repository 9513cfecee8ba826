// The real player's window in each mode on X servers with no window manager (as many
// signage machines run): a bare Xvfb, and Xorg with the dummy driver and two outputs whose
// screen changes through xrandr. Nobody there acts on full-screen requests, so the window
// must be placed by the player itself; the rectangles are read back from the X server.
#include <gtest/gtest.h>

#include <string>

#include "common/instance_parameters.h"
#include "common/settings.h"
#include "player_process.h"  // Xlib after GoogleTest: its macros clash with GoogleTest names.
#include "support/dummy_x_server.h"

namespace velkor::test {
namespace {

using namespace std::chrono_literals;

constexpr char kInstance[] = "6";
const std::string kTitle = std::string("Velkor Signage Player #") + kInstance;

struct Rect {
  int x, y, width, height;
  bool operator==(const Rect&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << r.x << "," << r.y << " " << r.width << "x" << r.height;
}

// A stored mode with its rectangle.
struct Stored {
  const char* flag;
  Rect rect;
};

bool windowManagerRunning(Display* display) {
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType,
                     &type, &format, &count, &after, &data);
  if (data) {
    XFree(data);
  }
  return count > 0;
}

class BareXTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstanceParameters::getInstance().set("instance", kInstance);
    ASSERT_TRUE(x_.open());
    ASSERT_FALSE(windowManagerRunning(x_.display()));
    for (const char* name : {"fullScreen", "extendedFullScreen", "frameless", "windowed", "managed",
                             "forceGeometry", "left", "top", "width", "height"}) {
      Settings::setInt64(name, 0);
    }
  }
  void TearDown() override { player_.reset(); }

  void store(const Stored& stored) {
    Settings::setBool(stored.flag, true);
    Settings::setInt64("left", stored.rect.x);
    Settings::setInt64("top", stored.rect.y);
    Settings::setInt64("width", stored.rect.width);
    Settings::setInt64("height", stored.rect.height);
  }

  // Starts the player and waits until its window is shown.
  void startPlayer() {
    player_ = std::make_unique<PlayerProcess>(std::vector<std::string>{"--instance=6"});
    ASSERT_GT(player_->pid(), 0);
    for (int i = 0; i < 600 && !x_.window(kTitle).viewable; ++i) {
      std::this_thread::sleep_for(25ms);
    }
    ASSERT_TRUE(x_.window(kTitle).viewable) << player_->log();
  }

  // The window's rectangle on the root window; with no window manager it has no frame,
  // so the outer and the client rectangle must agree.
  Rect rect() {
    XWindowState s = x_.window(kTitle);
    EXPECT_EQ((Rect{s.frameX, s.frameY, s.frameWidth, s.frameHeight}),
              (Rect{s.x, s.y, s.width, s.height}));
    return {s.x, s.y, s.width, s.height};
  }
  // Waits (up to 5 s) until the window's rectangle is `expected`; the one it has then.
  // While it moves, its outer rectangle may lag behind the client's for a moment: the two
  // are compared once it has arrived.
  Rect rectBecomes(const Rect& expected) {
    auto arrived = [&](Rect& now) {
      XWindowState s = x_.window(kTitle);
      now = {s.x, s.y, s.width, s.height};
      return now == expected && (Rect{s.frameX, s.frameY, s.frameWidth, s.frameHeight}) == now;
    };
    Rect now{};
    for (int i = 0; i < 200 && !arrived(now); ++i)
      std::this_thread::sleep_for(25ms);
    return rect();
  }
  // The rectangle holds for a second more (no late placement undoes it).
  void rectStays(const Rect& expected) {
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(100ms);
      ASSERT_EQ(rect(), expected) << player_->log();
    }
  }

  XServer x_;
  std::unique_ptr<PlayerProcess> player_;
};

// A bare Xvfb of 1600 x 900: one monitor, no window manager.
class BareXvfbTest : public BareXTest {
 protected:
  static void SetUpTestSuite() {
    server_ = new XvfbServer();
    std::string error;
    ASSERT_TRUE(server_->start(1600, 900, error)) << error;
    setenv("DISPLAY", server_->display().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static XvfbServer* server_;
};
XvfbServer* BareXvfbTest::server_ = nullptr;

TEST_F(BareXvfbTest, EachModeTakesItsRectangle) {
  struct Case {
    Stored stored;
    Rect expected;
  };
  const Case cases[] = {
      {{"fullScreen", {100, 100, 800, 600}}, {0, 0, 1600, 900}},
      // No rectangle stored: the window starts at the default one, centred.
      {{"fullScreen", {0, 0, 0, 0}}, {0, 0, 1600, 900}},
      {{"extendedFullScreen", {100, 100, 800, 600}}, {0, 0, 1600, 900}},
      {{"extendedFullScreen", {0, 0, 0, 0}}, {0, 0, 1600, 900}},
      {{"frameless", {200, 150, 640, 480}}, {200, 150, 640, 480}},
      {{"windowed", {100, 120, 800, 600}}, {100, 120, 800, 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored.flag) + (c.stored.rect.width ? "" : " without rectangle"));
    SetUp();
    store(c.stored);
    startPlayer();
    EXPECT_EQ(rectBecomes(c.expected), c.expected) << player_->log();
    rectStays(c.expected);
    player_.reset();
  }
}

// Xorg with two dummy outputs of 1920 x 1080 side by side, no window manager.
class BareXorgTest : public BareXTest {
 protected:
  static void SetUpTestSuite() {
    server_ = new DummyXServer(false);
    std::string error;
    ASSERT_TRUE(server_->start(error)) << error;
    setenv("DISPLAY", server_->display().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server_);
    ASSERT_TRUE(server_->twoMonitors());
    BareXTest::SetUp();
  }
  static DummyXServer* server_;
};
DummyXServer* BareXorgTest::server_ = nullptr;

TEST_F(BareXorgTest, FullscreenCoversItsMonitorAndFollowsTheScreen) {
  store({"fullScreen", {100, 100, 800, 600}});
  startPlayer();
  EXPECT_EQ(rectBecomes({0, 0, 1920, 1080}), (Rect{0, 0, 1920, 1080})) << player_->log();
  rectStays({0, 0, 1920, 1080});
  // One monitor of 1280 x 720, then both monitors again.
  ASSERT_TRUE(server_->singleMonitor(1280, 720));
  EXPECT_EQ(rectBecomes({0, 0, 1280, 720}), (Rect{0, 0, 1280, 720})) << player_->log();
  ASSERT_TRUE(server_->twoMonitors());
  EXPECT_EQ(rectBecomes({0, 0, 1920, 1080}), (Rect{0, 0, 1920, 1080})) << player_->log();
  rectStays({0, 0, 1920, 1080});
}

TEST_F(BareXorgTest, FullscreenOnTheSecondMonitorMovesToTheOneLeft) {
  // Mostly on the right-hand monitor.
  store({"fullScreen", {1900, 100, 800, 600}});
  startPlayer();
  EXPECT_EQ(rectBecomes({1920, 0, 1920, 1080}), (Rect{1920, 0, 1920, 1080})) << player_->log();
  rectStays({1920, 0, 1920, 1080});
  ASSERT_TRUE(server_->singleMonitor(1280, 720));
  EXPECT_EQ(rectBecomes({0, 0, 1280, 720}), (Rect{0, 0, 1280, 720})) << player_->log();
}

TEST_F(BareXorgTest, MultiFullscreenSpansEveryMonitorAndFollowsTheScreen) {
  store({"extendedFullScreen", {100, 100, 800, 600}});
  startPlayer();
  EXPECT_EQ(rectBecomes({0, 0, 3840, 1080}), (Rect{0, 0, 3840, 1080})) << player_->log();
  rectStays({0, 0, 3840, 1080});
  ASSERT_TRUE(server_->singleMonitor(1280, 720));
  EXPECT_EQ(rectBecomes({0, 0, 1280, 720}), (Rect{0, 0, 1280, 720})) << player_->log();
  // A monitor added: the window spreads over both again.
  ASSERT_TRUE(server_->twoMonitors());
  EXPECT_EQ(rectBecomes({0, 0, 3840, 1080}), (Rect{0, 0, 3840, 1080})) << player_->log();
  rectStays({0, 0, 3840, 1080});
}

TEST_F(BareXorgTest, WindowedModesKeepTheirRectangle) {
  const Stored cases[] = {
      {"frameless", {200, 150, 640, 480}},
      {"windowed", {300, 200, 1024, 768}},
  };
  for (const Stored& c : cases) {
    SCOPED_TRACE(c.flag);
    SetUp();
    store(c);
    startPlayer();
    EXPECT_EQ(rectBecomes(c.rect), c.rect) << player_->log();
    rectStays(c.rect);
    player_.reset();
  }
}

}  // namespace
}  // namespace velkor::test
