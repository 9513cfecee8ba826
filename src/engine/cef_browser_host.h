// CefBrowserHost: the browser-process side of a browser (its web view). Use on TID_UI.
#pragma once

#include "engine/cef_ref.h"

class CefBrowser;
class CefClient;
class CefRequestContext;
struct CefKeyEvent;

class CefBrowserHost : public virtual CefBaseRefCounted {
 public:
  // The browser this host belongs to.
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  // The client given at creation.
  virtual CefRefPtr<CefClient> GetClient() = 0;

  // Asks the browser to close. Without `forceClose` the page's beforeunload handlers run
  // first and may keep it open; with it they are skipped. Then the life-span handler's
  // DoClose, then (DoClose false) the window hosting the browser view is closed, or a
  // view outside a window destroyed, and OnBeforeClose follows.
  virtual void CloseBrowser(bool forceClose) = 0;
  // For a window delegate's CanClose: true once the browser's close has passed DoClose
  // (the window may go); otherwise starts CloseBrowser(false) and returns false, and the
  // engine closes the window again when the page has agreed.
  virtual bool TryCloseBrowser() = 0;
  // Zoom of the page: 0 is 100 %, each step a factor of 1.2 (negative zooms out).
  virtual void SetZoomLevel(double zoomLevel) = 0;
  virtual double GetZoomLevel() = 0;
  // The request context the browser uses (the engine's one global context).
  virtual CefRefPtr<CefRequestContext> GetRequestContext() = 0;
  // Delivers a synthesized key event to the page, as if typed while the browser has the
  // focus; KEYEVENT_CHAR events are not delivered on their own (a key down carries its
  // character).
  virtual void SendKeyEvent(const CefKeyEvent& event) = 0;
};
