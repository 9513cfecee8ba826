// CefStreamResourceHandler: answers at once from its fields and its stream.
#include "engine/browser/cef_stream_resource_handler.h"

#include <cstdio>

#include "engine/engine_log.h"

// Every call finishes before it returns, so the callbacks it receives are neither kept nor
// continued. The short constructor delegates to the full one, whose fields GetResponseHeaders
// copies into the response; Skip and Read then move the stream's own position. A null stream is
// allowed and gives a response without a body.
CefStreamResourceHandler::CefStreamResourceHandler(const CefString& mimeType,
                                                   CefRefPtr<CefStreamReader> stream)
    : CefStreamResourceHandler(200, "OK", mimeType, {}, std::move(stream)) {}

CefStreamResourceHandler::CefStreamResourceHandler(int statusCode,
                                                   const CefString& statusText,
                                                   const CefString& mimeType,
                                                   CefResponse::HeaderMap headerMap,
                                                   CefRefPtr<CefStreamReader> stream)
    : statusCode_(statusCode),
      statusText_(statusText),
      mimeType_(mimeType),
      headerMap_(std::move(headerMap)),
      stream_(std::move(stream)) {}

bool CefStreamResourceHandler::Open(CefRefPtr<CefRequest> /*request*/,
                                    bool& handleRequest,
                                    CefRefPtr<CefCallback> /*callback*/) {
  // Setting this and returning true means the request is handled at once, without waiting for the
  // callback.
  handleRequest = true;
  return true;
}

void CefStreamResourceHandler::GetResponseHeaders(CefRefPtr<CefResponse> response,
                                                  int64_t& responseLength,
                                                  CefString& /*redirectUrl*/) {
  response->SetStatus(statusCode_);
  response->SetStatusText(statusText_);
  response->SetMimeType(mimeType_);
  response->SetHeaderMap(headerMap_);
  // A length of -1 means unknown, so the body goes on until Read returns false.
  responseLength = -1;
}

bool CefStreamResourceHandler::Skip(int64_t bytesToSkip,
                                    int64_t& bytesSkipped,
                                    CefRefPtr<CefResourceSkipCallback> /*callback*/) {
  bytesSkipped = 0;
  if (!stream_)
    return false;
  int64_t before = stream_->Tell();
  if (before < 0) {
    ENGINE_LOG(ERROR) << "[CefStreamResourceHandler] Failed to get current offset";
    return false;
  }
  if (stream_->Seek(bytesToSkip, SEEK_CUR) != 0) {
    ENGINE_LOG(ERROR) << "[CefStreamResourceHandler] Seek failed";
    return false;
  }
  // The count comes from the positions, not from the request, because a memory reader stops at its
  // end. With 10 bytes at position 4, skipping 20 reports 6; a further skip does not move and
  // fails.
  int64_t after = stream_->Tell();
  if (after <= before)
    return false;
  bytesSkipped = after - before;
  return true;
}

bool CefStreamResourceHandler::Read(void* dataOut,
                                    int bytesToRead,
                                    int& bytesRead,
                                    CefRefPtr<CefResourceReadCallback> /*callback*/) {
  bytesRead = 0;
  if (!stream_ || bytesToRead <= 0)
    return false;
  // An item size of 1 makes the returned item count a byte count, so a short last block is
  // reported with its true length.
  bytesRead = static_cast<int>(stream_->Read(dataOut, 1, static_cast<size_t>(bytesToRead)));
  return bytesRead > 0;
}

// No work is pending between calls, so there is nothing to stop; the stream is released with the
// handler.
void CefStreamResourceHandler::Cancel() {}
