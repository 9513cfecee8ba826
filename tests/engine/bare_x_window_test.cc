// Full screen with no window manager, on Xorg with the dummy driver and two outputs of
// 1920 x 1080 side by side: the window covers the monitor that holds most of its bounds,
// follows the screen through xrandr changes and gets its bounds back when it leaves full
// screen.
// Rectangles are read from the X server in physical pixels (also under GDK_SCALE).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "support/dummy_x_server.h"
#include "support/views_test_support.h"

// Last: Xlib's macros would clash with the test framework.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace views_test;

struct Rect {
  int x, y, width, height;
  bool operator==(const Rect&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << r.x << "," << r.y << " " << r.width << "x" << r.height;
}

Rect onScreen(unsigned long xid) {
  Geometry g = rootGeometry(xid);
  return {g.x, g.y, g.width, g.height};
}

class BareXWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new velkor::test::DummyXServer(false);
    std::string error;
    ASSERT_TRUE(server_->start(error)) << error;
    ASSERT_TRUE(server_->twoMonitors());
    setenv("DISPLAY", server_->display().c_str(), 1);
    ASSERT_TRUE(startEngine({}));
  }
  static void TearDownTestSuite() {
    stopEngine();
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server_);
    const char* scale = std::getenv("GDK_SCALE");
    scale_ = scale ? std::atoi(scale) : 1;
    ASSERT_GE(scale_, 1);
  }
  void TearDown() override {
    if (window_)
      window_->Close();
    window_ = nullptr;
    ASSERT_TRUE(server_->twoMonitors());
  }

  // A shown window at `bounds` (DIP); its X window id.
  unsigned long open(const CefRect& bounds) {
    delegate_ = new FillWindowDelegate(CefPanel::CreatePanel(nullptr), bounds, false);
    window_ = CefWindow::CreateTopLevelWindow(delegate_);
    unsigned long xid = window_ ? window_->GetWindowHandle() : 0;
    EXPECT_TRUE(xid && runUntil([&] { return isViewable(xid); }));
    return xid;
  }
  // A rectangle in DIP as physical pixels.
  Rect physical(const Rect& r) const {
    return {r.x * scale_, r.y * scale_, r.width * scale_, r.height * scale_};
  }
  // Runs the loop until the window is at `expected` (physical pixels); where it is then.
  Rect becomes(unsigned long xid, const Rect& expected) {
    runUntil([&] { return onScreen(xid) == expected; }, 10);
    return onScreen(xid);
  }

  static velkor::test::DummyXServer* server_;
  int scale_ = 1;
  CefRefPtr<FillWindowDelegate> delegate_;
  CefRefPtr<CefWindow> window_;
};
velkor::test::DummyXServer* BareXWindowTest::server_ = nullptr;

TEST_F(BareXWindowTest, FullscreenCoversTheMonitorOfTheWindowAndLeavesToItsBounds) {
  struct Case {
    const char* name;
    CefRect bounds;  // DIP
    Rect monitor;    // physical pixels
  };
  int half = 1920 / scale_;
  const Case cases[] = {
      {"on the left monitor",
       CefRect(100 / scale_, 80 / scale_, 400 / scale_, 300 / scale_),
       {0, 0, 1920, 1080}},
      {"mostly on the right monitor",
       CefRect(half - 20, 100 / scale_, 400 / scale_, 300 / scale_),
       {1920, 0, 1920, 1080}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned long xid = open(c.bounds);
    Rect windowed = physical({c.bounds.x, c.bounds.y, c.bounds.width, c.bounds.height});
    ASSERT_EQ(becomes(xid, windowed), windowed);

    window_->SetFullscreen(true);
    EXPECT_TRUE(window_->IsFullscreen());
    EXPECT_EQ(delegate_->transitions, (std::vector<bool>{false, true}));
    EXPECT_EQ(becomes(xid, c.monitor), c.monitor);
    runFor(300);
    EXPECT_EQ(onScreen(xid), c.monitor) << "stays over the monitor";

    // Bounds set while in full screen are where the window goes when it leaves.
    const CefRect later(200 / scale_, 150 / scale_, 500 / scale_, 400 / scale_);
    window_->SetBounds(later);
    runFor(300);
    EXPECT_EQ(onScreen(xid), c.monitor);
    window_->SetFullscreen(false);
    EXPECT_FALSE(window_->IsFullscreen());
    EXPECT_EQ(delegate_->transitions, (std::vector<bool>{false, true, false, true}));
    Rect back = physical({later.x, later.y, later.width, later.height});
    EXPECT_EQ(becomes(xid, back), back);

    window_->Close();
    window_ = nullptr;
  }
}

TEST_F(BareXWindowTest, FullscreenFollowsTheScreenThroughXrandr) {
  unsigned long xid = open(CefRect(2000 / scale_, 100 / scale_, 600 / scale_, 400 / scale_));
  window_->SetFullscreen(true);
  EXPECT_EQ(becomes(xid, {1920, 0, 1920, 1080}), (Rect{1920, 0, 1920, 1080}));

  // Its monitor goes away: the one left takes the window.
  ASSERT_TRUE(server_->singleMonitor(1280, 720));
  EXPECT_EQ(becomes(xid, {0, 0, 1280, 720}), (Rect{0, 0, 1280, 720}));
  // That monitor grows.
  ASSERT_TRUE(server_->singleMonitor(1600, 900));
  EXPECT_EQ(becomes(xid, {0, 0, 1600, 900}), (Rect{0, 0, 1600, 900}));
  // Both monitors again: back over the one its bounds are on.
  ASSERT_TRUE(server_->twoMonitors());
  EXPECT_EQ(becomes(xid, {1920, 0, 1920, 1080}), (Rect{1920, 0, 1920, 1080}));
  runFor(300);
  EXPECT_EQ(onScreen(xid), (Rect{1920, 0, 1920, 1080}));

  // Out of full screen the screen's changes leave the window alone.
  window_->SetFullscreen(false);
  Rect back = physical({2000 / scale_, 100 / scale_, 600 / scale_, 400 / scale_});
  EXPECT_EQ(becomes(xid, back), back);
  ASSERT_TRUE(server_->singleMonitor(1280, 720));
  runFor(500);
  EXPECT_EQ(onScreen(xid), back);
}

// A window manager that ended leaves its check window named on the root window; the
// window named is gone, so nobody handles full screen and the window places itself.
TEST_F(BareXWindowTest, StaleWindowManagerCheckCountsAsNone) {
  Display* display = xDisplay();
  Window root = DefaultRootWindow(display);
  Window gone = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  XChangeProperty(display, root, check, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&gone), 1);
  XDestroyWindow(display, gone);
  XSync(display, False);

  unsigned long xid = open(CefRect(100 / scale_, 80 / scale_, 400 / scale_, 300 / scale_));
  window_->SetFullscreen(true);
  EXPECT_EQ(becomes(xid, {0, 0, 1920, 1080}), (Rect{0, 0, 1920, 1080}));
  XDeleteProperty(display, root, check);
  XSync(display, False);
}

}  // namespace
