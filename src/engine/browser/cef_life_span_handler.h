// CefLifeSpanHandler: a browser's creation and closing, and the popups its pages open,
// returned by CefClient::GetLifeSpanHandler. Callbacks run on TID_UI.
#pragma once

#include "engine/browser/cef_browser_settings.h"
#include "engine/cef_browser.h"
#include "engine/cef_frame.h"
#include "engine/cef_ref.h"
#include "engine/cef_string.h"

class CefClient;

class CefLifeSpanHandler : public virtual CefBaseRefCounted {
 public:
  // A page of `browser` asks to open `targetUrl` in a new window named
  // `targetFrameName`. Return true to cancel the popup (no window appears); false lets
  // it open, served by `client` (the opener's client unless replaced here) with
  // `settings`. The popup's browser view reaches the opener view's delegate
  // (OnPopupBrowserViewCreated).
  virtual bool OnBeforePopup(CefRefPtr<CefBrowser> browser,
                             CefRefPtr<CefFrame> frame,
                             const CefString& targetUrl,
                             const CefString& targetFrameName,
                             bool userGesture,
                             CefRefPtr<CefClient>& client,
                             CefBrowserSettings& settings) {
    return false;
  }

  // The browser exists and is shown in its window (for a browser view: once the view is
  // in a window).
  virtual void OnAfterCreated(CefRefPtr<CefBrowser> browser) {}

  // The browser is about to close (its page agreed, or the close was forced). Return
  // false to let the engine close the window that hosts the browser view (which asks the
  // window delegate's CanClose); true when the client closes it itself.
  virtual bool DoClose(CefRefPtr<CefBrowser> browser) { return false; }

  // Last call for the browser: its view is being destroyed. The browser's frames are
  // invalid afterwards.
  virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) {}
};
