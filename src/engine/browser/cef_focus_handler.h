// CefFocusHandler: focus changes of a browser, returned by CefClient::GetFocusHandler.
// Callbacks run on TID_UI.
#pragma once

#include "engine/cef_browser.h"
#include "engine/cef_ref.h"

class CefFocusHandler : public virtual CefBaseRefCounted {
 public:
  // The browser's view took the keyboard focus.
  virtual void OnGotFocus(CefRefPtr<CefBrowser> browser) {}
};
