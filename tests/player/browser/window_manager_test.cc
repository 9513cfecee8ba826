// WindowManager on a real player window (made by BrowserUtil as the player makes it) on a
// private Xorg server (one dummy monitor of 1920 x 1080, so that the always-on-top and
// full-screen windows stay off the shared test display) with openbox: the server's "window"
// messages, the restore rules between modes, forced and unmanaged settings, the size limits of the
// placement, geometry saving and the one-time geometry migration; rectangles read back from X and
// values from the real settings store.
#include "player/browser/window_manager.h"

#include <gtest/gtest.h>

#include "common/logger.h"
#include "common/settings.h"
#include "platform/x_window_control.h"
#include "player/browser/browser_util.h"
#include "support/dummy_x_server.h"
#include "support/views_test_support.h"
#include "window_manager_test_support.h"

namespace {

using namespace views_test;

int linesWith(size_t from, const std::string& text) {
  std::deque<LogEntry> history = Logger::snapshot();
  int count = 0;
  for (size_t i = from; i < history.size(); ++i) {
    count += history[i].text.find(text) != std::string::npos;
  }
  return count;
}
size_t logEnd() {
  return Logger::snapshot().size();
}

CefRefPtr<CefDictionaryValue> message(const char* mode,
                                      bool managed,
                                      const std::vector<int>& rect = {}) {
  return window_manager_test::windowMessage(mode, managed, rect);
}
using window_manager_test::Rect;

class WindowManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    window_manager_test::storeWindowedSettings();
    server = new velkor::test::DummyXServer();
    std::string error;
    ASSERT_TRUE(server->start(error)) << error;
    ASSERT_TRUE(server->singleMonitor(1920, 1080));
    setenv("DISPLAY", server->display().c_str(), 1);
    ASSERT_TRUE(startEngine({}));
  }
  static void TearDownTestSuite() {
    window = nullptr;
    stopEngine();
    delete server;
  }

  static velkor::test::DummyXServer* server;

  static unsigned long handle() { return window ? window->GetWindowHandle() : 0; }
  static Rect outer() {
    Geometry g = rootGeometry(handle());
    return {g.x, g.y, g.width, g.height};
  }
  // Waits until the X server shows the window's frame at `expected` and the window itself
  // has taken in the change: the next step must not start while the window manager is
  // still moving the window (frame moved, client and frame extents not yet).
  static Rect becomes(const Rect& expected) {
    runUntil([&] { return outer() == expected && settled(); }, 20);
    return outer();
  }
  static bool settled() {
    CefRect bounds = window->GetBounds();
    CefRect client = window->GetClientAreaBoundsInScreen();
    Rect frame = outer();
    return Rect{bounds.x, bounds.y, bounds.width, bounds.height} == frame && client.x >= bounds.x &&
           client.y >= bounds.y && client.x + client.width <= bounds.x + bounds.width &&
           client.y + client.height <= bounds.y + bounds.height;
  }
  // Waits until the window manager has given the window a title bar (or taken its frame).
  static bool framed(bool titled) {
    return runUntil([&] {
      std::vector<long> frame = platform::frameExtents(xDisplay(), handle());
      return titled ? frame[2] > 0 : frame == std::vector<long>{0, 0, 0, 0};
    });
  }
  static long decorations() {
    std::vector<long> hints = platform::motifHints(xDisplay(), handle());
    return hints.size() >= 3 && (hints[0] & 2) ? hints[2] : -1;
  }

  static CefRefPtr<CefWindow> window;
};
CefRefPtr<CefWindow> WindowManagerTest::window;
velkor::test::DummyXServer* WindowManagerTest::server = nullptr;

TEST_F(WindowManagerTest, PlayerWindowStartsHiddenAtTheStoredRectangle) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<CefBrowser> browser =
      BrowserUtil::CreatePlayerBrowser(client, dataUrl("<body style='background:#00f'></body>"));
  ASSERT_TRUE(browser);
  window = CefBrowserView::GetForBrowser(browser)->GetWindow();
  ASSERT_TRUE(window);
  WindowManager::instance().registerMainWindow(window);
  runFor(300);
  EXPECT_FALSE(isViewable(handle()));
  EXPECT_EQ(WindowManager::instance().currentSettings().mode, "window");

  WindowManager::instance().showWindow();
  ASSERT_TRUE(runUntil([] { return isViewable(handle()); }, 5));
  EXPECT_EQ(becomes({100, 100, 800, 600}), (Rect{100, 100, 800, 600}));
  EXPECT_EQ(WindowManager::instance().getGeometry(), CefRect(100, 100, 800, 600));
  CefRect client_area = WindowManager::instance().getClientArea();
  EXPECT_GT(client_area.y, 100);
  std::vector<std::string> state = netWmState(handle());
  EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_ABOVE"), state.end());
}

