// BrowserWindowDelegate: the window delegate of diagnostic windows and popups, and the
// base of the player and dialog window delegates. It holds the browser view its window
// shows, puts it into the window and lets the window close once the browser agrees.
#pragma once

#include "engine/browser/views/cef_browser_view.h"
#include "engine/browser/views/cef_window.h"
#include "engine/browser/views/cef_window_delegate.h"

class BrowserWindowDelegate : public CefWindowDelegate {
 public:
  explicit BrowserWindowDelegate(CefRefPtr<CefBrowserView> browserView);

  // CefWindowDelegate methods (all on TID_UI):
  // Adds the view, sets title, background and icon, shows the window, focuses the view.
  void OnWindowCreated(CefRefPtr<CefWindow> window) override;
  // Drops the browser view.
  void OnWindowDestroyed(CefRefPtr<CefWindow> window) override;
  bool IsWindowModalDialog(CefRefPtr<CefWindow> window) override { return false; }
  // 960 x 720, centred on the primary monitor.
  CefRect GetInitialBounds(CefRefPtr<CefWindow> window) override;
  cef_show_state_t GetInitialShowState(CefRefPtr<CefWindow> window) override {
    return CEF_SHOW_STATE_NORMAL;
  }
  bool IsFrameless(CefRefPtr<CefWindow> window) override { return false; }
  bool CanResize(CefRefPtr<CefWindow> window) override { return true; }
  // True without a browser; otherwise the browser host's TryCloseBrowser.
  bool CanClose(CefRefPtr<CefWindow> window) override;

  // "Velkor Signage Player", with " #" and the instance when one is set and
  // " - DEVELOPER MODE ENABLED" in developer mode.
  virtual void SetWindowTitle(CefRefPtr<CefWindow> window);
  // Opaque white behind the content.
  virtual void SetBackgroundColor(CefRefPtr<CefWindow> window);

  // The title SetWindowTitle gives for `instance` and `developerMode`.
  static std::string windowTitle(const std::string& instance, bool developerMode);
  // The default bounds for a primary monitor of `primaryWidth` x `primaryHeight`.
  static CefRect defaultBounds(int primaryWidth, int primaryHeight);

 protected:
  CefRefPtr<CefBrowserView> browser_view_;

 private:
  IMPLEMENT_REFCOUNTING(BrowserWindowDelegate);
};
