// PopupWindowDelegate: the engine's own window for a popup whose opener's delegate did
// not place its browser view: the view fills a plain window at the size the page asked
// for (window.open features), closed through the browser. TID_UI.
#pragma once

#include <webkit2/webkit2.h>

#include "engine/browser/views/cef_browser_view.h"
#include "engine/browser/views/cef_window.h"

namespace engine {

class PopupWindowDelegate : public CefWindowDelegate {
 public:
  PopupWindowDelegate(CefRefPtr<CefBrowserView> view, WebKitWebView* webView);

  // CefWindowDelegate methods:
  void OnWindowCreated(CefRefPtr<CefWindow> window) override;
  void OnWindowDestroyed(CefRefPtr<CefWindow> window) override;
  CefRect GetInitialBounds(CefRefPtr<CefWindow> window) override;
  bool CanClose(CefRefPtr<CefWindow> window) override;

 private:
  CefRefPtr<CefBrowserView> view_;
  CefRect requested_;

  IMPLEMENT_REFCOUNTING(PopupWindowDelegate);
};

}  // namespace engine
