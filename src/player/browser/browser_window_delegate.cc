// Plain windows of the player program: title, white background, icon, default bounds
// centred on the primary monitor, closing through the browser.
#include "player/browser/browser_window_delegate.h"

#include "common/instance_parameters.h"
#include "common/logger.h"
#include "engine/thread_check.h"
#include "player/browser/browser_app.h"
#include "player/browser/browser_util.h"
#include "player/services/gpu_detector.h"

// Shows one browser view in a window: the view arrives with the constructor, joins the window in
// OnWindowCreated, is asked for its browser's consent in CanClose and is released in
// OnWindowDestroyed. Title and background are set through virtual calls, so a derived delegate can
// change them and keep the set-up order.
BrowserWindowDelegate::BrowserWindowDelegate(CefRefPtr<CefBrowserView> browserView)
    : browser_view_(browserView) {}

void BrowserWindowDelegate::OnWindowCreated(CefRefPtr<CefWindow> window) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[BrowserUtil] OnWindowCreated";
  window->AddChildView(browser_view_);
  SetWindowTitle(window);
  SetBackgroundColor(window);
  BrowserUtil::SetWindowIcon(window);
  window->Show();
  // Focus comes last, once the view belongs to a window that is shown.
  browser_view_->RequestFocus();
}

void BrowserWindowDelegate::OnWindowDestroyed(CefRefPtr<CefWindow> window) {
  CEF_REQUIRE_UI_THREAD();
  browser_view_ = nullptr;
}

CefRect BrowserWindowDelegate::defaultBounds(int primaryWidth, int primaryHeight) {
  // A 1920 x 1080 monitor gives the origin (480, 180); one smaller than 960 x 720 gives a negative
  // origin, (-80, -60) for 800 x 600.
  return CefRect((primaryWidth - 960) / 2, (primaryHeight - 720) / 2, 960, 720);
}

CefRect BrowserWindowDelegate::GetInitialBounds(CefRefPtr<CefWindow> window) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[BrowserUtil] return default initial bounds";
  auto [width, height] = GpuDetector::instance().getPrimaryResolution();
  return defaultBounds(width, height);
}

bool BrowserWindowDelegate::CanClose(CefRefPtr<CefWindow> window) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefBrowser> browser = browser_view_ ? browser_view_->GetBrowser() : nullptr;
  if (!browser) {
    return true;
  }
  // False keeps the window open while the page's unload handlers run; the browser closes the
  // window again when they agree.
  return browser->GetHost()->TryCloseBrowser();
}

// Instance "2" in developer mode gives "Velkor Signage Player #2 - DEVELOPER MODE ENABLED".
std::string BrowserWindowDelegate::windowTitle(const std::string& instance, bool developerMode) {
  std::string title = "Velkor Signage Player";
  if (!instance.empty()) {
    title += " #" + instance;
  }
  if (developerMode) {
    title += " - DEVELOPER MODE ENABLED";
  }
  return title;
}

void BrowserWindowDelegate::SetWindowTitle(CefRefPtr<CefWindow> window) {
  window->SetTitle(windowTitle(InstanceParameters::getInstance().getString("instance"),
                               BrowserApp::IsDeveloperMode()));
}

void BrowserWindowDelegate::SetBackgroundColor(CefRefPtr<CefWindow> window) {
  window->SetBackgroundColor(0xFFFFFFFF);
}
