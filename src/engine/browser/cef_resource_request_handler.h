// CefResourceRequestHandler: per-request decisions of a browser. The internal origins
// ask it for the handler that serves a request. Runs on TID_IO.
#pragma once

#include "engine/browser/cef_request.h"
#include "engine/browser/cef_resource_handler.h"
#include "engine/cef_browser.h"
#include "engine/cef_frame.h"
#include "engine/cef_ref.h"

class CefResourceRequestHandler : public virtual CefBaseRefCounted {
 public:
  // The handler that produces the response to `request`, or null to let the request
  // fail. `frame` may be null. On TID_IO.
  virtual CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                           CefRefPtr<CefFrame> frame,
                                                           CefRefPtr<CefRequest> request) {
    return nullptr;
  }
};
