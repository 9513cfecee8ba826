// The player's window kinds in real GTK windows under the test display and its window
// manager: the settings dialog above others and not resizable;
// plain windows at the default bounds; content browsers in panels at fixed rectangles of
// their window; geometry, states, hints and pixels read back from X.
#include <gtest/gtest.h>

#include "common/logger.h"
#include "platform/x_window_control.h"
#include "player/browser/browser_util.h"
#include "player/browser/browser_window_delegate.h"
#include "player/browser/client_manager.h"
#include "player/browser/dialog_window_delegate.h"
#include "player/services/gpu_detector.h"
#include "support/views_test_support.h"

namespace {

using namespace views_test;

constexpr char kRedPage[] = "<body style='margin:0;background:#ff0000'></body>";
constexpr char kGreenPage[] = "<body style='margin:0;background:#00ff00'></body>";
// Motif function bits.
constexpr long kResize = 2;
constexpr long kMove = 4;
constexpr long kMinimize = 8;
constexpr long kMaximize = 16;
constexpr long kClose = 32;

class BrowserUtilTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(startEngine({})); }
  static void TearDownTestSuite() { stopEngine(); }

  static CefRefPtr<CefWindow> windowOf(CefRefPtr<CefBrowser> browser) {
    CefRefPtr<CefBrowserView> view = CefBrowserView::GetForBrowser(browser);
    return view ? view->GetWindow() : nullptr;
  }
  // Waits until the browser's window is mapped and its page has loaded.
  static bool waitShownAndLoaded(CefRefPtr<RecordingClient> client, CefRefPtr<CefBrowser> browser) {
    return runUntil([&] {
      CefRefPtr<CefWindow> window = windowOf(browser);
      return window && isViewable(window->GetWindowHandle()) &&
             client->count("end", browser->GetIdentifier()) > 0;
    });
  }
  static void close(CefRefPtr<CefBrowser> browser) {
    browser->GetHost()->CloseBrowser(true);
    runUntil([&] { return !windowOf(browser); }, 10);
  }
};

TEST_F(BrowserUtilTest, SettingsDialogOpensAboveOthersWithoutResizing) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRect bounds(200, 150, 520, 640);
  CefRefPtr<CefBrowser> browser =
      BrowserUtil::CreateDialogBrowser(client, nullptr, dataUrl(kGreenPage), bounds);
  ASSERT_TRUE(browser);
  ASSERT_TRUE(waitShownAndLoaded(client, browser));
  unsigned long handle = windowOf(browser)->GetWindowHandle();
  std::vector<std::string> state = netWmState(handle);
  EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_ABOVE"), state.end());
  // Move and close only: no resizing (CanResize false), no minimise or maximise.
  std::vector<long> hints = platform::motifHints(xDisplay(), handle);
  ASSERT_GE(hints.size(), 2u);
  EXPECT_EQ(hints[1], kMove | kClose);
  EXPECT_EQ(netWmName(handle), "Velkor Signage Player");
  // The page fills the window's content.
  EXPECT_TRUE(runUntil([&] { return pixelAt(handle, 260, 320) == 0x00ff00; }, 10));
  close(browser);
}

TEST_F(BrowserUtilTest, DialogWithoutSizeIsResizableAtTheDefaultBounds) {
  auto [width, height] = GpuDetector::instance().getPrimaryResolution();
  CefRefPtr<DialogWindowDelegate> sizeless =
      new DialogWindowDelegate(nullptr, nullptr, CefRect(10, 10, 0, 640));
  EXPECT_TRUE(sizeless->CanResize(nullptr));
  EXPECT_EQ(sizeless->GetInitialBounds(nullptr),
            BrowserWindowDelegate::defaultBounds(width, height));
  CefRefPtr<DialogWindowDelegate> sized =
      new DialogWindowDelegate(nullptr, nullptr, CefRect(10, 10, 520, 640));
  EXPECT_FALSE(sized->CanResize(nullptr));
  EXPECT_EQ(sized->GetInitialBounds(nullptr), CefRect(10, 10, 520, 640));
}

