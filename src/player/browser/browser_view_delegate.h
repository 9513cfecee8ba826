// BrowserViewDelegate: the delegate of every browser view the player makes. A popup
// that a page opens and its client lets through gets a plain window of its own.
#pragma once

#include "engine/browser/views/cef_browser_view.h"
#include "engine/browser/views/cef_browser_view_delegate.h"

class BrowserViewDelegate : public CefBrowserViewDelegate {
 public:
  BrowserViewDelegate() = default;

  // CefBrowserViewDelegate methods:
  // Puts the popup's view into a new top-level window; true. On TID_UI.
  bool OnPopupBrowserViewCreated(CefRefPtr<CefBrowserView> browserView,
                                 CefRefPtr<CefBrowserView> popupBrowserView,
                                 bool isDevtools) override;

 private:
  IMPLEMENT_REFCOUNTING(BrowserViewDelegate);
};
