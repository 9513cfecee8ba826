// RangeFileResourceHandler: the answer of the internal origins' providers to every
// request they serve successfully. It serves bytes held in memory or a stream over a
// file on disk, honouring one "Range" byte range (206 "Partial Content") so that media
// elements can seek.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/browser/cef_resource_handler.h"
#include "engine/browser/cef_stream.h"

// Serves one request. The engine calls every method on TID_IO, one at a time; the
// handler holds no lock and touches only its own fields and stream.
class RangeFileResourceHandler : public CefResourceHandler {
 public:
  // In-memory form: the handler owns `bytes`; an empty vector gives a handler without a
  // stream (headers only, empty body).
  RangeFileResourceHandler(const CefString& mimeType, std::vector<uint8_t> bytes);
  // File form: `totalSize` is the file's size, `stream` a reader over it; the handler
  // takes over the reference.
  RangeFileResourceHandler(const CefString& mimeType,
                           int64_t totalSize,
                           CefRefPtr<CefStreamReader> stream);

  // CefResourceHandler methods:
  // Reads the request's "Range" header and accepts one valid range (206), else keeps
  // the full response (200). Never moves the stream.
  bool Open(CefRefPtr<CefRequest> request,
            bool& handleRequest,
            CefRefPtr<CefCallback> callback) override;
  // Status, MIME type, "Content-Range" (for a range), "Accept-Ranges" and
  // "Access-Control-Allow-Origin"; the range's length, or -1 for the full response.
  void GetResponseHeaders(CefRefPtr<CefResponse> response,
                          int64_t& responseLength,
                          CefString& redirectUrl) override;
  // Moves the stream forward by exactly `bytesToSkip` as far as it allows.
  bool Skip(int64_t bytesToSkip,
            int64_t& bytesSkipped,
            CefRefPtr<CefResourceSkipCallback> callback) override;
  // One stream read, limited to the end of an accepted range.
  bool Read(void* dataOut,
            int bytesToRead,
            int& bytesRead,
            CefRefPtr<CefResourceReadCallback> callback) override;
  void Cancel() override;

 private:
  int statusCode_ = 200;
  CefString statusText_{"OK"};
  CefString mimeType_;
  std::vector<uint8_t> bytes_;
  CefRefPtr<CefStreamReader> stream_;
  int64_t totalSize_ = 0;
  int64_t rangeStart_ = 0;
  // One past the last byte of the accepted range; -1 while none is accepted.
  int64_t rangeEnd_ = -1;
  bool partial_ = false;

  IMPLEMENT_REFCOUNTING(RangeFileResourceHandler);
};
