// The settings dialog window: requested bounds, kept above the player, in front.
#include "player/browser/dialog_window_delegate.h"

#include "common/logger.h"
#include "engine/thread_check.h"
#include "player/browser/browser_util.h"
#include "player/browser/window_manager.h"

DialogWindowDelegate::DialogWindowDelegate(CefRefPtr<CefBrowserView> browserView,
                                           CefRefPtr<CefBrowserView> parentView,
                                           const CefRect& bounds)
    : BrowserWindowDelegate(browserView), parent_view_(parentView), bounds_(bounds) {}

void DialogWindowDelegate::OnWindowCreated(CefRefPtr<CefWindow> window) {
  CEF_REQUIRE_UI_THREAD();
  window->AddChildView(browser_view_);
  SetWindowTitle(window);
  SetBackgroundColor(window);
  BrowserUtil::SetWindowIcon(window);
  window->SetAlwaysOnTop(true);
  window->Show();
  window->SetBounds(bounds_);
  browser_view_->RequestFocus();
  window->Activate();
  window->BringToTop();
  WindowManager::removeMinMaxControls(window->GetWindowHandle());
}

void DialogWindowDelegate::OnWindowDestroyed(CefRefPtr<CefWindow> window) {
  CEF_REQUIRE_UI_THREAD();
  browser_view_ = nullptr;
  parent_view_ = nullptr;
}

CefRefPtr<CefWindow> DialogWindowDelegate::GetParentWindow(CefRefPtr<CefWindow> window,
                                                           bool* isMenu,
                                                           bool* canActivateMenu) {
  CEF_REQUIRE_UI_THREAD();
  return parent_view_ ? parent_view_->GetWindow() : nullptr;
}

CefRect DialogWindowDelegate::GetInitialBounds(CefRefPtr<CefWindow> window) {
  CEF_REQUIRE_UI_THREAD();
  if (bounds_.width > 0 && bounds_.height > 0) {
    return bounds_;
  }
  return BrowserWindowDelegate::GetInitialBounds(window);
}

bool DialogWindowDelegate::CanResize(CefRefPtr<CefWindow> window) {
  CEF_REQUIRE_UI_THREAD();
  if (bounds_.width < 1 || bounds_.height < 1) {
    LOG(INFO) << "[BrowserUtil] CanResize true";
    return true;
  }
  LOG(INFO) << "[BrowserUtil] CanResize false";
  return false;
}
