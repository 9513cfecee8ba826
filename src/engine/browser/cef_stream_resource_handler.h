// CefStreamResourceHandler: a resource handler that answers with a fixed status, MIME
// type and headers and streams its body from a CefStreamReader. Serves one request on
// TID_IO like every resource handler; holds no lock.
#pragma once

#include "engine/browser/cef_resource_handler.h"
#include "engine/browser/cef_response.h"
#include "engine/browser/cef_stream.h"

class CefStreamResourceHandler : public CefResourceHandler {
 public:
  // 200 "OK" with `mimeType`, no extra headers, the body from `stream`.
  CefStreamResourceHandler(const CefString& mimeType, CefRefPtr<CefStreamReader> stream);
  // `statusCode` and `statusText` with `mimeType` and `headerMap`, the body from
  // `stream`.
  CefStreamResourceHandler(int statusCode,
                           const CefString& statusText,
                           const CefString& mimeType,
                           CefResponse::HeaderMap headerMap,
                           CefRefPtr<CefStreamReader> stream);

  // CefResourceHandler methods:
  bool Open(CefRefPtr<CefRequest> request,
            bool& handleRequest,
            CefRefPtr<CefCallback> callback) override;
  // Announces no length: the body ends when the stream does.
  void GetResponseHeaders(CefRefPtr<CefResponse> response,
                          int64_t& responseLength,
                          CefString& redirectUrl) override;
  // Seeks the stream forward by `bytesToSkip`; fails (logged) when the position cannot
  // be read or the seek fails, and when the stream does not move.
  bool Skip(int64_t bytesToSkip,
            int64_t& bytesSkipped,
            CefRefPtr<CefResourceSkipCallback> callback) override;
  bool Read(void* dataOut,
            int bytesToRead,
            int& bytesRead,
            CefRefPtr<CefResourceReadCallback> callback) override;
  void Cancel() override;

 private:
  const int statusCode_;
  const CefString statusText_;
  const CefString mimeType_;
  const CefResponse::HeaderMap headerMap_;
  CefRefPtr<CefStreamReader> stream_;

  IMPLEMENT_REFCOUNTING(CefStreamResourceHandler);
};