TEST_F(BrowserUtilTest, PlainWindowIsShownCentredOnThePrimaryMonitor) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<CefBrowser> browser = BrowserUtil::CreateBrowser(client, dataUrl(kRedPage));
  ASSERT_TRUE(browser);
  ASSERT_TRUE(waitShownAndLoaded(client, browser));
  unsigned long handle = windowOf(browser)->GetWindowHandle();
  auto [width, height] = GpuDetector::instance().getPrimaryResolution();
  CefRect expected = BrowserWindowDelegate::defaultBounds(width, height);
  runUntil(
      [&] {
        Geometry g = rootGeometry(handle);
        return g.x == expected.x && g.y == expected.y;
      },
      5);
  Geometry geometry = rootGeometry(handle);
  EXPECT_EQ(geometry.x, expected.x);
  EXPECT_EQ(geometry.y, expected.y);
  // 960 x 720, with or without the frame the window manager adds around a new window.
  platform::ScreenRect content = platform::contentRect(xDisplay(), handle);
  EXPECT_TRUE((geometry.width == 960 && geometry.height == 720) ||
              (content.width == 960 && content.height == 720))
      << geometry.width << "x" << geometry.height << ", content " << content.width << "x"
      << content.height;
  std::vector<long> hints = platform::motifHints(xDisplay(), handle);
  ASSERT_GE(hints.size(), 2u);
  EXPECT_EQ(hints[1] & (kResize | kMinimize | kMaximize), kResize | kMinimize | kMaximize);
  std::vector<std::string> state = netWmState(handle);
  EXPECT_EQ(std::find(state.begin(), state.end(), "_NET_WM_STATE_ABOVE"), state.end());
  close(browser);
}

TEST_F(BrowserUtilTest, PanelBrowserSitsAtItsRectangleInsideTheWindow) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<CefBrowser> host = BrowserUtil::CreateBrowser(client, dataUrl(kRedPage));
  ASSERT_TRUE(host);
  ASSERT_TRUE(waitShownAndLoaded(client, host));
  CefRefPtr<CefBrowserView> parent = CefBrowserView::GetForBrowser(host);

  CefRefPtr<RecordingClient> frameClient = new RecordingClient();
  CefRefPtr<CefBrowser> frame =
      BrowserUtil::CreateBrowserInPanel(frameClient, parent, CefRect(40, 30, 200, 100), false);
  ASSERT_TRUE(frame);
  frame->GetMainFrame()->LoadURL(dataUrl(kGreenPage));
  unsigned long handle = windowOf(host)->GetWindowHandle();
  ASSERT_TRUE(runUntil([&] { return frameClient->count("end", frame->GetIdentifier()) > 0; }));
  // Inside the rectangle the panel's page, just outside it the window's own page. The
  // window is kept on top and brought to the front while reading, so that windows of tests
  // running beside this one do not hide it.
  windowOf(host)->SetAlwaysOnTop(true);
  int reads = 0;
  auto placed = [&] {
    if (reads++ % 100 == 0) {
      windowOf(host)->Activate();
      windowOf(host)->BringToTop();
    }
    return pixelAt(handle, 140, 80) == 0x00ff00 && pixelAt(handle, 41, 31) == 0x00ff00 &&
           pixelAt(handle, 238, 128) == 0x00ff00 && pixelAt(handle, 38, 80) == 0xff0000 &&
           pixelAt(handle, 242, 80) == 0xff0000 && pixelAt(handle, 140, 132) == 0xff0000;
  };
  EXPECT_TRUE(runUntil(placed, 15));
  close(host);
}

TEST_F(BrowserUtilTest, PanelBrowserNeedsAParentWindow) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  EXPECT_FALSE(BrowserUtil::CreateBrowserInPanel(client, nullptr, CefRect(0, 0, 10, 10), true));
}

// Lines of the log ring that hold `text`.
size_t logLines(const std::string& text) {
  size_t count = 0;
  for (const LogEntry& entry : Logger::snapshot()) {
    count += entry.text.find(text) != std::string::npos ? 1 : 0;
  }
  return count;
}

TEST_F(BrowserUtilTest, DiagnosticWindowOpensOnceAndAgainAfterItClosed) {
  ClientManager* manager = ClientManager::GetInstance();
  const std::string created = "[SignagePlayerClient] OnAfterCreated";
  const std::string closed = "[ClientManager] OnBeforeClose";
  size_t createdBefore = logLines(created);
  manager->OpenGPUInfo();
  manager->OpenGPUInfo();
  ASSERT_TRUE(runUntil([&] { return logLines(created) == createdBefore + 1; }));
  runFor(300);
  // The second request only brought the open window to the top.
  EXPECT_EQ(logLines("[SignagePlayerClient] ctor chrome://gpu"), 1u);
  EXPECT_EQ(logLines("[ClientManager] OpenGPUInfo"), 2u);

  size_t closedBefore = logLines(closed);
  manager->CloseAllBrowsers();
  ASSERT_TRUE(runUntil([&] { return logLines(closed) == closedBefore + 1; }));
  manager->OpenGPUInfo();
  ASSERT_TRUE(runUntil([&] { return logLines(created) == createdBefore + 2; }));
  EXPECT_EQ(logLines("[SignagePlayerClient] ctor chrome://gpu"), 2u);
  manager->CloseAllBrowsers();
  EXPECT_TRUE(runUntil([&] { return logLines(closed) == closedBefore + 2; }));
}

}  // namespace
