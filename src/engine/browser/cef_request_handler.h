// CefRequestHandler: a browser's requests and the fate of its web process, returned by
// CefClient::GetRequestHandler.
#pragma once

#include <string>

#include "engine/browser/cef_errorcode.h"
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

// The certificate facts of a failed TLS connection.
class CefSSLInfo : public virtual CefBaseRefCounted {
 public:
  CefSSLInfo(unsigned certStatus, std::string pem)
      : certStatus_(certStatus), pem_(std::move(pem)) {}
  // The GTlsCertificateFlags bits of the failure.
  unsigned GetCertStatus() const { return certStatus_; }
  // The server's certificate in PEM form.
  CefString GetCertificatePem() const { return pem_; }

 private:
  const unsigned certStatus_;
  const std::string pem_;
  IMPLEMENT_REFCOUNTING(CefSSLInfo);
};

class CefRequestHandler : public virtual CefBaseRefCounted {
 public:
  // The main document of `browser` at `requestUrl` failed its certificate check
  // (`certError` says why). Return true and call `callback` (now or later): Continue
  // accepts the certificate for that host and loads the document again, Cancel fails the
  // load. False (the default) fails it at once. Either way a failure reaches
  // OnLoadError with `certError`. On TID_UI.
  virtual bool OnCertificateError(CefRefPtr<CefBrowser> browser,
                                  cef_errorcode_t certError,
                                  const CefString& requestUrl,
                                  CefRefPtr<CefSSLInfo> sslInfo,
                                  CefRefPtr<CefCallback> callback) {
    return false;
  }

  // The per-request handler for `request` of `browser` (`frame` may be null), or null
  // for none. On TID_IO. `isNavigation` and `isDownload` describe the request; set
  // `disableDefaultHandling` to fail the request when no handler serves it.
  virtual CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
      CefRefPtr<CefBrowser> browser,
      CefRefPtr<CefFrame> frame,
      CefRefPtr<CefRequest> request,
      bool isNavigation,
      bool isDownload,
      const CefString& requestInitiator,
      bool& disableDefaultHandling) {
    return nullptr;
  }

  // The web process of `browser` has ended; its page is gone until the browser loads
  // again. On TID_UI.
  virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status) {}
};
