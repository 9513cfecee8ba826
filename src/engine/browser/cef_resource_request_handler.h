// CefResourceRequestHandler: per-request decisions of a browser. The internal origins
// ask it, for each request, first OnBeforeResourceLoad and then GetResourceHandler.
// Runs on TID_IO.
#pragma once

#include "engine/browser/cef_request.h"
#include "engine/browser/cef_resource_handler.h"
#include "engine/cef_browser.h"
#include "engine/cef_frame.h"
#include "engine/cef_ref.h"

class CefResourceRequestHandler : public virtual CefBaseRefCounted {
 public:
  // Before `request` is served: RV_CONTINUE to go on at once, RV_CONTINUE_ASYNC to go on
  // when `callback` is continued (or cancelled, which fails the request), RV_CANCEL to
  // fail it. `frame` may be null. On TID_IO.
  virtual cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser,
                                                  CefRefPtr<CefFrame> frame,
                                                  CefRefPtr<CefRequest> request,
                                                  CefRefPtr<CefCallback> callback) {
    return RV_CONTINUE;
  }

  // The handler that produces the response to `request`, or null to let the request
  // fail. `frame` may be null. On TID_IO.
  virtual CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                           CefRefPtr<CefFrame> frame,
                                                           CefRefPtr<CefRequest> request) {
    return nullptr;
  }
};
