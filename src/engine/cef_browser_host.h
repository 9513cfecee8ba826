// CefBrowserHost: the browser-process side of a browser (its web view). Use on TID_UI.
#pragma once

#include "engine/cef_ref.h"

class CefBrowser;
class CefClient;

class CefBrowserHost : public virtual CefBaseRefCounted {
 public:
  // The browser this host belongs to.
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  // The client given at creation.
  virtual CefRefPtr<CefClient> GetClient() = 0;
};
