// CefRequestHandler: a browser's requests and the fate of its web process, returned by
// CefClient::GetRequestHandler.
#pragma once

#include "engine/browser/cef_request.h"
#include "engine/browser/cef_resource_request_handler.h"
#include "engine/cef_browser.h"
#include "engine/cef_frame.h"
#include "engine/cef_ref.h"
#include "engine/cef_string.h"

// How a web process ended.
enum cef_termination_status_t {
  TS_ABNORMAL_TERMINATION = 0,  // ended with an error status
  TS_PROCESS_WAS_KILLED = 1,    // ended on request (the engine terminated it)
  TS_PROCESS_CRASHED = 2,       // killed by a signal or crashed
  TS_PROCESS_OOM = 3,           // exceeded its memory limit
};
using TerminationStatus = cef_termination_status_t;

class CefRequestHandler : public virtual CefBaseRefCounted {
 public:
  // The per-request handler for `request` of `browser` (`frame` may be null), or null
  // for none. On TID_IO. `isNavigation` and `isDownload` describe the request; set
  // `disableDefaultHandling` to fail the request when no handler serves it.
  virtual CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
      CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
      bool isNavigation, bool isDownload, const CefString& requestInitiator,
      bool& disableDefaultHandling) {
    return nullptr;
  }

  // The web process of `browser` has ended; its page is gone until the browser loads
  // again. On TID_UI.
  virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                         TerminationStatus status) {}
};
