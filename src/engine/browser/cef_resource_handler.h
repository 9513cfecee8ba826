// CefResourceHandler: the interface through which the engine takes the answer to one
// request from a handler (internal origins), and the callbacks with which a handler
// finishes a step later instead of at once. One handler serves one request; the engine
// calls its methods on TID_IO, one at a time, and releases it when the request ends.
#pragma once

#include <cstdint>

#include "engine/browser/cef_request.h"
#include "engine/browser/cef_response.h"
#include "engine/cef_ref.h"
#include "engine/cef_string.h"

// What a request handler decides about a request before it loads.
enum cef_return_value_t {
  // Fail the request.
  RV_CANCEL = 0,
  // Go on at once.
  RV_CONTINUE,
  // Go on once the callback passed along is continued (or cancelled).
  RV_CONTINUE_ASYNC,
};

// Resumes (or ends) a step that was left pending. May be called on any thread; only the
// first call counts.
class CefCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue() = 0;
  virtual void Cancel() = 0;
};

// Completes a Skip that was left pending: `bytesSkipped` > 0 is the count skipped, 0 or
// less fails the request. Any thread; only the first call counts.
class CefResourceSkipCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue(int64_t bytesSkipped) = 0;
};

// Completes a Read that was left pending: `bytesRead` > 0 bytes are now in the buffer
// given to Read, 0 ends the body, below 0 fails the request. Any thread; only the first
// call counts.
class CefResourceReadCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue(int bytesRead) = 0;
};

class CefResourceHandler : public virtual CefBaseRefCounted {
 public:
  // First call for the request. Return true with `handleRequest` true to answer at once;
  // true with `handleRequest` false to answer later through `callback` (Continue goes
  // on, Cancel fails); false to fail the request.
  virtual bool Open(CefRefPtr<CefRequest> request,
                    bool& handleRequest,
                    CefRefPtr<CefCallback> callback) = 0;

  // Called once Open has gone on: fill in status, status text, MIME type and headers.
  // `responseLength` is the body's byte count, or -1 when unknown (then the body ends
  // when Read returns false). A non-empty `redirectUrl` answers with a redirect to it.
  virtual void GetResponseHeaders(CefRefPtr<CefResponse> response,
                                  int64_t& responseLength,
                                  CefString& redirectUrl) = 0;

  // Called before the body when the request names a byte range that the handler
  // accepted (status 206): move `bytesToSkip` forward. Return true with
  // `bytesSkipped` > 0 for the bytes skipped now (the engine asks again for the rest),
  // true with 0 to finish later through `callback`, false to fail the request. The
  // default fails.
  virtual bool Skip(int64_t bytesToSkip,
                    int64_t& bytesSkipped,
                    CefRefPtr<CefResourceSkipCallback> callback);

  // Called for the body until it returns false: copy at most `bytesToRead` bytes into
  // `dataOut`. True with `bytesRead` > 0 for data now; true with 0 to deliver later
  // through `callback` (`dataOut` stays valid until then); false ends the body.
  virtual bool Read(void* dataOut,
                    int bytesToRead,
                    int& bytesRead,
                    CefRefPtr<CefResourceReadCallback> callback) = 0;

  // The request was dropped (the page went away or the connection failed) before the
  // body ended. No further call follows.
  virtual void Cancel() = 0;
};
