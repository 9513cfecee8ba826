// CefFrameHandler: frames of a browser appearing and going, returned by
// CefClient::GetFrameHandler. Callbacks run on TID_UI.
#pragma once

#include "engine/cef_browser.h"
#include "engine/cef_frame.h"
#include "engine/cef_ref.h"

class CefFrameHandler : public virtual CefBaseRefCounted {
 public:
  // The browser's main frame is a new one: `newFrame` got its first document (the first
  // page of the browser, or a page that moved to another web process); `oldFrame` is the
  // one it replaces (null the first time), already invalid.
  virtual void OnMainFrameChanged(CefRefPtr<CefBrowser> browser,
                                  CefRefPtr<CefFrame> oldFrame,
                                  CefRefPtr<CefFrame> newFrame) {}
};
