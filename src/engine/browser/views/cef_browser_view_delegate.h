// CefBrowserViewDelegate: the delegate of a browser view. Called on TID_UI.
#pragma once

#include "engine/browser/cef_browser_settings.h"
#include "engine/browser/views/cef_view_delegate.h"
#include "engine/cef_browser.h"

class CefBrowserView;
class CefClient;

class CefBrowserViewDelegate : public virtual CefViewDelegate {
 public:
  // The browser of `browserView` was created (the view is in a window).
  virtual void OnBrowserCreated(CefRefPtr<CefBrowserView> browserView,
                                CefRefPtr<CefBrowser> browser) {}
  // The browser of `browserView` closed; the view shows nothing from now on.
  virtual void OnBrowserDestroyed(CefRefPtr<CefBrowserView> browserView,
                                  CefRefPtr<CefBrowser> browser) {}
  // The delegate for the browser view of a popup that a page of `browserView` opens;
  // the default is this delegate.
  virtual CefRefPtr<CefBrowserViewDelegate> GetDelegateForPopupBrowserView(
      CefRefPtr<CefBrowserView> browserView,
      const CefBrowserSettings& settings,
      CefRefPtr<CefClient> client,
      bool isDevtools) {
    return this;
  }
  // A popup of `browserView` got its own browser view, not yet in a window. Return true
  // when the delegate puts it into a window; false lets the engine give it a plain
  // top-level window.
  virtual bool OnPopupBrowserViewCreated(CefRefPtr<CefBrowserView> browserView,
                                         CefRefPtr<CefBrowserView> popupBrowserView,
                                         bool isDevtools) {
    return false;
  }
};