TEST_F(WindowManagerTest, FullscreenAndBackRestoresTheWindowedGeometry) {
  ASSERT_TRUE(window);
  size_t from = logEnd();
  WindowManager::instance().processSettingsChange(message("fullscreen", true));
  EXPECT_EQ(becomes({0, 0, 1920, 1080}), (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(linesWith(from, "[WindowManager] saving current window geometry before mode change"),
            1);
  EXPECT_EQ(linesWith(from, "[WindowManager] saved geometry before fullscreen 100,100,800,600"), 1);
  EXPECT_EQ(Settings::getInt64("fullScreen"), 1);
  EXPECT_EQ(Settings::getInt64("windowed"), 0);
  EXPECT_EQ(Settings::getInt64("forceGeometry"), 0);
  EXPECT_EQ(Settings::getInt64("width"), 800);  // the window's own rectangle, saved

  from = logEnd();
  WindowManager::instance().processSettingsChange(message("window", true));
  EXPECT_EQ(becomes({100, 100, 800, 600}), (Rect{100, 100, 800, 600}));
  EXPECT_EQ(
      linesWith(from,
                "[WindowManager] restoring in-memory geometry CefRect{x:100 y:100 w:800 h:600}"),
      1);
  EXPECT_EQ(decorations(), 1);

  // The same message again: nothing moves, the values are still written.
  Settings::setBool("windowed", false);
  from = logEnd();
  WindowManager::instance().processSettingsChange(message("window", true));
  EXPECT_EQ(
      linesWith(from, "[WindowManager] processSettingsChange mode did not change from window"), 1);
  EXPECT_EQ(
      linesWith(
          from,
          "[WindowManager] settings is unchanged and geometry is unchanged, no need to apply"),
      1);
  EXPECT_EQ(linesWith(from, "[WindowManager] setPosition"), 0);
  EXPECT_EQ(Settings::getInt64("windowed"), 1);

  // window -> frameless_window without a rectangle: the window stays where it is.
  from = logEnd();
  WindowManager::instance().processSettingsChange(message("frameless_window", true));
  EXPECT_EQ(
      linesWith(from, "[WindowManager] geometry before changes CefRect{x:100 y:100 w:800 h:600}"),
      1);
  // The rectangle is the one from before: read it once the frame is gone.
  EXPECT_TRUE(framed(false));
  EXPECT_EQ(becomes({100, 100, 800, 600}), (Rect{100, 100, 800, 600}));
  EXPECT_EQ(decorations(), 0);
}

TEST_F(WindowManagerTest, ForcedRectangleIsAppliedEveryTimeAndStored) {
  ASSERT_TRUE(window);
  size_t from = logEnd();
  for (int i = 0; i < 2; ++i) {
    WindowManager::instance().processSettingsChange(message("window", true, {0, 0, 1920, 1080}));
  }
  EXPECT_EQ(linesWith(from, "[WindowManager] applying forced_geometry"), 2);
  EXPECT_EQ(linesWith(from, "[WindowManager] applySettings due to forced geometry"), 2);
  EXPECT_EQ(becomes({0, 0, 1920, 1080}), (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(Settings::getInt64("forceGeometry"), 1);
  EXPECT_EQ(Settings::getInt64("left"), 0);
  EXPECT_EQ(Settings::getInt64("width"), 1920);
  EXPECT_EQ(Settings::getInt64("height"), 1080);

  // A rectangle that is not four integers forces nothing.
  from = logEnd();
  CefRefPtr<CefDictionaryValue> bad = message("window", true, {0, 0, 640});
  WindowManager::instance().processSettingsChange(bad);
  EXPECT_EQ(
      linesWith(from, "[WindowManager] Invalid rect array; skipping forced_geometry inference"), 1);
  EXPECT_EQ(Settings::getInt64("forceGeometry"), 0);

  // The window's own rectangle is not saved over a forced one.
  WindowManager::instance().processSettingsChange(message("window", true, {0, 0, 1920, 1080}));
  from = logEnd();
  WindowManager::instance().saveWindowGeometry(window->GetBounds());
  EXPECT_EQ(linesWith(from, "ignoring last position due to mode  window  forced geometry  1"), 1);
  EXPECT_EQ(Settings::getInt64("width"), 1920);
}

TEST_F(WindowManagerTest, UnmanagedMessageOnlyClearsManaged) {
  ASSERT_TRUE(window);
  Rect before = outer();
  size_t from = logEnd();
  WindowManager::instance().processSettingsChange(message("fullscreen", false));
  EXPECT_EQ(linesWith(from, "[WindowManager] settings is unmanaged, no need to apply"), 1);
  EXPECT_EQ(Settings::getInt64("managed"), 0);
  EXPECT_EQ(Settings::getInt64("fullScreen"), 0);
  runFor(300);
  EXPECT_EQ(outer(), before);
}

TEST_F(WindowManagerTest, PlacementLimitsAndGeometrySaving) {
  ASSERT_TRUE(window);
  WindowManager::instance().processSettingsChange(
      message("frameless_window", true, {100, 100, 400, 300}));
  EXPECT_EQ(becomes({100, 100, 400, 300}), (Rect{100, 100, 400, 300}));
  size_t from = logEnd();
  WindowManager::instance().setPosition(CefRect(100, 100, 20, 20));
  EXPECT_EQ(linesWith(from, "[WindowManager] overriding width as it is out of bounds 20 -> 30"), 1);
  EXPECT_EQ(linesWith(from, "[WindowManager] SetWindow 30 30"), 1);
  from = logEnd();
  WindowManager::instance().setPosition(CefRect(100, 100, 2000, 1000));
  EXPECT_EQ(linesWith(from, "[WindowManager] SetWindow 1820 980"), 1);
  EXPECT_EQ(becomes({100, 100, 1820, 980}), (Rect{100, 100, 1820, 980}));
  // Sizes whose edges pass the 32-bit range are held to the desktop all the same.
  WindowManager::instance().setPosition(CefRect(200, 150, 400, 300));
  EXPECT_EQ(becomes({200, 150, 400, 300}), (Rect{200, 150, 400, 300}));
  from = logEnd();
  WindowManager::instance().setPosition(CefRect(100, 100, INT32_MAX, INT32_MAX));
  EXPECT_EQ(linesWith(from, "[WindowManager] SetWindow 1820 980"), 1);
  EXPECT_EQ(becomes({100, 100, 1820, 980}), (Rect{100, 100, 1820, 980}));

  // Not forced: the window's own rectangle is saved, a minimised one is not.
  WindowManager::instance().processSettingsChange(message("frameless_window", true));
  from = logEnd();
  WindowManager::instance().saveWindowGeometry(CefRect(-32000, -32000, 160, 28));
  EXPECT_EQ(
      linesWith(from,
                "ignoring invalid geometry (possibly minimized window):  -32000,-32000,160,28"),
      1);
  WindowManager::instance().saveWindowGeometry(CefRect(50, 60, 700, 500));
  EXPECT_EQ(Settings::getInt64("left"), 50);
  EXPECT_EQ(Settings::getInt64("top"), 60);
  EXPECT_EQ(Settings::getInt64("width"), 700);
  EXPECT_EQ(Settings::getInt64("height"), 500);
  // Larger than the primary monitor: not valid.
  WindowManager::instance().saveWindowGeometry(CefRect(0, 0, 1921, 500));
  EXPECT_EQ(Settings::getInt64("width"), 700);
}

TEST_F(WindowManagerTest, LegacyClientRectangleIsConvertedOnce) {
  ASSERT_TRUE(window);
  // A captioned window: its frame decides the conversion.
  WindowManager::instance().processSettingsChange(message("window", true));
  ASSERT_TRUE(framed(true)) << "the window manager gives the window a title bar";
  std::vector<long> frame = platform::frameExtents(xDisplay(), handle());
  Settings::setString("previousVersion", "10.5.3");
  Settings::setBool("qtGeometryAdjusted", false);
  Settings::setBool("forceGeometry", true);  // so that the converted rectangle is stored
  Settings::setInt64("left", 200);
  Settings::setInt64("top", 200);
  Settings::setInt64("width", 640);
  Settings::setInt64("height", 480);
  size_t from = logEnd();
  WindowManager::instance().registerMainWindow(window);
  EXPECT_EQ(linesWith(from, "[WindowManager] ADJUSTING from 200 200 640 480"), 1);
  EXPECT_EQ(Settings::getInt64("qtGeometryAdjusted"), 1);
  EXPECT_EQ(Settings::getInt64("left"), 200 - frame[0]);
  EXPECT_EQ(Settings::getInt64("top"), 200 - frame[2]);
  EXPECT_EQ(Settings::getInt64("width"), 640 + frame[0] + frame[1]);
  EXPECT_EQ(Settings::getInt64("height"), 480 + frame[2] + frame[3]);
  // Done once.
  from = logEnd();
  WindowManager::instance().registerMainWindow(window);
  EXPECT_EQ(linesWith(from, "ADJUSTING"), 0);

  // Full screen: only logged, at every start.
  Settings::setBool("qtGeometryAdjusted", false);
  Settings::setBool("fullScreen", true);
  for (int i = 0; i < 2; ++i) {
    from = logEnd();
    WindowManager::instance().registerMainWindow(window);
    EXPECT_EQ(linesWith(from, "[WindowManager] previous version is Qt and mode is fullscreen"), 1);
  }
  EXPECT_EQ(Settings::getInt64("qtGeometryAdjusted"), 0);
}

}  // namespace
