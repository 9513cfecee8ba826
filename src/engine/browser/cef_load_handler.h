// CefLoadHandler: load progress of a browser's main frame, returned by
// CefClient::GetLoadHandler. Callbacks run on TID_UI.
#pragma once

#include "engine/browser/cef_errorcode.h"
#include "engine/cef_browser.h"
#include "engine/cef_frame.h"
#include "engine/cef_ref.h"
#include "engine/cef_string.h"

// How a navigation came about.
enum cef_transition_type_t {
  TT_LINK = 0,
  TT_EXPLICIT = 1,
  TT_FORM_SUBMIT = 7,
  TT_RELOAD = 8,
};

class CefLoadHandler : public virtual CefBaseRefCounted {
 public:
  // The main frame of `browser` started loading a document.
  virtual void OnLoadStart(CefRefPtr<CefBrowser> browser,
                           CefRefPtr<CefFrame> frame,
                           cef_transition_type_t transitionType) {}
  // The document finished loading; `httpStatusCode` is its HTTP status (0 when the
  // document did not come over HTTP).
  virtual void OnLoadEnd(CefRefPtr<CefBrowser> browser,
                         CefRefPtr<CefFrame> frame,
                         int httpStatusCode) {}
  // The load of `failedUrl` failed with `errorCode` (ERR_ABORTED when it was stopped or
  // replaced) and a readable `errorText`. No OnLoadEnd follows.
  virtual void OnLoadError(CefRefPtr<CefBrowser> browser,
                           CefRefPtr<CefFrame> frame,
                           cef_errorcode_t errorCode,
                           const CefString& errorText,
                           const CefString& failedUrl) {}
};
