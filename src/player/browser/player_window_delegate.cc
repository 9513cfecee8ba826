// The player window: placed by the window manager, hidden until the page has loaded.
#include "player/browser/player_window_delegate.h"

#include "common/logger.h"
#include "engine/thread_check.h"
#include "player/browser/browser_util.h"
#include "player/browser/window_manager.h"

// Builds the player window around its browser view and leaves its placement and frame changes to
// the WindowManager singleton. OnWindowCreated does the whole set-up and ends with the window
// hidden, while the activation and fullscreen callbacks just log.
PlayerWindowDelegate::PlayerWindowDelegate(CefRefPtr<CefBrowserView> browserView)
    : BrowserWindowDelegate(browserView) {}

void PlayerWindowDelegate::OnWindowCreated(CefRefPtr<CefWindow> window) {
  CEF_REQUIRE_UI_THREAD();
  window->AddChildView(browser_view_);
  SetWindowTitle(window);
  SetBackgroundColor(window);
  BrowserUtil::SetWindowIcon(window);
  // Comes after AddChildView because a view can take the focus only once it belongs to a window.
  browser_view_->RequestFocus();
  WindowManager::removeMinMaxControls(window->GetWindowHandle());
  window->Hide();
}

void PlayerWindowDelegate::OnWindowActivationChanged(CefRefPtr<CefWindow> window, bool active) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[BrowserUtil] OnWindowActivationChanged active=" << (active ? 1 : 0);
}

void PlayerWindowDelegate::OnWindowFullscreenTransition(CefRefPtr<CefWindow> window,
                                                        bool isCompleted) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[BrowserUtil] OnWindowFullscreenTransition is_completed=" << (isCompleted ? 1 : 0);
}

void PlayerWindowDelegate::OnWindowFrameChanged(CefRefPtr<CefWindow> window) {
  WindowManager::instance().frameChanged(window);
}

CefRect PlayerWindowDelegate::GetInitialBounds(CefRefPtr<CefWindow> window) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[BrowserUtil] return window manager initial bounds";
  // The engine asks for this while it creates the window, before OnWindowCreated, so the target
  // rectangle has to be available by then.
  return WindowManager::instance().targetRect();
}

void PlayerWindowDelegate::SetBackgroundColor(CefRefPtr<CefWindow> window) {
  // The colour is ARGB: FF is full alpha, and the three zero bytes are red, green and blue.
  window->SetBackgroundColor(0xFF000000);
}
