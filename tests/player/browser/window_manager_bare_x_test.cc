// WindowManager switching the shown player window between its modes on a server with no
// window manager (Xorg with the dummy driver, two outputs of 1920 x 1080 side by side):
// each "window" message's mode, and the screen changing through xrandr, read back from X.
#include <gtest/gtest.h>

#include "common/settings.h"
#include "player/browser/browser_util.h"
#include "player/browser/window_manager.h"
#include "support/dummy_x_server.h"
#include "support/views_test_support.h"
#include "window_manager_test_support.h"

namespace {

using namespace views_test;

CefRefPtr<CefDictionaryValue> message(const char* mode, const std::vector<int>& rect = {}) {
  return window_manager_test::windowMessage(mode, true, rect);
}
using window_manager_test::Rect;

class WindowManagerBareXTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    window_manager_test::storeWindowedSettings();
    server_ = new velkor::test::DummyXServer(false);
    std::string error;
    ASSERT_TRUE(server_->start(error)) << error;
    ASSERT_TRUE(server_->twoMonitors());
    setenv("DISPLAY", server_->display().c_str(), 1);
    ASSERT_TRUE(startEngine({}));
  }
  static void TearDownTestSuite() {
    window_ = nullptr;
    stopEngine();
    delete server_;
  }

  static Rect outer() {
    Geometry g = rootGeometry(window_ ? window_->GetWindowHandle() : 0);
    return {g.x, g.y, g.width, g.height};
  }
  static Rect becomes(const Rect& expected) {
    runUntil([&] { return outer() == expected; }, 5);
    return outer();
  }

  static velkor::test::DummyXServer* server_;
  static CefRefPtr<CefWindow> window_;
};
velkor::test::DummyXServer* WindowManagerBareXTest::server_ = nullptr;
CefRefPtr<CefWindow> WindowManagerBareXTest::window_;

TEST_F(WindowManagerBareXTest, ModesOfTheShownWindowAndScreenChanges) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<CefBrowser> browser =
      BrowserUtil::CreatePlayerBrowser(client, dataUrl("<body style='background:#00f'></body>"));
  ASSERT_TRUE(browser);
  window_ = CefBrowserView::GetForBrowser(browser)->GetWindow();
  ASSERT_TRUE(window_);
  WindowManager::instance().registerMainWindow(window_);
  WindowManager::instance().showWindow();
  unsigned long xid = window_->GetWindowHandle();
  ASSERT_TRUE(runUntil([&] { return isViewable(xid); }, 5));
  EXPECT_EQ(becomes({100, 100, 800, 600}), (Rect{100, 100, 800, 600}));

  struct Step {
    const char* name;
    CefRefPtr<CefDictionaryValue> message;  // or null
    const char* xrandr;                     // "one" (1280 x 720), "two" or null
    Rect expected;
  };
  const Step steps[] = {
      {"fullscreen", message("fullscreen"), nullptr, {0, 0, 1920, 1080}},
      {"back to window", message("window"), nullptr, {100, 100, 800, 600}},
      {"multi_fullscreen", message("multi_fullscreen"), nullptr, {0, 0, 3840, 1080}},
      {"frameless_window with a rectangle",
       message("frameless_window", {200, 150, 640, 480}),
       nullptr,
       {200, 150, 640, 480}},
      {"frameless_window mostly on the right monitor",
       message("frameless_window", {1900, 100, 800, 600}),
       nullptr,
       {1900, 100, 800, 600}},
      {"fullscreen there", message("fullscreen"), nullptr, {1920, 0, 1920, 1080}},
      {"its monitor goes away", nullptr, "one", {0, 0, 1280, 720}},
      {"back to two monitors: the right one again", nullptr, "two", {1920, 0, 1920, 1080}},
      {"multi_fullscreen again", message("multi_fullscreen"), nullptr, {0, 0, 3840, 1080}},
      {"one monitor", nullptr, "one", {0, 0, 1280, 720}},
      {"two monitors", nullptr, "two", {0, 0, 3840, 1080}},
      {"window with a rectangle",
       message("window", {300, 200, 1024, 768}),
       nullptr,
       {300, 200, 1024, 768}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.message) {
      WindowManager::instance().processSettingsChange(step.message);
    }
    if (step.xrandr) {
      ASSERT_TRUE(std::string(step.xrandr) == "one" ? server_->singleMonitor(1280, 720)
                                                    : server_->twoMonitors());
    }
    EXPECT_EQ(becomes(step.expected), step.expected);
    // No late placement (the desktop check runs every second) undoes it.
    runFor(1200);
    EXPECT_EQ(outer(), step.expected);
  }
}

}  // namespace
