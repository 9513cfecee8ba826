// DialogWindowDelegate: the delegate of the player-settings dialog window: at the
// requested bounds, above its parent (the player window), always on top, activated.
#pragma once

#include "player/browser/browser_window_delegate.h"

class DialogWindowDelegate : public BrowserWindowDelegate {
 public:
  // `parentView` is the player's browser view (may be null); `bounds` the wanted screen
  // rectangle of the dialog.
  DialogWindowDelegate(CefRefPtr<CefBrowserView> browserView,
                       CefRefPtr<CefBrowserView> parentView,
                       const CefRect& bounds);

  // CefWindowDelegate methods (all on TID_UI):
  void OnWindowCreated(CefRefPtr<CefWindow> window) override;
  // Drops the browser view and the parent view.
  void OnWindowDestroyed(CefRefPtr<CefWindow> window) override;
  // The window of the parent view, when there is one.
  CefRefPtr<CefWindow> GetParentWindow(CefRefPtr<CefWindow> window,
                                       bool* isMenu,
                                       bool* canActivateMenu) override;
  // The requested bounds when both sides are positive, else the default bounds.
  CefRect GetInitialBounds(CefRefPtr<CefWindow> window) override;
  // True only when the requested width or height is below 1.
  bool CanResize(CefRefPtr<CefWindow> window) override;

 private:
  CefRefPtr<CefBrowserView> parent_view_;
  const CefRect bounds_;
};
