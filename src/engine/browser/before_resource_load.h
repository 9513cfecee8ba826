// The one way the engine asks a browser's resource-request handler whether a request may
// go: the handler's OnBeforeResourceLoad, whose immediate answer is given to the callback
// the handler would have answered later. On TID_IO.
#pragma once

#include "engine/browser/cef_resource_request_handler.h"

namespace engine {

// Asks `handler` about `request` of `frame` in `browser`: `callback` is continued or
// cancelled now when the handler answers at once, else by the handler when it decides.
inline void askBeforeResourceLoad(CefRefPtr<CefResourceRequestHandler> handler,
                                  CefRefPtr<CefBrowser> browser,
                                  CefRefPtr<CefFrame> frame,
                                  CefRefPtr<CefRequest> request,
                                  CefRefPtr<CefCallback> callback) {
  switch (handler->OnBeforeResourceLoad(browser, frame, request, callback)) {
    case RV_CONTINUE:
      callback->Continue();
      break;
    case RV_CANCEL:
      callback->Cancel();
      break;
    case RV_CONTINUE_ASYNC:
      break;
  }
}

}  // namespace engine
