// PlayerWindowDelegate: the delegate of the player window. The window opens at the
// window manager's target rectangle with a black background, without minimise and
// maximise controls, and stays hidden until the window manager shows it.
#pragma once

#include "player/browser/browser_window_delegate.h"

class PlayerWindowDelegate : public BrowserWindowDelegate {
 public:
  explicit PlayerWindowDelegate(CefRefPtr<CefBrowserView> browserView);

  // CefWindowDelegate methods (all on TID_UI):
  // Adds the view, title, black background and icon, focuses the view, removes the
  // minimise and maximise controls and hides the window.
  void OnWindowCreated(CefRefPtr<CefWindow> window) override;
  void OnWindowActivationChanged(CefRefPtr<CefWindow> window, bool active) override;
  void OnWindowFullscreenTransition(CefRefPtr<CefWindow> window, bool isCompleted) override;
  // WindowManager::frameChanged.
  void OnWindowFrameChanged(CefRefPtr<CefWindow> window) override;
  // Hidden: the engine shows a new window in its initial state once OnWindowCreated has
  // returned, and the player window waits for the window manager.
  cef_show_state_t GetInitialShowState(CefRefPtr<CefWindow> window) override {
    return CEF_SHOW_STATE_HIDDEN;
  }
  // WindowManager::targetRect.
  CefRect GetInitialBounds(CefRefPtr<CefWindow> window) override;

  // Opaque black behind the page.
  void SetBackgroundColor(CefRefPtr<CefWindow> window) override;
};
