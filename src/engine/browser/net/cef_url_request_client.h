// CefURLRequestClient: what a CefURLRequest reports to the code that made it. Every
// method but GetAuthCredentials is called on the thread that created the request, in
// the order the events happened, and never inside a call the client made.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/browser/cef_auth_callback.h"
#include "engine/cef_ref.h"
#include "engine/cef_string.h"

class CefURLRequest;

class CefURLRequestClient : public virtual CefBaseRefCounted {
 public:
  // The request has ended: request->GetRequestStatus() is UR_SUCCESS, UR_FAILED or
  // UR_CANCELED and GetRequestError() tells why. Called exactly once, last.
  virtual void OnRequestComplete(CefRefPtr<CefURLRequest> request) = 0;

  // `current` of `total` body bytes have been sent.
  virtual void OnUploadProgress(CefRefPtr<CefURLRequest> request,
                                int64_t current,
                                int64_t total) = 0;

  // `current` body bytes have been received of `total` (-1 when the response gives no
  // length). Follows each OnDownloadData.
  virtual void OnDownloadProgress(CefRefPtr<CefURLRequest> request,
                                  int64_t current,
                                  int64_t total) = 0;

  // The next `dataLength` bytes of the response body. `data` is valid during the call
  // only. No data arrives after Cancel().
  virtual void OnDownloadData(CefRefPtr<CefURLRequest> request,
                              const void* data,
                              size_t dataLength) = 0;

  // The server (or a proxy, `isProxy`) asks for credentials for `realm` with `scheme`
  // ("Basic", "Digest", ...). Called on TID_IO. Return true and answer through
  // `callback` later (from any thread) to take the challenge on; false declines it, and
  // the request completes with the server's answer to it.
  virtual bool GetAuthCredentials(bool isProxy,
                                  const CefString& host,
                                  int port,
                                  const CefString& realm,
                                  const CefString& scheme,
                                  CefRefPtr<CefAuthCallback> callback) = 0;
};
